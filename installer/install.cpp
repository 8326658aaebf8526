// install.cpp -- the installation sequence (the destination of the reader's
// executable, the per-user directory and its files, the unpacking, the copy
// and the choice of language) and its full-screen front end.
#include <cstdio>
#include <cstring>
#include <curses.h>
#include <sys/stat.h>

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
// be opened is left alone.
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
    FileRemove(backup);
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

// Copies the unpacked executable into the destination; false when it could not.
static bool copy_reader(const char *dest, char *work) {
    if (snprintf(work, bufsize, "%s/qml", dest) >= bufsize)
        return false;
    if (!copyfile(unpacked_qml, work))
        return false;
    FileRemove(unpacked_qml);
    // The file written is the one the '~' rule names, so that is the one whose
    // permission changes.
    char path[PATHBUF];
    if (GetHome(work, path, sizeof path))
        chmod(path, 0770);
    return true;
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
    ask_destination,  printtxt,         screen_ready,         wait_key,
    screen_hand_over, screen_take_back, screen_packer_failed, screen_language,
    screen_finish};

int install_sequence(const frontend &fe) {
    char dest[destsize] = "/usr/local/bin";
    char work[bufsize];
    if (!fe.destination(dest))
        return 1;

    box_ypos = 9;
    fe.log(" * Installing rest of Quillmate in ~/.quillmate/ directory", LOG_WHITE);
    if (!mkpath("~/.quillmate")) {
        fe.finish();
        fputs("Can't create directory ~/.quillmate\n", stdout);
        return 1;
    }
    box_ypos = 10;
    fe.log(" * Analyzing directory", LOG_WHITE);
    check_file(fe, colors_cfg, colors_bak, 126, " * colors.cfg file ok.",
               " * colors.cfg file out of date, renaming to colors.bak", work);
    bool language_current =
        check_file(fe, language_dat, language_bak, 323, " * language.dat file ok.",
                   " * language.dat file out of date, renaming to language.bak", work);
    fe.ready(" * Press any key to start unpacking files");

    fe.hand_over();
    snprintf(work, bufsize, "x quillma.rar ~/.quillmate");
    int code = swapexec("unrar", work, 0);
    if (code > 1) {
        snprintf(work, bufsize, "Packer returned errorlevel %d", code);
        fe.packer_failed(work);
        return 2;
    }
    fe.take_back();

    if (!copy_reader(dest, work)) {
        fe.log(" * Can't copy Quillmate executable to destination directory!", LOG_RED);
        fe.pause();
    }
    if (!language_current)
        FileRename(fe.language() == 0 ? "~/.quillmate/language.eng" : "~/.quillmate/language.fin",
                   language_dat);
    fe.finish();
    fputs("Installation successful.\n", stdout);
    return 0;
}
