// install.cpp -- the installation sequence (the destination of the reader's
// executable, the per-user directory and its files, the unpacking into a
// private folder, the checks, and putting everything in place) and its
// full-screen front end.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <curses.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "distcheck.h"
#include "files.h"
#include "guard.h"
#include "install.h"
#include "keyb.h"
#include "palette.h"
#include "screen.h"
#include "shell.h"
#include "unpack.h"
#include "users.h"

// Size of the work buffer.
enum { bufsize = 256 };

static const char quillmate_dir[] = "~/.quillmate";

// Counted lines of the colour and language files that the reader of this
// release reads: a file with any other count is out of date.
enum { colors_lines = 126, language_lines = 323 };

// Exit codes of the unpacker: up to 1 it unpacked everything (1 is a warning);
// the command interpreter ends with 127 when it could not find it.
enum { unpacker_worst_good = 1, command_not_found = 127 };

// Said instead of the errorlevel when there is no unpacker to run.
static const char no_unpacker[] =
    "unrar is not installed or not on the search path (package unrar-free)";

// One of the reader's own files in ~/.quillmate and what was found of it.
struct user_file {
    const char *name, *backup; // in ~/.quillmate
    int lines;                 // the counted lines of a current one
    const char *ok_text, *stale_text;
    bool there, current;
};

// One installation's state, from the destination to the last step.
struct install_run {
    char dest[destsize]; // the destination as typed
    char dir[PATHBUF];   // the destination with its names expanded
    char home[PATHBUF];  // ~/.quillmate after the '~' rule
    char unpack[PATHBUF];
    archive_check archive;
    user_file colors, language;
    int language_choice;
    std::string done; // the steps of putting in place done so far
};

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
static void destination_refused(int why) {
    static const char unusable[] = "Could not create directory! Try again.";
    static const char too_long[] = "Path longer than 251 characters! Try again.";
    static_assert(pathmax == 251, "the pop-up names the limit");
    const char *text = why == dest_too_long ? too_long : unusable;
    char *block = nullptr;
    unsigned short sx = 0, sy = 0;
    save_scr(&sx, &sy, &block);
    draw_shaded_box(15, 10, 65, 14, PAL_ALERT_FRAME, 0, nullptr);
    cwritexy(centre(text), 12, text, PAL_ALERT_TEXT);
    wait_key();
    old_scr(sx, sy, &block);
}

// Expands a leading '~user' as the shell does, then the '~' rule, into dir;
// false when the user is unknown or the result does not fit.
static bool expand_destination(const char *dest, char *dir) {
    if (dest[0] == '~' && dest[1] && dest[1] != '/') {
        size_t n = strcspn(dest + 1, "/");
        std::string user(dest + 1, n);
        char home[PATHBUF];
        if (!user_home(user.c_str(), home, sizeof home))
            return false;
        std::string full = std::string(home) + (dest + 1 + n);
        return snprintf(dir, PATHBUF, "%s", full.c_str()) < int(PATHBUF);
    }
    return GetHome(dest, dir, PATHBUF) != nullptr;
}

int usable_destination(char *dest, char *dir) {
    size_t n = strlen(dest);
    if (n > 0 && dest[n - 1] == '/')
        dest[n - 1] = 0;
    if (!expand_destination(dest, dir)) {
        *dir = 0;
        return errno == ENAMETOOLONG ? dest_too_long : dest_unusable;
    }
    if (strlen(dir) > pathmax)
        return dest_too_long;
    return isdir(dir) || mkpath(dir) ? dest_ok : dest_unusable;
}

// Draws the installation box and edits the destination until it names a
// directory that is there or can be made; the user can always try again.
static bool ask_destination(char *dest, char *dir) {
    installation_box();
    for (;;) {
        get_string(7, 7, destsize - 1, 68, dest, GS_PLAIN, PAL_FIELD, PAL_FIELD_DONE, PAL_ARROWS);
        int why = usable_destination(dest, dir);
        if (why == dest_ok)
            return true;
        destination_refused(why);
    }
}

