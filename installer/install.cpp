// install.cpp -- the installation sequence: the destination of the reader's
// executable, the archive's checks, the per-user directory and its files,
// the unpacking into a private folder and its checks, everything staged,
// and then put in place in one run of renames that ends with the record.
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "atend.h"
#include "distcheck.h"
#include "files.h"
#include "folders.h"
#include "guard.h"
#include "install.h"
#include "palette.h"
#include "record.h"
#include "replace.h"
#include "shell.h"
#include "unpack.h"
#include "users.h"
#include "vars.h"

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

// What is said of the archive's checksum file, when the archive passed.
static const char checksum_matches[] = " * quillma.rar matches quillma.sha256.";
static const char no_checksum[] =
    " * No quillma.sha256 found: only quillma.rar's own checks are made.";

// The names in ~/.quillmate that are the user's own whatever the archive
// holds: the backups and the record. A member of these names is refused.
static const char *const reserved[] = {"colors.bak", "language.bak", record_name, nullptr};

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
    unpack_dir unpack;
    archive_check archive;
    user_file colors, language;
    int language_choice;
    staged_file reader, record;
    std::vector<record_entry> placed; // what was put in place so far
    std::string message;              // why the run ended, when it failed
    std::string done;                 // the steps of putting in place done so far
};

// The steps of the installation, in their order. Each returns exit_ok to go
// on, or the program's exit status with the run's message saying why; the
// end of the run (end_run) then says it and removes what the run made.
typedef int (*step)(const frontend &fe, install_run &run);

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

