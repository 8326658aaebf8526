// install.cpp -- the installation sequence: the destination of the reader's
// executable, the per-user directory and its files, the unpacking, the copy
// and the choice of language.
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

// Size of the destination and work buffers.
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

// Edits the destination until it names a directory that is there or can be made.
static void ask_destination(char *dest) {
    for (;;) {
        get_string(7, 7, bufsize - 1, 68, dest, GS_PLAIN, PAL_FIELD, PAL_FIELD_DONE, PAL_ARROWS);
        size_t n = strlen(dest);
        if (n > 0 && dest[n - 1] == '/')
            dest[n - 1] = 0;
        if (isdir(dest) || mkpath(dest))
            return;
        destination_refused();
    }
}

// Looks at one of the reader's files: true when it has the lines it should;
// a stale one is moved aside, replacing an older backup. A file that can't
// be opened is left alone.
static bool check_file(const char *name, const char *backup, int want, const char *ok_text,
                       const char *stale_text, char *work) {
    FILE *f = FileOpen(name, "rb");
    if (!f)
        return false;
    int n = counted_lines(f, work);
    fclose(f);
    if (n == want) {
        printtxt(ok_text, LOG_GREEN);
        return true;
    }
    printtxt(stale_text, LOG_RED);
    FileRemove(backup);
    FileRename(name, backup);
    return false;
}

// Runs the unpacker with the terminal handed over; its exit code.
static int unpack(char *work, char **saved) {
    unsigned short sx = 0, sy = 0;
    save_scr(&sx, &sy, saved);
    tclrscr();
    snprintf(work, bufsize, "x quillma.rar ~/.quillmate");
    tclrscr();
    return swapexec("unrar", work, 0);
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

static void choose_language() {
    int answer = selobj("Language file to use?", "English", "Finnish/Suomi");
    FileRename(answer == 0 ? "~/.quillmate/language.eng" : "~/.quillmate/language.fin",
               language_dat);
}

int install_sequence() {
    char dest[bufsize] = "/usr/local/bin";
    char work[bufsize];
    installation_box();
    ask_destination(dest);

    box_ypos = 9;
    printtxt(" * Installing rest of Quillmate in ~/.quillmate/ directory", LOG_WHITE);
    if (!mkpath("~/.quillmate")) {
        tclrscr();
        EndScreen();
        fputs("Can't create directory ~/.quillmate\n", stdout);
        return 1;
    }
    box_ypos = 10;
    printtxt(" * Analyzing directory", LOG_WHITE);
    check_file(colors_cfg, colors_bak, 126, " * colors.cfg file ok.",
               " * colors.cfg file out of date, renaming to colors.bak", work);
    bool language_current =
        check_file(language_dat, language_bak, 323, " * language.dat file ok.",
                   " * language.dat file out of date, renaming to language.bak", work);
    printtxt(" * Press any key to start unpacking files", LOG_WHITE);
    wait_key();

    // The screen saved before unpacking stays held when the unpacker failed.
    static char *saved = nullptr;
    int code = unpack(work, &saved);
    if (code > 1) {
        snprintf(work, bufsize, "Packer returned errorlevel %d", code);
        err_box(work);
        EndScreen();
        return 2;
    }
    unsigned short sx = 0, sy = 0;
    old_scr(sx, sy, &saved);

    if (!copy_reader(dest, work)) {
        printtxt(" * Can't copy Quillmate executable to destination directory!", LOG_RED);
        wait_key();
    }
    if (!language_current)
        choose_language();
    tclrscr();
    EndScreen();
    fputs("Installation successful.\n", stdout);
    return 0;
}