// Opens one of the reader's files for counting: only a regular file, and
// never in a way that can wait (a FIFO, a device). Null for anything else.
static FILE *open_regular(const char *path) {
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    FILE *f = nullptr;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        f = fdopen(fd, "rb");
    if (!f)
        close(fd);
    return f;
}

// The path of a name in ~/.quillmate.
static std::string in_home(const install_run &run, const char *name) {
    return std::string(run.home) + "/" + name;
}

// Looks at one of the reader's files: current when it has the lines it
// should. Anything there that is not a regular file is out of date. The
// stale one is only logged here; it is moved aside when everything else is
// ready to go in place.
static void check_file(const frontend &fe, const install_run &run, user_file &uf, char *work) {
    std::string path = in_home(run, uf.name);
    struct stat st;
    uf.there = lstat(path.c_str(), &st) == 0;
    uf.current = false;
    if (!uf.there)
        return;
    if (FILE *f = open_regular(path.c_str())) {
        uf.current = counted_lines(f, work) == uf.lines;
        fclose(f);
    }
    fe.log(uf.current ? uf.ok_text : uf.stale_text, uf.current ? LOG_GREEN : LOG_RED);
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

// Writes a log line and waits for a key.
static void screen_ready(const char *text) {
    printtxt(text, LOG_WHITE);
    wait_key();
}

// Shows a failure of the archive or the unpacker and gives the terminal
// back; a message too wide for the screen is cut in the box (the whole of
// it is the report line afterwards).
static void screen_packer_failed(const char *message) {
    size_t room = scrwidth > 10 ? scrwidth - 10 : 1;
    std::string shown = message;
    if (shown.size() > room + 3)
        shown = shown.substr(0, room) + "...";
    err_box(shown.c_str());
    EndScreen();
}

// Asks for the language file: 0 English, 1 Finnish.
static int screen_language() {
    return selobj("Language file to use?", "English", "Finnish/Suomi");
}

// The lines for the batch log alone don't show on the screen.
static void screen_no_note(const char *) {}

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
    .note = screen_no_note,
    .language = screen_language,
    .finish = screen_finish,
};

// Ends a run that could not start its work: the terminal given back, then
// the report line. Nothing of the user's has changed.
static int refuse(const frontend &fe, const std::string &message) {
    fe.finish();
    printf("%s\n", message.c_str());
    return exit_setup;
}

// Ends a run whose archive or unpacker failed; nothing of the user's has changed.
static int unpack_failed(const frontend &fe, const std::string &message) {
    remove_unpack_dir();
    fe.packer_failed(message.c_str());
    printf("%s\n", message.c_str());
    return exit_unpacker;
}

// Makes ~/.quillmate when it is not there, readable by its owner alone;
// one that is there is left as it is. Empty, or why it can't be had.
static std::string make_home(install_run &run) {
    static const char cant[] = "Can't create directory ~/.quillmate";
    errno = 0;
    if (!GetHome(quillmate_dir, run.home, sizeof run.home))
        return std::string(cant) +
               (errno == ENAMETOOLONG ? ": its path is too long" : ": HOME is not set");
    if (strlen(run.home) > pathmax)
        return std::string(cant) + ": its path is longer than 251 characters";
    struct stat st;
    if (stat(run.home, &st) == 0)
        return S_ISDIR(st.st_mode) ? "" : std::string(cant) + ": " + strerror(ENOTDIR);
    if (!mkpath("~"))
        return std::string(cant) + ": " + strerror(errno ? errno : ENOENT);
    if (mkdir(run.home, 0700) != 0 && errno != EEXIST)
        return std::string(cant) + ": " + strerror(errno);
    return "";
}

// The files of ~/.quillmate that an installation reads, renames or replaces.
static const char *const touched[] = {"colors.cfg",   "colors.bak",   "language.dat",
                                      "language.bak", "language.eng", "language.fin",
                                      "qml"};

