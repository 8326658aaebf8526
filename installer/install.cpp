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
#include "version.h"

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
static const char no_signature[] =
    " * No quillma.sha256.sig found: only quillma.rar's own checks are made.";

// What the checks of the download found, as the log says it: each line
// and its colour (a note, for the batch log alone, when 0).
static std::vector<std::pair<std::string, int>> check_lines(const archive_check &c) {
    if (c.checksum_checked)
        return {{checksum_matches, 0},
                {std::string(" * ") + checksum_name + " is signed by the Quillmate release key " +
                     c.key + ".",
                 0}};
    return {{c.checksum_found ? no_signature : no_checksum, LOG_YELLOW}};
}

// The names in ~/.quillmate that the installation makes itself or keeps for
// the user whatever the archive holds: the language file in use, the
// backups and the record. A member of these names is refused.
static const char *const reserved[] = {"language.dat", "colors.bak", "language.bak", record_name,
                                       nullptr};

// One of the reader's own files in ~/.quillmate and what was found of it.
struct user_file {
    const char *name, *backup; // in ~/.quillmate
    int lines;                 // the counted lines of a current one
    const char *ok_text, *stale_text;
    bool there, current;
};

// What a step of putting in place does: a rename, or the staged reader's commit.
enum put_kind { put_rename, put_reader };

// One step of putting in place, planned before the first is made.
struct put_step {
    put_kind kind;
    std::string from, to;     // the rename's paths
    std::string done, failed; // the report's words for it made, and failed
    bool made;
    record_entry entry; // the file it puts in place, when recorded
    bool recorded;
    int moves; // the step whose file this one moves on, or -1
};