bool expand_destination(const char *dest, char *dir) {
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

// Whether the reader can be put in the folder dir, which is there: a new
// file can be made in it, and its qml, if any, can be replaced. errno tells
// why a folder can't be written.
static int takes_reader(const char *dir) {
    int fd = open(*dir ? dir : "/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return dest_unwritable;
    int why = dest_ok;
    int probe = openat(fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (probe >= 0)
        close(probe);
    else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        why = dest_unwritable;
    else if (faccessat(fd, ".", W_OK | X_OK, AT_EACCESS) != 0)
        why = dest_unwritable;
    int err = errno;
    struct stat qml, folder;
    if (why == dest_ok && fstatat(fd, "qml", &qml, AT_SYMLINK_NOFOLLOW) == 0) {
        uid_t me = geteuid();
        if (S_ISDIR(qml.st_mode))
            why = dest_qml_folder;
        else if (me != 0 && fstat(fd, &folder) == 0 && (folder.st_mode & S_ISVTX) &&
                 qml.st_uid != me && folder.st_uid != me)
            why = dest_qml_foreign;
    }
    close(fd);
    errno = err;
    return why;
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
    if (!isdir(dir) && !make_folders(dir))
        return dest_unusable;
    return takes_reader(dir);
}

const char *destination_reason(int why) {
    static std::string text;
    static_assert(pathmax == 251, "the message names the limit");
    switch (why) {
    case dest_too_long:
        return "path longer than 251 characters";
    case dest_unwritable:
        text = std::string("can't write in it: ") + strerror(errno);
        return text.c_str();
    case dest_qml_folder:
        return "its qml is a directory";
    case dest_qml_foreign:
        return "its qml belongs to another user";
    default:
        return "";
    }
}

// Opens one of the reader's files for counting: only a regular file, and
// never in a way that can wait (a FIFO, a device). Null for anything else.
static FILE *open_counted(const char *path) {
    struct stat st;
    int fd = open_regular(path, true, &st);
    FILE *f = fd >= 0 ? fdopen(fd, "rb") : nullptr;
    if (!f && fd >= 0)
        close(fd);
    return f;
}

// The path of a name in ~/.quillmate.
static std::string in_home(const install_run &run, const std::string &name) {
    return std::string(run.home) + "/" + name;
}

// The destination as the messages name it: the root is "/".
static std::string dest_shown(const install_run &run) {
    return *run.dir ? run.dir : "/";
}

// Looks at one of the reader's files: current when it has the lines it
// should. Anything there that is not a regular file is out of date. The
// stale one is only logged here; it is moved aside when everything else is
// ready to go in place.
static void check_file(const frontend &fe, const install_run &run, user_file &uf) {
    char work[bufsize];
    std::string path = in_home(run, uf.name);
    struct stat st;
    uf.there = lstat(path.c_str(), &st) == 0;
    uf.current = false;
    if (!uf.there)
        return;
    if (FILE *f = open_counted(path.c_str())) {
        uf.current = counted_lines(f, work) == uf.lines;
        fclose(f);
    }
    fe.log(uf.current ? uf.ok_text : uf.stale_text, uf.current ? LOG_GREEN : LOG_RED);
}

// Sets the run's message and gives the status of a step that failed.
static int fail(install_run &run, int status, const std::string &message) {
    run.message = message;
    return status;
}

// A HOME that belongs to someone else is not installed into, whether or
// not it holds a ~/.quillmate yet (sudo -E keeps the user's HOME).
static int check_home_owner(const frontend &, install_run &run) {
    std::string why = foreign_home("install");
    return why.empty() ? exit_ok : fail(run, exit_setup, why);
}

// The destination: asked, or taken from the command line. The rest of the
// run works under a umask that leaves the owner his rights.
static int ask_destination(const frontend &fe, install_run &run) {
    if (!fe.destination(run.dest, run.dir))
        return exit_setup;
    owner_safe_umask();
    return exit_ok;
}

// The archive's checks, from its one reading, before anything is made.
static int check_archive_step(const frontend &fe, install_run &run) {
    box_ypos = 9;
    fe.log(" * Installing rest of Quillmate in ~/.quillmate/ directory", LOG_WHITE);
    run.archive = check_archive(reserved);
    if (run.archive.status)
        return fail(run, run.archive.status, run.archive.message);
    if (run.archive.checksum_checked)
        fe.note(checksum_matches);
    else
        fe.log(no_checksum, LOG_YELLOW);
    return exit_ok;
}

// Makes ~/.quillmate when it is not there, readable by its owner alone
// whatever the umask; one that is there is left as it is, unless this run
// made it as a parent of the destination.
static int make_home(install_run &run) {
    static const char cant[] = "Can't create directory ~/.quillmate";
    errno = 0;
    if (!GetHome(quillmate_dir, run.home, sizeof run.home))
        return fail(run, exit_setup,
                    std::string(cant) +
                        (errno == ENAMETOOLONG ? ": its path is too long" : ": HOME is not set"));
    if (run.home[0] != '/')
        return fail(run, exit_setup, std::string(cant) + ": HOME is not an absolute path");
    if (strlen(run.home) > pathmax)
        return fail(run, exit_setup,
                    std::string(cant) + ": its path is longer than 251 characters");
    struct stat st;
    if (stat(run.home, &st) == 0) {
        if (!S_ISDIR(st.st_mode))
            return fail(run, exit_setup, std::string(cant) + ": " + strerror(ENOTDIR));
        if (made_folder(run.home) && chmod(run.home, 0700) != 0)
            return fail(run, exit_setup, std::string(cant) + ": " + strerror(errno));
        return exit_ok;
    }
    if (!make_folders(run.home) || chmod(run.home, 0700) != 0)
        return fail(run, exit_setup, std::string(cant) + ": " + strerror(errno ? errno : ENOENT));
    return exit_ok;
}

// The files of ~/.quillmate that an installation reads, renames or replaces.
static const char *const touched[] = {"colors.cfg",   "colors.bak",   "language.dat",
                                      "language.bak", "language.eng", "language.fin",
                                      "qml",          record_name};

// Refuses a ~/.quillmate, or a file in it, that belongs to another user.
static std::string check_owners(const install_run &run) {
    std::string why = foreign_owner(run.home, true, "install");
    for (const char *name : touched)
        if (why.empty())
            why = foreign_owner(in_home(run, name).c_str(), false, "install");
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

// ~/.quillmate there and the user's own, the locks, what earlier runs left
// removed, a fresh private folder.
static int prepare_home(const frontend &fe, install_run &run) {
    if (int status = make_home(run))
        return status;
    std::string why = check_owners(run);
    if (why.empty())
        why = take_locks(run);
    if (!why.empty())
        return fail(run, exit_setup, why);
    for (const std::string &left : remove_abandoned(run.home))
        fe.log((" * " + left).c_str(), LOG_RED);
    int err = make_unpack_dir(run.home, run.unpack);
    return err ? fail(run, exit_setup, std::string("Can't write in ~/.quillmate: ") + strerror(err))
               : exit_ok;
}

// The colour and the language file looked at; the last moment to leave with
// nothing made but the folders, which go again.
static int analyze(const frontend &fe, install_run &run) {
    // The log goes on below the lines before, however many there were.
    fe.log(" * Analyzing directory", LOG_WHITE);
    check_file(fe, run, run.colors);
    check_file(fe, run, run.language);
    fe.ready(" * Press any key to start unpacking files");
    return exit_ok;
}

// True when the command interpreter finds unrar on its search path.
static bool unrar_found() {
    return system("command -v unrar >/dev/null 2>&1") == 0;
}

// Runs unrar on the copy of the reading in the private folder, from there,
// into its files/ folder, and checks what it left against the archive.
static int run_unrar(const frontend &fe, install_run &run) {
    fe.log(" * Unpacking with unrar", LOG_WHITE);
    if (int err = write_private_copy(run.archive, run.unpack))
        return fail(run, exit_unpacker,
                    std::string("Can't write in ~/.quillmate: ") + strerror(err));
    // The folder is named through '~' for the command interpreter, which
    // expands it as one word: HOME's characters never reach its parser.
    std::string args = std::string("x ") + archive_name + " " + quillmate_dir + "/" +
                       (run.unpack.files + strlen(run.home) + 1);
    fe.hand_over(("unrar " + args).c_str());
    int back = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    int code = chdir(run.unpack.path) == 0 ? swapexec("unrar", args.c_str(), 0) : command_not_found;
    if (back >= 0) {
        if (fchdir(back) != 0)
            code = command_not_found;
        close(back);
    }
    if (code > unpacker_worst_good) {
        if (code == command_not_found)
            return fail(run, exit_unpacker, no_unpacker);
        char text[bufsize];
        snprintf(text, sizeof text, "Packer returned errorlevel %d", code);
        return fail(run, exit_unpacker, text);
    }
    fe.take_back();
    std::string why = check_unpacked(run.archive, run.unpack, code);
    return why.empty() ? exit_ok : fail(run, exit_unpacker, why);
}

// Unpacks with unrar where it is there, else with the installer's own
// unpacking from the one reading; then the language question.
static int unpack(const frontend &fe, install_run &run) {
    int status = exit_ok;
    if (unrar_found()) {
        status = run_unrar(fe, run);
    } else {
        fe.log(" * Unpacking with the installer's own unpacker (no unrar found)", LOG_WHITE);
        std::string why = unpack_members(run.archive, run.unpack, fe.progress);
        if (!why.empty())
            status = fail(run, exit_unpacker, why);
    }
    if (status == exit_ok && !run.language.current)
        run.language_choice = fe.language();
    return status;
}

// True when the folder lies inside the home of the user running.
static bool inside_home(const char *dir) {
    const char *home = getenv("HOME");
    char real_dir[PATH_MAX], real_home[PATH_MAX];
    if (!home || !realpath(*dir ? dir : "/", real_dir) || !realpath(home, real_home))
        return false;
    size_t n = strlen(real_home);
    return strncmp(real_dir, real_home, n) == 0 && (real_dir[n] == 0 || real_dir[n] == '/') &&
           strcmp(real_home, "/") != 0;
}

// The ends of a run whose step of putting in place failed: the log line,
// and the message naming what failed and what was done.
static int incomplete(const frontend &fe, install_run &run, const char *log,
                      const std::string &what, int err) {
    fe.log(log, LOG_RED);
    fe.pause();
    return fail(run, exit_incomplete,
                "Installation incomplete: " + what + ": " + strerror(err) + "; " +
                    (run.done.empty() ? "nothing was changed" : "done: " + run.done));
}

static const char cant_finish[] = " * Can't put the new files in place in ~/.quillmate!";
static const char cant_copy[] = " * Can't copy Quillmate executable to destination directory!";

// The new reader written whole into the destination under a temporary name:
// inside the user's home it may be run by the user and his group, anywhere
// else by everyone, and written by no one but its owner.
static int stage_reader(const frontend &fe, install_run &run) {
    std::string src = std::string(run.unpack.files) + "/qml";
    mode_t mode = inside_home(run.dir) ? 0770 : 0755;
    int err = stage_file(run.reader, src.c_str(), run.dir, "qml", mode);
    if (err)
        return incomplete(fe, run, cant_copy,
                          "the executable could not be copied to " + dest_shown(run), err);
    return exit_ok;
}

// True when the member is a file of the user's that stays: a current
// colors.cfg or language.dat.
static bool user_keeps(const install_run &run, const std::string &name) {
    return (name == run.colors.name && run.colors.current) ||
           (name == run.language.name && run.language.current);
}

// The members that go into ~/.quillmate: the top-level files but the reader
// and the user's own.
static bool goes_home(const install_run &run, const member &m) {
    return m.file && top_level(m) && m.name != "qml" && !user_keeps(run, m.name);
}

// The language file chosen, which becomes language.dat.
static const char *chosen_language(const install_run &run) {
    return run.language_choice == 0 ? "language.eng" : "language.fin";
}

// An entry of the record: a file put in place and the bytes it holds.
static record_entry entry(const std::string &path, const member &m) {
    record_entry e = {path, {}, false};
    memcpy(e.sha256, m.sha256, sha256_size);
    return e;
}

// The absolute path of the reader in the destination, for the record.
static std::string reader_path(const install_run &run) {
    std::string dir = run.dir;
    if (dir.empty() || dir[0] != '/') {
        char cwd[PATH_MAX];
        dir = std::string(getcwd(cwd, sizeof cwd) ? cwd : "") + (dir.empty() ? "" : "/" + dir);
    }
    return dir + "/qml";
}

// What the record lists once everything is in place, in the order the
// files are put there.
static std::vector<record_entry> recorded_files(const install_run &run) {
    std::vector<record_entry> files;
    for (const member &m : run.archive.members)
        if (goes_home(run, m) && !(!run.language.current && m.name == chosen_language(run)))
            files.push_back(entry(in_home(run, m.name), m));
    if (!run.language.current)
        files.push_back(entry(in_home(run, run.language.name),
                              *find_member(run.archive, chosen_language(run))));
    files.push_back(entry(reader_path(run), *find_member(run.archive, "qml")));
    return files;
}

// The files that go into ~/.quillmate made lasting before they are renamed
// there; the reader goes by its copy, which is synced where it is written.
static int sync_members(const frontend &fe, install_run &run) {
    for (const member &m : run.archive.members)
        if (goes_home(run, m))
            if (int err = sync_member(run.unpack, m.name))
                return incomplete(fe, run, cant_finish,
                                  m.name + " could not be written in ~/.quillmate", err);
    return exit_ok;
}

// The record of this installation, written whole beside the old one.
static int stage_record(const frontend &fe, install_run &run) {
    std::vector<record_entry> before;
    read_record(run.home, before);
    std::string text = record_text(next_record(recorded_files(run), before));
    int err = stage_text(run.record, text, run.home, record_name, 0600);
    if (err)
        return incomplete(fe, run, cant_finish, "the record could not be written in ~/.quillmate",
                          err);
    return exit_ok;
}

// Notes a step of putting in place as done.
static void did(install_run &run, const std::string &step) {
    run.done += (run.done.empty() ? "" : ", ") + step;
}

// The first change: from here on, the folders the run made stay, and
// neither a signal nor a lost report line stops the run or changes what
// its status says. Held, a SIGPIPE only waits: the write that met a pipe
// whose reader has gone fails, and the report says so.
static void begin_changes() {
    keep_folders();
    sigset_t all;
    sigfillset(&all);
    sigdelset(&all, SIGSEGV);
    sigdelset(&all, SIGBUS);
    sigdelset(&all, SIGFPE);
    sigdelset(&all, SIGILL);
    sigdelset(&all, SIGABRT);
    sigprocmask(SIG_BLOCK, &all, nullptr);
}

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

// Puts the unpacked files, all but the executable, into ~/.quillmate, each
// in one rename; 0 or the error number, with the member's name in failed.
static int move_members(install_run &run, std::string &failed) {
    for (const member &m : run.archive.members) {
        if (!goes_home(run, m))
            continue;
        std::string from = std::string(run.unpack.files) + "/" + m.name;
        if (rename(from.c_str(), in_home(run, m.name).c_str()) != 0) {
            failed = m.name;
            return errno;
        }
        did(run, m.name + " put in ~/.quillmate");
        run.placed.push_back(entry(in_home(run, m.name), m));
    }
    return 0;
}

// Renames the chosen language file to the one the reader reads; 0 or the error number.
static int choose_language(install_run &run) {
    if (run.language.current)
        return 0;
    const char *chosen = chosen_language(run);
    if (rename(in_home(run, chosen).c_str(), in_home(run, run.language.name).c_str()) != 0)
        return errno;
    did(run, std::string(chosen) + " renamed to language.dat");
    for (record_entry &e : run.placed)
        if (e.path == in_home(run, chosen))
            e.path = in_home(run, run.language.name);
    return 0;
}

// After a failure among the renames: the record lists what was put in place.
static void record_what_was_done(install_run &run) {
    drop_file(run.record);
    std::vector<record_entry> before;
    read_record(run.home, before);
    staged_file s;
    if (stage_text(s, record_text(next_record(run.placed, before)), run.home, record_name, 0600) ==
            0 &&
        commit_file(s) == 0)
        did(run, "the record of that written");
}

// The stop of the renames: what failed, and the record of what was done.
static int stopped(const frontend &fe, install_run &run, const std::string &what, int err) {
    drop_file(run.reader);
    if (!run.placed.empty())
        record_what_was_done(run);
    return incomplete(fe, run, cant_finish, what, err);
}

// Everything in place, one rename at a time, each checked, in an order that
// loses nothing: the stale files to their backups, the new files into
// ~/.quillmate, the language file, the reader in the destination, and last
// the record that says so.
static int commit(const frontend &fe, install_run &run) {
    begin_changes();
    for (user_file *uf : {&run.colors, &run.language})
        if (int err = back_up(run, *uf))
            return stopped(fe, run,
                           std::string("~/.quillmate/") + uf->name + " could not be renamed to " +
                               uf->backup,
                           err);
    std::string failed;
    if (int err = move_members(run, failed))
        return stopped(fe, run, failed + " could not be put in ~/.quillmate", err);
    if (int err = choose_language(run))
        return stopped(fe, run,
                       std::string(chosen_language(run)) + " could not be renamed to language.dat",
                       err);
    if (int err = commit_file(run.reader))
        return stopped(fe, run, "the executable could not be put in " + dest_shown(run), err);
    did(run, "the executable put in " + dest_shown(run));
    run.placed.push_back(entry(reader_path(run), *find_member(run.archive, "qml")));
    if (int err = commit_file(run.record))
        return incomplete(fe, run, cant_finish, "the record could not be put in ~/.quillmate", err);
    return exit_ok;
}

// Says, once the terminal is given back, what of the private folder could
// not be removed; the run goes on.
static void say_left(const std::string &left) {
    if (!left.empty())
        fprintf(stderr, "install: %s\n", left.c_str());
}

// The end of a run that put everything in place: where things went, and
// the report line.
static int report(const frontend &fe, install_run &run) {
    std::string left = remove_unpack_dir(run.unpack);
    fe.note((" * Quillmate's reader is " + reader_path(run)).c_str());
    fe.note((" * What was installed is recorded in " + in_home(run, record_name)).c_str());
    fe.finish();
    say_left(left);
    report_line("Installation successful.");
    return exit_ok;
}

// The end of a run that failed: the message where the front end shows it
// and as the report line, after everything the run made is taken away.
static int end_run(const frontend &fe, install_run &run, int status) {
    drop_file(run.reader);
    drop_file(run.record);
    std::string left = remove_unpack_dir(run.unpack);
    remove_made_folders();
    if (status == exit_unpacker)
        fe.packer_failed(run.message.c_str());
    else
        fe.finish();
    say_left(left);
    if (!run.message.empty())
        report_line(run.message.c_str());
    return status;
}

int progress_due(progress_pace &p, long long done, long long total, long long ms) {
    if (p.finished)
        return -1;
    if (done >= total) {
        p.finished = true;
        return 100;
    }
    long long share = done * 100 / total;
    if (share == p.shown || (p.shown >= 0 && ms - p.at_ms < progress_gap_ms))
        return -1;
    p.shown = share;
    p.at_ms = ms;
    return int(share);
}

long long now_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

void report_line(const char *line) {
    printf("%s\n", line);
    if (fflush(stdout) == 0 && !ferror(stdout))
        return;
    int err = errno ? errno : EIO;
    fprintf(stderr, "install: error writing output: %s; the report was: %s\n", strerror(err), line);
}

int install_sequence(const frontend &fe) {
    install_run run = {};
    run.reader.dirfd = run.record.dirfd = -1;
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
    static const step steps[] = {
        check_home_owner, ask_destination, check_archive_step, prepare_home, analyze, unpack,
        stage_reader,     sync_members,    stage_record,       commit,       report};
    int status = exit_ok;
    for (step s : steps)
        if ((status = s(fe, run)) != exit_ok)
            break;
    if (status != exit_ok)
        status = end_run(fe, run, status);
    release_archive(run.archive);
    return status;
}

int check_command() {
    archive_check c = check_archive(reserved);
    if (!c.status) {
        member_sink none = {nullptr, [](void *, const member &) { return false; },
                            nullptr, nullptr,
                            nullptr, nullptr};
        c.message = decode_members(c, none);
        if (!c.message.empty())
            c.status = exit_unpacker;
    }
    if (!c.status) {
        printf("%s\n", c.checksum_checked ? checksum_matches : no_checksum);
        printf("%s: OK\n", archive_name);
    } else {
        printf("%s\n", c.message.c_str());
    }
    release_archive(c);
    return c.status;
}