// Refuses a ~/.quillmate, or a file in it, that belongs to another user.
static std::string check_owners(const install_run &run) {
    std::string why = foreign_owner(run.home, true);
    for (const char *name : touched)
        if (why.empty())
            why = foreign_owner(in_home(run, name).c_str(), false);
    return why;
}

// Takes the locks of ~/.quillmate and of the destination; empty, or why not.
static std::string take_locks(const install_run &run) {
    const char *where[] = {run.home, run.dir};
    for (const char *path : where) {
        if (path == run.dir && same_folder(run.home, run.dir))
            break;
        int err = lock_folder(path);
        if (err == EWOULDBLOCK)
            return std::string("Another installation is running in ") + (*path ? path : "/") +
                   "; try again when it has ended";
        if (err)
            return std::string("Can't lock ") + (*path ? path : "/") + ": " + strerror(err);
    }
    return "";
}

// Everything before anything of the user's changes: ~/.quillmate there and
// the user's own, the locks, a fresh private folder. Empty, or why not.
static std::string prepare_home(install_run &run) {
    std::string why = make_home(run);
    if (why.empty())
        why = check_owners(run);
    if (why.empty())
        why = take_locks(run);
    if (!why.empty())
        return why;
    remove_abandoned(run.home);
    int err = make_unpack_dir(run.home, run.unpack, sizeof run.unpack);
    return err ? std::string("Can't write in ~/.quillmate: ") + strerror(err) : "";
}

// Runs the unpacker into the private folder and checks what it left; empty,
// or the failure.
static std::string unpack(const frontend &fe, install_run &run) {
    fe.hand_over();
    // The folder is named through '~' for the command interpreter, which
    // expands it as one word: HOME's characters never reach its parser.
    std::string args = std::string("x ") + archive_name + " " + quillmate_dir + "/" +
                       (run.unpack + strlen(run.home) + 1);
    int code = swapexec("unrar", args.c_str(), 0);
    if (code > unpacker_worst_good) {
        if (code == command_not_found)
            return no_unpacker;
        char text[bufsize];
        snprintf(text, sizeof text, "Packer returned errorlevel %d", code);
        return text;
    }
    fe.take_back();
    return check_unpacked(run.unpack, run.archive.members, code);
}

// Ends a run whose last step failed: the log line, the terminal given back,
// the report naming what failed and what was done.
static int incomplete(const frontend &fe, install_run &run, const char *log,
                      const std::string &what, int err) {
    fe.log(log, LOG_RED);
    fe.pause();
    remove_unpack_dir();
    fe.finish();
    printf("Installation incomplete: %s: %s; %s\n", what.c_str(), strerror(err),
           run.done.empty() ? "nothing was changed" : ("done: " + run.done).c_str());
    return exit_incomplete;
}

// Notes a step of putting in place as done.
static void did(install_run &run, const std::string &step) {
    run.done += (run.done.empty() ? "" : ", ") + step;
}

static const char cant_finish[] = " * Can't put the new files in place in ~/.quillmate!";

// Moves a stale file of the user's to its backup, replacing an older one in
// one step; 0 or the error number.
static int back_up(install_run &run, const user_file &uf) {
    if (!uf.there || uf.current)
        return 0;
    if (rename(in_home(run, uf.name).c_str(), in_home(run, uf.backup).c_str()) != 0)
        return errno;
    did(run, std::string(uf.name) + " renamed to " + uf.backup);
    return 0;
}

// True when the member is a file of the user's that stays: a current
// colors.cfg or language.dat.
static bool user_keeps(const install_run &run, const std::string &name) {
    return (name == run.colors.name && run.colors.current) ||
           (name == run.language.name && run.language.current);
}

// Puts the unpacked files, all but the executable, into ~/.quillmate; 0 or
// the error number, with the member's name in failed.
static int move_members(install_run &run, std::string &failed) {
    for (const member &m : run.archive.members) {
        if (!m.file || !top_level(m) || m.name == "qml" || user_keeps(run, m.name))
            continue;
        std::string from = std::string(run.unpack) + "/" + m.name;
        if (rename(from.c_str(), in_home(run, m.name.c_str()).c_str()) != 0) {
            failed = m.name;
            return errno;
        }
    }
    did(run, "the new files put in ~/.quillmate");
    return 0;
}