// One installation's state, from the destination to the last step.
struct install_run {
    char dest[destsize];   // the destination as typed
    char dir[PATHBUF];     // the destination with its names expanded
    char home[PATHBUF];    // ~/.quillmate after the '~' rule
    std::string real_home; // ~/.quillmate as the kernel names it, for the record
    std::string real_dir;  // the destination so, "" for the root
    unpack_dir unpack;
    archive_check archive;
    user_file colors, language;
    int language_choice;
    install_record before;         // the record of the installations before, read once
    std::vector<std::string> made; // the folders this run made, as the kernel names them
    record_install now;            // this installation, as the record names it
    std::vector<put_step> plan;
    staged_file reader, journal, record;
    bool record_rewritten; // after a failed step: the record of what was done written
    std::string message;   // why the run ended, when it failed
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

// The download's checks, from its one reading, before anything is made
// and before the user is asked anything: the archive where the user put
// it, its checksum file and signature, its list and headers.
static int check_download(const frontend &, install_run &run) {
    std::string folder, why = find_download(folder);
    if (!why.empty())
        return fail(run, exit_unpacker, why);
    run.archive = check_archive(reserved, copy_folder().c_str(), folder);
    if (run.archive.status)
        return fail(run, run.archive.status, run.archive.message);
    return exit_ok;
}

// The log's first lines: where the rest goes, and what the checks found.
static int log_checks(const frontend &fe, install_run &run) {
    box_ypos = 9;
    fe.log(" * Installing rest of Quillmate in ~/.quillmate/ directory", LOG_WHITE);
    for (const auto &[line, colour] : check_lines(run.archive))
        colour ? fe.log(line.c_str(), colour) : fe.note(line.c_str());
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

// The folder as the kernel names it, "" for the root: the one spelling of
// the record. False when it can't be told.
static bool real_folder(const char *path, std::string &real) {
    char buf[PATH_MAX];
    if (!realpath(*path ? path : "/", buf))
        return false;
    real = strcmp(buf, "/") == 0 ? "" : buf;
    return true;
}

// The spelling of the record's paths, and the record of the installations
// before, read once under the locks; empty, or why the run can't go on.
static std::string read_before(install_run &run) {
    if (!real_folder(run.home, run.real_home) || !real_folder(run.dir, run.real_dir))
        return std::string("Can't tell where ~/.quillmate or ") + dest_shown(run) +
               " is: " + strerror(errno);
    std::string why;
    int err = read_record(run.home, run.before, why);
    if (err == ENOENT) {
        run.before = {false, {{}}, {}, {}};
        return "";
    }
    return err ? record_refusal(run.home, err, why) : "";
}

// Says when the installation replaces one of another version, and when
// that is a newer one.
static void say_versions(const frontend &fe, const install_run &run) {
    if (run.before.entries.empty())
        return;
    const std::string was = run.before.installs[0].version, now = QM_VERSION;
    if (was == now)
        return;
    if (was.empty())
        fe.log((" * Replacing Quillmate (its version is not recorded) with " + now).c_str(),
               LOG_WHITE);
    else if (version_order(now, was) < 0)
        fe.log((" * Downgrading Quillmate " + was + " to " + now + ", an older version").c_str(),
               LOG_YELLOW);
    else
        fe.log((" * Replacing Quillmate " + was + " with " + now).c_str(), LOG_WHITE);
}

// ~/.quillmate there and the user's own, the locks, the record before, what
// earlier runs left removed, a fresh private folder.
static int prepare_home(const frontend &fe, install_run &run) {
    if (int status = make_home(run))
        return status;
    std::string why = check_owners(run);
    if (why.empty())
        why = take_locks(run);
    if (why.empty())
        why = read_before(run);
    if (!why.empty())
        return fail(run, exit_setup, why);
    say_versions(fe, run);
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

// The report's words for the steps of putting in place made so far, from
// the plan: "STEP, STEP, ...".
static std::string steps_done(const install_run &run) {
    std::string done;
    for (const put_step &st : run.plan)
        if (st.made)
            done += (done.empty() ? "" : ", ") + st.done;
    if (run.record_rewritten)
        done += (done.empty() ? "" : ", ") + std::string("the record of that written");
    return done;
}

// True when the folder is one of those the search path names.
static bool on_path(const char *dir) {
    const char *path = getenv("PATH");
    struct stat want, st;
    if (!path || stat(*dir ? dir : "/", &want) != 0)
        return false;
    for (std::string rest = path;;) {
        size_t colon = rest.find(':');
        std::string entry = rest.substr(0, colon);
        if (stat(entry.empty() ? "." : entry.c_str(), &st) == 0 && st.st_dev == want.st_dev &&
            st.st_ino == want.st_ino)
            return true;
        if (colon == std::string::npos)
            return false;
        rest.erase(0, colon + 1);
    }
}

// A folder as the last lines name it: "~/..." inside the home.
static std::string home_shown(const char *dir) {
    const char *home = getenv("HOME");
    char real_dir[PATH_MAX], real_home[PATH_MAX];
    if (home && realpath(*dir ? dir : "/", real_dir) && realpath(home, real_home) &&
        strcmp(real_home, "/") != 0) {
        size_t n = strlen(real_home);
        if (strncmp(real_dir, real_home, n) == 0 && (real_dir[n] == 0 || real_dir[n] == '/'))
            return std::string("~") + (real_dir + n);
    }
    return *dir ? dir : "/";
}

// The ends of a run whose step of putting in place failed: the log line,
// and the message naming what failed and what was done.
static int incomplete(const frontend &fe, install_run &run, const char *log,
                      const std::string &what, int err) {
    fe.log(log, LOG_RED);
    fe.pause();
    std::string done = steps_done(run);
    return fail(run, exit_incomplete,
                "Installation incomplete: " + what + ": " + strerror(err) + "; " +
                    (done.empty() ? "nothing was changed" : "done: " + done));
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

// The path of a name in ~/.quillmate as the kernel names it, for the record.
static std::string recorded_in_home(const install_run &run, const std::string &name) {
    return run.real_home + "/" + name;
}

// The file a step puts in place, for the record.
static record_entry entry(const std::string &path, const member &m) {
    record_entry e = {path, {}, 0};
    memcpy(e.sha256, m.sha256, sha256_size);
    return e;
}

// Adds a step to the plan.
static void plan_step(install_run &run, put_kind kind, const std::string &from,
                      const std::string &to, const std::string &done, const std::string &failed,
                      const member *m, const std::string &recorded) {
    put_step st = {kind, from, to, done, failed, false, {}, m != nullptr, -1};
    if (m)
        st.entry = entry(recorded, *m);
    run.plan.push_back(st);
}

// The plan of putting in place, made once, in the order the renames are
// made: the stale files to their backups, the new files into ~/.quillmate,
// the language file, and the reader in the destination. The journal, the
// record, and the report of a failure among the renames all come from it.
static void make_plan(install_run &run) {
    for (const user_file *uf : {&run.colors, &run.language})
        if (uf->there && !uf->current)
            plan_step(run, put_rename, in_home(run, uf->name), in_home(run, uf->backup),
                      std::string(uf->name) + " renamed to " + uf->backup,
                      std::string("~/.quillmate/") + uf->name + " could not be renamed to " +
                          uf->backup,
                      nullptr, "");
    for (const member &m : run.archive.members)
        if (goes_home(run, m))
            plan_step(run, put_rename, std::string(run.unpack.files) + "/" + m.name,
                      in_home(run, m.name), m.name + " put in ~/.quillmate",
                      m.name + " could not be put in ~/.quillmate", &m,
                      recorded_in_home(run, m.name));
    if (!run.language.current) {
        const char *chosen = chosen_language(run);
        size_t from = 0;
        while (from < run.plan.size() && run.plan[from].to != in_home(run, chosen))
            from++;
        plan_step(run, put_rename, in_home(run, chosen), in_home(run, run.language.name),
                  std::string(chosen) + " renamed to language.dat",
                  std::string(chosen) + " could not be renamed to language.dat",
                  find_member(run.archive, chosen), recorded_in_home(run, run.language.name));
        run.plan.back().moves = int(from);
    }
    plan_step(run, put_reader, "", "", "the executable put in " + dest_shown(run),
              "the executable could not be put in " + dest_shown(run),
              find_member(run.archive, "qml"), run.real_dir + "/qml");
}

// What the steps put in place, made or all: the files a record lists, and
// the paths of the record before that they take over. A file that a later
// step moves on (the chosen language file) counts only as long as that
// step is not made; the journal, with every, lists each.
static void planned_files(const install_run &run, bool only_made, bool moved_too,
                          std::vector<record_entry> &files, std::vector<std::string> &paths) {
    std::vector<bool> moved(run.plan.size(), false);
    for (const put_step &st : run.plan)
        if (st.moves >= 0 && (!only_made || st.made))
            moved[size_t(st.moves)] = true;
    for (size_t i = 0; i < run.plan.size(); i++) {
        const put_step &st = run.plan[i];
        if (!st.recorded || (only_made && !st.made))
            continue;
        paths.push_back(st.entry.path);
        if (moved_too || !moved[i])
            files.push_back(st.entry);
    }
}

// The text of a record of the plan: the journal written before the first
// rename, the record once all are made, or the record of those made.
static std::string plan_record(const install_run &run, bool journal, bool only_made) {
    std::vector<record_entry> files;
    std::vector<std::string> paths;
    planned_files(run, only_made, journal, files, paths);
    install_record r =
        next_record(run.now, files, journal ? std::vector<std::string>{} : paths, run.before);
    r.in_progress = journal;
    for (const std::string &f : run.made)
        r.folders.push_back({f, 0});
    return record_text(r);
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

// Writes a record's text whole beside the record, under a name of its own:
// 0 or the error number. The writer keeps to the limit its reader has.
static int stage_record_text(staged_file &s, const install_run &run, const std::string &text) {
    if (text.size() > record_max)
        return EFBIG;
    return stage_text(s, text, run.home, record_name, 0600);
}

// The plan, and both records made from it written before anything changes:
// the journal, which says what is about to be put in place, and the record
// that replaces it at the end.
static int stage_records(const frontend &fe, install_run &run) {
    run.now = this_installation();
    make_plan(run);
    // The folders made for the destination, which an uninstall removes once
    // they are empty; ~/.quillmate goes when it is empty in any case.
    for (const std::string &f : made_folder_paths()) {
        std::string real;
        if (real_folder(f.c_str(), real) && !real.empty() && real != run.real_home)
            run.made.push_back(real);
    }
    int err = stage_record_text(run.journal, run, plan_record(run, true, false));
    if (!err)
        err = stage_record_text(run.record, run, plan_record(run, false, false));
    if (err)
        return incomplete(fe, run, cant_finish, "the record could not be written in ~/.quillmate",
                          err);
    return exit_ok;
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

// Makes one step of the plan: 0 or the error number.
static int make_step(install_run &run, put_step &st) {
    int err = 0;
    if (st.kind == put_reader)
        err = commit_file(run.reader);
    else if (renameat(AT_FDCWD, st.from.c_str(), AT_FDCWD, st.to.c_str()) != 0)
        err = errno;
    st.made = err == 0;
    return err;
}

// After a failure among the renames, the journal gives way to the record of
// what was done; when none of the steps put a recorded file in place, to
// the record before, or to none.
static void record_what_was_done(install_run &run) {
    drop_file(run.record);
    std::vector<record_entry> files;
    std::vector<std::string> paths;
    planned_files(run, true, false, files, paths);
    staged_file s = {-1, 0, "", ""};
    if (files.empty() && run.before.entries.empty()) {
        unlink(in_home(run, record_name).c_str());
        return;
    }
    std::string text = files.empty() ? record_text(run.before) : plan_record(run, false, true);
    if (stage_record_text(s, run, text) == 0 && commit_file(s) == 0)
        run.record_rewritten = !files.empty();
}

// The stop of the renames: what failed, and the record of what was done.
static int stopped(const frontend &fe, install_run &run, const std::string &what, int err) {
    drop_file(run.reader);
    record_what_was_done(run);
    return incomplete(fe, run, cant_finish, what, err);
}

// Everything in place, one rename at a time, each checked, in the plan's
// order, between the journal, put in place first, and the record that
// replaces it last.
static int commit(const frontend &fe, install_run &run) {
    begin_changes();
    if (int err = commit_file(run.journal))
        return incomplete(fe, run, cant_finish, "the record could not be put in ~/.quillmate", err);
    for (put_step &st : run.plan)
        if (int err = make_step(run, st))
            return stopped(fe, run, st.failed, err);
    if (int err = commit_file(run.record))
        return incomplete(fe, run, cant_finish, "the record could not be put in ~/.quillmate", err);
    return exit_ok;
}

// The absolute path of the reader in the destination, as the log names it.
static std::string reader_path(const install_run &run) {
    std::string dir = run.dir;
    if (dir.empty() || dir[0] != '/') {
        char cwd[PATH_MAX];
        dir = std::string(getcwd(cwd, sizeof cwd) ? cwd : "") + (dir.empty() ? "" : "/" + dir);
    }
    return dir + "/qml";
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
    std::vector<std::string> where = {" * Quillmate's reader is " + reader_path(run),
                                      " * What was installed is recorded in " +
                                          in_home(run, record_name)};
    if (!on_path(run.dir)) {
        std::string d = home_shown(run.dir);
        where.push_back(" * " + d + " is not on your PATH: start Quillmate with " +
                        (d == "/" ? "" : d) + "/qml, or add " + d + " to PATH");
    }
    if (!fe.where_after)
        for (const std::string &line : where)
            fe.note(line.c_str());
    fe.finish();
    say_left(left);
    report_line("Installation successful.");
    if (fe.where_after)
        for (const std::string &line : where)
            report_line(line.c_str());
    return exit_ok;
}

// The end of a run that failed: the message where the front end shows it
// and as the report line, after everything the run made is taken away.
static int end_run(const frontend &fe, install_run &run, int status) {
    drop_file(run.reader);
    drop_file(run.journal);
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
    run.archive.fd = -1;
    run.reader.dirfd = run.journal.dirfd = run.record.dirfd = -1;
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
    static const step steps[] = {check_home_owner, check_download, ask_destination, log_checks,
                                 prepare_home,     analyze,        unpack,          stage_reader,
                                 sync_members,     stage_records,  commit,          report};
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
    std::string folder, why = find_download(folder);
    archive_check c = {};
    c.fd = -1;
    if (why.empty()) {
        c = check_archive(reserved, copy_folder().c_str(), folder);
    } else {
        c.status = exit_unpacker;
        c.message = why;
    }
    if (!c.status) {
        member_sink none = {nullptr, [](void *, const member &) { return false; },
                            nullptr, nullptr,
                            nullptr, nullptr};
        c.message = decode_members(c, none);
        if (!c.message.empty())
            c.status = exit_unpacker;
    }
    if (!c.status) {
        for (const auto &line : check_lines(c))
            printf("%s\n", line.first.c_str());
        printf("%s: OK\n", archive_name);
    } else {
        printf("%s\n", c.message.c_str());
    }
    release_archive(c);
    return c.status;
}
