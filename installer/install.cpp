// install.cpp -- the installation sequence (the destination of the reader's
// executable, the per-user directory and its files, the unpacking, the copy
// and the choice of language) and its full-screen front end.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <curses.h>

#include "files.h"
#include "install.h"
#include "keyb.h"
#include "palette.h"
#include "screen.h"
#include "shell.h"

// Size of the work buffer.
enum { bufsize = 256 };

static const char colors_cfg[] = "~/.quillmate/colors.cfg";
static const char colors_bak[] = "~/.quillmate/colors.bak";
static const char language_dat[] = "~/.quillmate/language.dat";
static const char language_bak[] = "~/.quillmate/language.bak";
static const char unpacked_qml[] = "~/.quillmate/qml";

// Counted lines of the colour and language files that the reader of this
// release reads: a file with any other count is out of date.
enum { colors_lines = 126, language_lines = 323 };

// Exit codes of the unpacker: up to 1 it unpacked everything (1 is a warning);
// the command interpreter ends with 127 when it could not find it.
enum { unpacker_worst_good = 1, command_not_found = 127 };

// Said instead of the errorlevel when there is no unpacker to run.
static const char no_unpacker[] =
    "unrar is not installed or not on the search path (package unrar-free)";

// The lines of a file that count: not empty and not a ';' comment once the
// leading blanks are skipped. A line longer than the buffer counts per piece.
static int counted_lines(FILE *f, char *work) {
    int n = 0;
    while (_fgets(work, bufsize, f)) {
        const char *p = work;
        while (*p == ' ')
            p++;
        if (*p && *p != ';')
            n++;
    }
    return n;
}

// The installation box and its prompt.
static void installation_box() {
    static const char prompt[] = "Directory where to install Quillmate executable:";
    draw_shaded_box(5, 3, 77, 12, PAL_FRAME, PAL_TITLE, "Quillmate Installation");
    cwritexy(centre(prompt), 5, prompt, PAL_PROMPT);
}

// The red pop-up of a destination that can't be used, until a key.
static void destination_refused() {
    static const char text[] = "Could not create directory! Try again.";
    char *block = nullptr;
    unsigned short sx = 0, sy = 0;
    save_scr(&sx, &sy, &block);
    draw_shaded_box(15, 10, 65, 14, PAL_ALERT_FRAME, 0, nullptr);
    cwritexy(centre(text), 12, text, PAL_ALERT_TEXT);
    wait_key();
    old_scr(sx, sy, &block);
}

bool usable_destination(char *dest) {
    size_t n = strlen(dest);
    if (n > 0 && dest[n - 1] == '/')
        dest[n - 1] = 0;
    return isdir(dest) || mkpath(dest);
}

// Draws the installation box and edits the destination until it names a
// directory that is there or can be made; the user can always try again.
static bool ask_destination(char *dest) {
    installation_box();
    for (;;) {
        get_string(7, 7, destsize - 1, 68, dest, GS_PLAIN, PAL_FIELD, PAL_FIELD_DONE, PAL_ARROWS);
        if (usable_destination(dest))
            return true;
        destination_refused();
    }
}

// Looks at one of the reader's files: true when it has the lines it should;
// a stale one is moved aside, replacing an older backup. A file that can't
// be opened is left alone. The rename replaces the backup in one step, so a
// rename that fails leaves both the file and its older backup.
static bool check_file(const frontend &fe, const char *name, const char *backup, int want,
                       const char *ok_text, const char *stale_text, char *work) {
    FILE *f = FileOpen(name, "rb");
    if (!f)
        return false;
    int n = counted_lines(f, work);
    fclose(f);
    if (n == want) {
        fe.log(ok_text, LOG_GREEN);
        return true;
    }
    fe.log(stale_text, LOG_RED);
    FileRename(name, backup);
    return false;
}

// The screen saved before unpacking; it stays held when the unpacker failed.
static char *saved_screen;

// Saves the screen with its log and clears it for the unpacker.
static void screen_hand_over() {
    unsigned short sx = 0, sy = 0;
    save_scr(&sx, &sy, &saved_screen);
    tclrscr();
}

