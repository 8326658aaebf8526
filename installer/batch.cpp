// batch.cpp -- the installer's command line: the batch run, which installs
// with no screen and no keys and logs to standard output, help and version.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <getopt.h>
#include <string>
#include <unistd.h>

#include "files.h"
#include "destination.h"
#include "install.h"
#include "outcheck.h"
#include "uninstall.h"
#include "screen.h"

// The command line forms, one a line, as the manual page gives them.
static const char usage_text[] =
    "usage: install\n"
    "       install --batch [--dest=DIR] [--language=english|finnish]\n"
    "       install --check\n"
    "       install --verify\n"
    "       install --uninstall [--dest=DIR] [--purge]\n"
    "       install --help\n"
    "       install --version\n";

// The options of the batch run.
static const char *batch_dest = "/usr/local/bin";
static int batch_language; // 0 English, 1 Finnish

// Takes the destination from the command line; a batch run can't ask again,
// so a destination that can't be used ends it.
static int batch_destination(char *dest, char *dir) {
    const dest_refusal *why = refused(dest_too_long);
    if (strlen(batch_dest) < destsize) {
        strcpy(dest, batch_dest);
        why = usable_destination(dest, dir);
        if (!why)
            return exit_ok;
    }
    fprintf(stderr, "%s\n", destination_message(*why, batch_dest, errno).c_str());
    return exit_setup;
}

// Prints one log line as plain text; the line is out before anything else runs.
static void batch_log(const char *text, int) {
    printf("%s\n", text);
    fflush(stdout);
}

// A line for the batch log alone.
static void batch_note(const char *text) {
    batch_log(text, 0);
}

// The line that waits for a key is left out: no one is there to press one.
static void batch_ready(const char *) {}

// A step with nothing to show: no screen to save, restore or clear.
static void batch_nothing() {}

// The line above unrar's own output says what runs.
static void batch_hand_over(const char *command) {
    printf("Running: %s\n", command);
    fflush(stdout);
}

// The progress of the installer's own unpacking, on standard error when
// that is a terminal, redrawn in place.
static void batch_progress(long long done, long long total) {
    static progress_pace pace = {-1, 0, false};
    if (!isatty(2))
        return;
    int share = progress_due(pace, done, total, now_ms());
    if (share >= 0)
        fprintf(stderr, "\r * Unpacking: %d %%%s", share, pace.finished ? "\n" : "");
}

// The failure of the archive or the unpacker is the run's last line, which
// the sequence prints.
static void batch_packer_failed(const char *) {}

// The language file named on the command line.
static int batch_language_choice() {
    return batch_language;
}

static const frontend batch_frontend = {
    .destination = batch_destination,
    .log = batch_log,
    .ready = batch_ready,
    .pause = batch_nothing,
    .hand_over = batch_hand_over,
    .take_back = batch_nothing,
    .progress = batch_progress,
    .packer_failed = batch_packer_failed,
    .note = batch_note,
    .language = batch_language_choice,
    .finish = batch_nothing,
    .where_after = false,
};

// Sets the batch language from its name; false for a name not known.
static bool set_language(const char *name) {
    if (strcmp(name, "english") == 0)
        batch_language = 0;
    else if (strcmp(name, "finnish") == 0)
        batch_language = 1;
    else
        return false;
    return true;
}

// The usage on standard error, after what is wrong when there is a line to
// say, for a command line that can't be run.
static int usage_error(const std::string &why = "") {
    if (!why.empty())
        fprintf(stderr, "%s\n", why.c_str());
    fputs(usage_text, stderr);
    return exit_setup;
}

// The commands of the command line, one a run.
enum command { cmd_none, cmd_batch, cmd_check, cmd_verify, cmd_uninstall };

// The option that names each command, for the messages.
static const char *const command_option[] = {"", "--batch", "--check", "--verify", "--uninstall"};

// Takes a command from the command line; empty, or why two can't go together.
static std::string take_command(command &cmd, command given) {
    if (cmd != cmd_none && cmd != given)
        return std::string("install: ") + command_option[given] + " can't be combined with " +
               command_option[cmd];
    cmd = given;
    return "";
}

