// sequence.cpp -- the installation sequence: its steps in their order, from
// the download's checks to the report, and the ends of a run, whether it
// put everything in place or failed; and install --check, the download's
// checks alone.
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "folders.h"
#include "guard.h"
#include "names.h"
#include "palette.h"
#include "run.h"
#include "shell.h"
#include "vars.h"
#include "version.h"

// The steps before the staging, in this file.
static int check_home_owner(const frontend &fe, install_run &run);
static int check_download(const frontend &fe, install_run &run);
static int ask_destination(const frontend &fe, install_run &run);
static int log_checks(const frontend &fe, install_run &run);
static int prepare_home(const frontend &fe, install_run &run);
static int analyze(const frontend &fe, install_run &run);
static int unpack(const frontend &fe, install_run &run);
static int report(const frontend &fe, install_run &run);

// The steps of the installation, in their order (the step convention is in
// run.h): everything that can fail for reasons outside the program comes
// before the first change, which commit makes.
static const step steps[] = {
    check_home_owner, // 1 check: HOME the user's own
    check_download,   //   the download where the user put it, before any question
    ask_destination,  //   the destination, asked or given
    log_checks,       //   what the checks found, in the log
    prepare_home,     // 2 prepare: ~/.quillmate, owners, locks, the record before
    analyze,          //   the colour and language files looked at
    unpack,           // 3 stage: the private folder filled and checked, the language
    stage_reader,     //   the new reader beside the old
    sync_members,     //   the files bound for ~/.quillmate made lasting
    stage_records,    //   the plan, the journal and the final record
    commit,           // 4 commit: the journal, the renames, the record
    report,           // 5 report: where things went, the last line
};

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
    " * No quillma.sha256.sig: only quillma.rar's own checks are made.";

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

std::string in_home(const install_run &run, const std::string &name) {
    return std::string(run.home) + "/" + name;
}

std::string dest_shown(const install_run &run) {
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

int fail(install_run &run, int status, const std::string &message) {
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
    if (int status = fe.destination(run.dest, run.dir))
        return status;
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
    run.archive = check_archive(reserved_members, copy_folder().c_str(), folder);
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
    int err = make_folders(run.home);
    if (!err && chmod(run.home, 0700) != 0)
        err = errno;
    if (err)
        return fail(run, exit_setup, std::string(cant) + ": " + strerror(err));
    return exit_ok;
}

// Refuses a ~/.quillmate, or a file in it, that belongs to another user.
static std::string check_owners(const install_run &run) {
    std::string why = foreign_owner(run.home, true, "install");
    for (const char *const *name = touched_names; *name && why.empty(); name++)
        why = foreign_owner(in_home(run, *name).c_str(), false, "install");
    return why;
}

// Takes the locks of ~/.quillmate and of the destination; empty, or why not.
static std::string take_locks(const install_run &run) {
    const char *where[] = {run.home, run.dir};
    for (const char *path : where) {
        if (path == run.dir && same_folder(run.home, run.dir))
            break;
        if (int err = lock_folder(path))
            return lock_refusal(*path ? path : "/", err);
    }
    return "";
}

int real_folder(const char *path, std::string &real) {
    char buf[PATH_MAX];
    if (!realpath(*path ? path : "/", buf))
        return errno;
    real = strcmp(buf, "/") == 0 ? "" : buf;
    return 0;
}

// The spelling of the record's paths, and the record of the installations
// before, read once under the locks; empty, or why the run can't go on.
static std::string read_before(install_run &run) {
    if (real_folder(run.home, run.real_home) != 0 || real_folder(run.dir, run.real_dir) != 0)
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
    std::string rest;
    return inside_home(dir, rest) ? "~" + rest : *dir ? dir : "/";
}

bool inside_home(const char *dir, std::string &rest) {
    const char *home = getenv("HOME");
    char real_dir[PATH_MAX], real_home[PATH_MAX];
    if (!home || !realpath(*dir ? dir : "/", real_dir) || !realpath(home, real_home) ||
        strcmp(real_home, "/") == 0)
        return false;
    size_t n = strlen(real_home);
    if (strncmp(real_dir, real_home, n) != 0 || (real_dir[n] != 0 && real_dir[n] != '/'))
        return false;
    rest = real_dir + n;
    return true;
}

// The absolute path of the reader in the destination, as the log names it.
static std::string reader_path(const install_run &run) {
    std::string dir = run.dir;
    if (dir.empty() || dir[0] != '/') {
        char cwd[PATH_MAX];
        dir = std::string(getcwd(cwd, sizeof cwd) ? cwd : "") + (dir.empty() ? "" : "/" + dir);
    }
    return dir + "/" + reader_name;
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
    run.colors = {colors_name,
                  colors_backup,
                  colors_lines,
                  " * colors.cfg file ok.",
                  " * colors.cfg file out of date, renaming to colors.bak",
                  false,
                  false};
    run.language = {language_name,
                    language_backup,
                    language_lines,
                    " * language.dat file ok.",
                    " * language.dat file out of date, renaming to language.bak",
                    false,
                    false};
    strcpy(run.dest, "/usr/local/bin");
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
        c = check_archive(reserved_members, copy_folder().c_str(), folder);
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
