// install.h -- the top of the installer: start-up, title screen, dialog
// boxes, the two front ends of the installation sequence and the sequence
// itself; only the front ends and the sequence include it.
#pragma once

#include <string>
#include <sys/types.h>

#include "status.h"

// The column at which a text of this length starts when centred.
int centre(const char *text);

// Dialog boxes.
void err_box(const char *message);
int selobj(const char *question, const char *first, const char *second);
void printtxt(const char *text, int colour);

// Waits for one key; an extended key is read with its scan code.
void wait_key();

// The program and its version, as the banner box and --version show it.
extern const char version_text[];

// Start-up: empty, or the advice to print when none of the places curses
// reads terminal descriptions from is there.
std::string terminfo_advice();
// Empty, or why the terminal can't be used (and that a batch run needs no
// screen): it is not set, has no description, or has no way to move the
// cursor (TERM=dumb). The terminal is not touched.
std::string terminal_refusal();
void title_screen();

// One front end of the installation sequence: the full screen with its keys,
// or the plain log of a batch run. The sequence decides what happens; the
// front end only shows it and asks.
struct frontend {
    // A usable directory, dest as typed and dir with its names expanded:
    // exit_ok, or the exit status of a run that has none.
    int (*destination)(char *dest, char *dir);
    void (*log)(const char *text, int colour);         // one line of the installation log
    void (*ready)(const char *text);                   // the line that waits before unpacking
    void (*pause)();                                   // lets the user read the last log line
    void (*hand_over)(const char *command);            // before unrar takes the terminal: what runs
    void (*take_back)();                               // after unrar ended well
    void (*progress)(long long done, long long total); // of the installer's own unpacking
    void (*packer_failed)(const char *message);        // the archive or the unpacker failed
    void (*note)(const char *text);                    // a line that only the batch log shows
    int (*language)();                                 // 0 English, 1 Finnish
    void (*finish)();                                  // before the final line
    // The lines on where the reader went come after the final line, on the
    // terminal's own screen; else they are notes of the log before it.
    bool where_after;
};

// The installation with the given front end; the program's exit status.
int install_sequence(const frontend &fe);

// install --check: the archive's checks as an installation makes them;
// nothing is installed.
int check_command();

// Writes the run's last line to standard output; when it can't be written,
// says so and what the line was on standard error. The status is not
// changed by it: it tells what happened to the files.
void report_line(const char *line);

// The pace at which the share of the installer's own unpacking is shown:
// at most ten times a second, only when it has changed, and 100 % once, at
// the end, however the last steps came.
struct progress_pace {
    long long shown; // the share last shown; -1 before the first
    long long at_ms; // when it was shown, on a clock that only goes on
    bool finished;
};
enum { progress_gap_ms = 100 };

// The share to show now for done bytes of total at the time ms, or -1 for
// none; 100 only once, when done reaches total.
int progress_due(progress_pace &p, long long done, long long total, long long ms);

// The monotonic clock progress_due is given, in milliseconds.
long long now_ms();

// The full-screen front end, after the title screen.
extern const frontend screen_frontend;

// The command line of a run with arguments: batch mode, help and version;
// the program's exit status.
int batch_command(int argc, char **argv);