// The options that go with a command: empty, or which doesn't.
static std::string options_fit(command cmd, bool dest, bool language) {
    const char *extra = language && cmd != cmd_batch                       ? "--language"
                        : dest && cmd != cmd_batch && cmd != cmd_uninstall ? "--dest"
                                                                           : nullptr;
    return extra
               ? std::string("install: ") + extra + " can't be combined with " + command_option[cmd]
               : "";
}

// install --uninstall: the destination, when given, is named as for an
// installation ('~', '~user', one trailing '/').
static int uninstall(const char *dest, bool purge) {
    if (!dest)
        return uninstall_command(nullptr, purge);
    std::string given = dest;
    if (given.size() > 1 && given.back() == '/')
        given.pop_back();
    char dir[PATHBUF];
    if (int err = expand_destination(given.c_str(), dir)) {
        fprintf(stderr, "install: no such directory %s%s\n", dest,
                err == ENAMETOOLONG ? ": its path is too long" : "");
        return exit_setup;
    }
    return uninstall_command(dir, purge);
}

// A command that only reads: a report that could not be written fails it.
static int read_only(int status) {
    return output_written("install") ? status : exit_setup;
}

int batch_command(int argc, char **argv) {
    enum {
        opt_batch = 1,
        opt_dest,
        opt_language,
        opt_help,
        opt_version,
        opt_check,
        opt_verify,
        opt_uninstall,
        opt_purge
    };
    static const option options[] = {{"batch", no_argument, nullptr, opt_batch},
                                     {"dest", required_argument, nullptr, opt_dest},
                                     {"language", required_argument, nullptr, opt_language},
                                     {"help", no_argument, nullptr, opt_help},
                                     {"version", no_argument, nullptr, opt_version},
                                     {"check", no_argument, nullptr, opt_check},
                                     {"verify", no_argument, nullptr, opt_verify},
                                     {"uninstall", no_argument, nullptr, opt_uninstall},
                                     {"purge", no_argument, nullptr, opt_purge},
                                     {nullptr, 0, nullptr, 0}};
    command cmd = cmd_none;
    bool dest = false, language = false, purge = false;
    int c;
    while ((c = getopt_long(argc, argv, "", options, nullptr)) != -1) {
        switch (c) {
        case opt_batch:
        case opt_check:
        case opt_verify:
        case opt_uninstall:
            if (std::string why = take_command(cmd, command(c == opt_batch    ? cmd_batch
                                                            : c == opt_check  ? cmd_check
                                                            : c == opt_verify ? cmd_verify
                                                                              : cmd_uninstall));
                !why.empty())
                return usage_error(why);
            break;
        case opt_dest:
            // An empty one is most likely a script's unset variable, not the root.
            if (!*optarg) {
                return usage_error("install: --dest needs a directory");
            }
            batch_dest = optarg;
            dest = true;
            break;
        case opt_language:
            if (!set_language(optarg)) {
                return usage_error(std::string("install: unknown language '") + optarg + "'");
            }
            language = true;
            break;
        case opt_purge:
            purge = true;
            break;
        case opt_help:
            fputs(usage_text, stdout);
            return read_only(exit_ok);
        case opt_version:
            printf("%s\n", version_text);
            return read_only(exit_ok);
        default:
            return usage_error();
        }
    }
    if (optind < argc) {
        return usage_error(std::string("install: unexpected argument '") + argv[optind] + "'");
    }
    if (purge && cmd != cmd_uninstall) {
        return usage_error("install: --purge needs --uninstall");
    }
    if (cmd == cmd_none)
        return usage_error(dest || language ? "install: --dest and --language need --batch" : "");
    if (std::string why = options_fit(cmd, dest, language); !why.empty())
        return usage_error(why);
    // With no screen to give back, a signal still removes what the
    // installation was making.
    catch_ending_signals();
    switch (cmd) {
    case cmd_check:
        return read_only(check_command());
    case cmd_verify:
        return read_only(verify_command());
    case cmd_uninstall: {
        int status = uninstall(dest ? batch_dest : nullptr, purge);
        output_written("install");
        return status;
    }
    default:
        return install_sequence(batch_frontend);
    }
}