// Renames the chosen language file to the one the reader reads; 0 or the error number.
static int choose_language(install_run &run) {
    if (run.language.current)
        return 0;
    const char *chosen = run.language_choice == 0 ? "language.eng" : "language.fin";
    if (rename(in_home(run, chosen).c_str(), in_home(run, run.language.name).c_str()) != 0)
        return errno;
    did(run, std::string(chosen) + " renamed to language.dat");
    return 0;
}

// Puts everything in place, in an order that loses nothing: the stale files
// to their backups, the new files into ~/.quillmate, the executable into the
// destination, the language file. Each step is checked; the program's status.
static int put_in_place(const frontend &fe, install_run &run) {
    for (user_file *uf : {&run.colors, &run.language})
        if (int err = back_up(run, *uf))
            return incomplete(fe, run, cant_finish,
                              std::string("~/.quillmate/") + uf->name +
                                  " could not be renamed to " + uf->backup,
                              err);
    std::string failed;
    if (int err = move_members(run, failed))
        return incomplete(fe, run, cant_finish, failed + " could not be put in ~/.quillmate", err);
    std::string src = std::string(run.unpack) + "/qml";
    int copy_error = replace_file(src.c_str(), run.dir, "qml", 0770);
    if (copy_error) {
        // The new executable stays at hand in ~/.quillmate, and the rest of
        // the installation is still made whole.
        if (rename(src.c_str(), in_home(run, "qml").c_str()) == 0)
            did(run, "the new executable left in ~/.quillmate");
        // Its own failure is left out of the report: the copy's comes first.
        choose_language(run);
        return incomplete(fe, run, " * Can't copy Quillmate executable to destination directory!",
                          std::string("the executable could not be copied to ") +
                              (*run.dir ? run.dir : "/"),
                          copy_error);
    }
    did(run, std::string("the executable put in ") + (*run.dir ? run.dir : "/"));
    if (int err = choose_language(run))
        return incomplete(fe, run, cant_finish,
                          std::string(run.language_choice == 0 ? "language.eng" : "language.fin") +
                              " could not be renamed to language.dat",
                          err);
    return exit_ok;
}

int install_sequence(const frontend &fe) {
    install_run run = {};
    run.colors = {"colors.cfg",
                  "colors.bak",
                  colors_lines,
                  " * colors.cfg file ok.",
                  " * colors.cfg file out of date, renaming to colors.bak",
                  false,
                  false};
    run.language = {"language.dat",
                    "language.bak",
                    language_lines,
                    " * language.dat file ok.",
                    " * language.dat file out of date, renaming to language.bak",
                    false,
                    false};
    strcpy(run.dest, "/usr/local/bin");
    char work[bufsize];
    if (!fe.destination(run.dest, run.dir))
        return exit_setup;

    box_ypos = 9;
    fe.log(" * Installing rest of Quillmate in ~/.quillmate/ directory", LOG_WHITE);
    run.archive = check_archive();
    if (run.archive.status)
        return unpack_failed(fe, run.archive.message);
    fe.note(run.archive.checksum_checked
                ? " * quillma.rar matches quillma.sha256."
                : " * No quillma.sha256 found: quillma.rar was not checked.");
    std::string why = prepare_home(run);
    if (!why.empty())
        return refuse(fe, why);
    box_ypos = 10;
    fe.log(" * Analyzing directory", LOG_WHITE);
    check_file(fe, run, run.colors, work);
    check_file(fe, run, run.language, work);
    fe.ready(" * Press any key to start unpacking files");

    why = unpack(fe, run);
    if (!why.empty())
        return unpack_failed(fe, why);
    if (!run.language.current)
        run.language_choice = fe.language();
    int status = put_in_place(fe, run);
    if (status != exit_ok)
        return status;
    remove_unpack_dir();
    fe.finish();
    fputs("Installation successful.\n", stdout);
    return exit_ok;
}
