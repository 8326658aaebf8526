// batch.cpp -- the installer's command line: the batch run, which installs
// with no screen and no keys and logs to standard output, help and version.
#include <cstdio>
#include <cstring>
#include <getopt.h>

#include "install.h"
#include "screen.h"

// The command line forms, one a line, as the manual page gives them.
static const char usage_text[] =
    "usage: install\n"
    "       install --batch [--dest=DIR] [--language=english|finnish]\n"
    "       install --help\n"
    "       install --version\n";

// The options of the batch run.
static const char *batch_dest = "/usr/local/bin";
static int batch_language; // 0 English, 1 Finnish

// Takes the destination from the command line; a batch run can't ask again,
// so a destination that can't be used ends it.
static bool batch_destination(char *dest, char *dir) {
    int why = dest_too_long;
    if (strlen(batch_dest) < destsize) {
        strcpy(dest, batch_dest);
        why = usable_destination(dest, dir);
        if (why == dest_ok)
            return true;
    }
    fprintf(stderr, "install: could not create directory %s%s\n", batch_dest,
            why == dest_too_long ? ": path longer than 251 characters" : "");
    static_assert(pathmax == 251, "the message names the limit");
    return false;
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
    .hand_over = batch_nothing,
    .take_back = batch_nothing,
    .packer_failed = batch_packer_failed,
    .note = batch_note,
    .language = batch_language_choice,
    .finish = batch_nothing,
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

// The usage on standard error, for a command line that can't be run.
static int usage_error() {
    fputs(usage_text, stderr);
    return exit_setup;
}

int batch_command(int argc, char **argv) {
    enum { opt_batch = 1, opt_dest, opt_language, opt_help, opt_version };
    static const option options[] = {{"batch", no_argument, nullptr, opt_batch},
                                     {"dest", required_argument, nullptr, opt_dest},
                                     {"language", required_argument, nullptr, opt_language},
                                     {"help", no_argument, nullptr, opt_help},
                                     {"version", no_argument, nullptr, opt_version},
                                     {nullptr, 0, nullptr, 0}};
    bool batch = false, batch_options = false;
    int c;
    while ((c = getopt_long(argc, argv, "", options, nullptr)) != -1) {
        switch (c) {
        case opt_batch:
            batch = true;
            break;
        case opt_dest:
            // An empty one is most likely a script's unset variable, not the root.
            if (!*optarg) {
                fputs("install: --dest needs a directory\n", stderr);
                return usage_error();
            }
            batch_dest = optarg;
            batch_options = true;
            break;
        case opt_language:
            if (!set_language(optarg)) {
                fprintf(stderr, "install: unknown language '%s'\n", optarg);
                return usage_error();
            }
            batch_options = true;
            break;
        case opt_help:
            fputs(usage_text, stdout);
            return exit_ok;
        case opt_version:
            printf("%s\n", version_text);
            return exit_ok;
        default:
            return usage_error();
        }
    }
    if (optind < argc) {
        fprintf(stderr, "install: unexpected argument '%s'\n", argv[optind]);
        return usage_error();
    }
    if (!batch) {
        if (batch_options)
            fputs("install: --dest and --language need --batch\n", stderr);
        return usage_error();
    }
    // With no screen to give back, a signal still removes what the
    // installation was making.
    catch_ending_signals();
    return install_sequence(batch_frontend);
}