// Brings back the screen saved before unpacking.
static void screen_take_back() {
    old_scr(0, 0, &saved_screen);
}

// Puts the unpacked executable in the destination directory, dir being that
// directory after the '~' rule; once it is there the unpacked one goes. 0,
// or the error number of what failed: the unpacked one then stays, and so
// does any executable that was in the destination before.
static int copy_reader(const char *dest, char *dir) {
    char src[PATHBUF];
    errno = 0;
    if (!GetHome(dest, dir, PATHBUF) || !GetHome(unpacked_qml, src, sizeof src)) {
        snprintf(dir, PATHBUF, "%s", dest);
        return errno ? errno : ENOENT;
    }
    int err = replace_file(src, dir, "qml", 0770);
    if (!err)
        FileRemove(unpacked_qml);
    return err;
}

// Writes a log line and waits for a key.
static void screen_ready(const char *text) {
    printtxt(text, LOG_WHITE);
    wait_key();
}

// Shows the unpacker's failure and gives the terminal back.
static void screen_packer_failed(const char *message) {
    err_box(message);
    EndScreen();
}

// Asks for the language file: 0 English, 1 Finnish.
static int screen_language() {
    return selobj("Language file to use?", "English", "Finnish/Suomi");
}

// Clears the screen and gives the terminal back.
static void screen_finish() {
    tclrscr();
    EndScreen();
}

const frontend screen_frontend = {
    .destination = ask_destination,
    .log = printtxt,
    .ready = screen_ready,
    .pause = wait_key,
    .hand_over = screen_hand_over,
    .take_back = screen_take_back,
    .packer_failed = screen_packer_failed,
    .language = screen_language,
    .finish = screen_finish,
};

int install_sequence(const frontend &fe) {
    char dest[destsize] = "/usr/local/bin";
    char work[bufsize];
    if (!fe.destination(dest))
        return exit_setup;

    box_ypos = 9;
    fe.log(" * Installing rest of Quillmate in ~/.quillmate/ directory", LOG_WHITE);
    if (!mkpath("~/.quillmate")) {
        fe.finish();
        fputs("Can't create directory ~/.quillmate\n", stdout);
        return exit_setup;
    }
    box_ypos = 10;
    fe.log(" * Analyzing directory", LOG_WHITE);
    check_file(fe, colors_cfg, colors_bak, colors_lines, " * colors.cfg file ok.",
               " * colors.cfg file out of date, renaming to colors.bak", work);
    bool language_current =
        check_file(fe, language_dat, language_bak, language_lines, " * language.dat file ok.",
                   " * language.dat file out of date, renaming to language.bak", work);
    fe.ready(" * Press any key to start unpacking files");

    fe.hand_over();
    snprintf(work, bufsize, "x quillma.rar ~/.quillmate");
    int code = swapexec("unrar", work, 0);
    if (code > unpacker_worst_good) {
        if (code == command_not_found)
            snprintf(work, bufsize, "%s", no_unpacker);
        else
            snprintf(work, bufsize, "Packer returned errorlevel %d", code);
        fe.packer_failed(work);
        return exit_unpacker;
    }
    fe.take_back();

    char dir[PATHBUF];
    int copy_error = copy_reader(dest, dir);
    if (copy_error) {
        fe.log(" * Can't copy Quillmate executable to destination directory!", LOG_RED);
        fe.pause();
    }
    // The user's files under ~/.quillmate are made complete either way.
    if (!language_current)
        FileRename(fe.language() == 0 ? "~/.quillmate/language.eng" : "~/.quillmate/language.fin",
                   language_dat);
    fe.finish();
    if (copy_error) {
        // A script must not take a reader that is not there for an installed one.
        printf("Installation incomplete: the executable could not be copied to %s: %s\n",
               *dir ? dir : "/", strerror(copy_error));
        return exit_incomplete;
    }
    fputs("Installation successful.\n", stdout);
    return exit_ok;
}
