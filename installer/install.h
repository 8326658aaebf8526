// install.h -- the installer's own flow: start-up, title screen, the
// installation sequence and its dialog boxes.
#pragma once

#include <sys/types.h>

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

// Start-up: false (after printing the advice) when none of the places curses
// reads terminal descriptions from is there.
bool terminfo_present();
// False (after saying so, and that a batch run needs no screen) when the
// terminal's description has no way to move the cursor (TERM=dumb).
bool terminal_addressable();
void title_screen();

// One front end of the installation sequence: the full screen with its keys,
// or the plain log of a batch run. The sequence decides what happens; the
// front end only shows it and asks.
struct frontend {
    // A usable directory: dest as typed, dir with its names expanded; false: none.
    bool (*destination)(char *dest, char *dir);
    void (*log)(const char *text, int colour);  // one line of the installation log
    void (*ready)(const char *text);            // the line that waits before unpacking
    void (*pause)();                            // lets the user read the last log line
    void (*hand_over)();                        // before the unpacker takes the terminal
    void (*take_back)();                        // after the unpacker ended well
    void (*packer_failed)(const char *message); // the archive or the unpacker failed
    void (*note)(const char *text);             // a line that only the batch log shows
    int (*language)();                          // 0 English, 1 Finnish
    void (*finish)();                           // before the final line
};

// Puts a copy of the file src in the directory dir under name, with the given
// mode: written whole to a new file beside it (an anonymous one where the
// file system allows, else ".NAME.installing.XXXXXX"), made lasting, then
// renamed over name, so that a program running from the old file keeps it
// and a failure at any point leaves the old file as it was. Temporary files
// of that pattern left by a run that was killed are removed first: the
// caller holds the folder's lock. Names are taken as they are (no '~'); an
// empty dir is the root. 0, or the error number of what failed.
int replace_file(const char *src, const char *dir, const char *name, mode_t mode);

// Removes the named temporary file of replace_file while it exists. Safe
// inside a signal handler.
void remove_temp_file();

// Size of the destination buffer, its end included.
enum { destsize = 256 };

// The longest destination, and home folder, after names are expanded: the
// directory test and the path maker build their names in 256 bytes.
enum { pathmax = 251 };

// What a destination is found to be.
enum { dest_ok, dest_unusable, dest_too_long };

// The rules a destination passes: one trailing '/' dropped, '~' and '~user'
// expanded into dir (PATHBUF bytes), no longer than pathmax, then a directory
// that is there or can be made.
int usable_destination(char *dest, char *dir);

// The program's exit statuses.
enum {
    exit_ok = 0,         // the reader is in place (or the help or version printed)
    exit_setup = 1,      // no terminal, no ~/.quillmate, no destination, a usage error
    exit_unpacker = 2,   // the unpacker failed
    exit_incomplete = 3, // all unpacked, but the executable could not be put in place
};

// The installation with the given front end; the program's exit status.
int install_sequence(const frontend &fe);

// The full-screen front end, after the title screen.
extern const frontend screen_frontend;

// The command line of a run with arguments: batch mode, help and version;
// the program's exit status.
int batch_command(int argc, char **argv);
