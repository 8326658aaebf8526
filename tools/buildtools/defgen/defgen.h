// defgen.h -- the configuration header generator as functions: config.h on
// standard output from -DNAME[=VALUE] arguments.
#pragma once

// One run of the generator.
struct defgen_state {
    int defs;   // define lines written, the include guard's not counted
    int status; // the exit status so far: 1 once an argument or SOURCE_DATE_EPOCH was refused
};

// How a SOURCE_DATE_EPOCH value reads (epoch_text).
enum { EPOCH_OK, EPOCH_NOT_NUMBER, EPOCH_OUT_OF_RANGE };

// Reads a SOURCE_DATE_EPOCH value, a decimal count of seconds, and writes
// that time in UTC as ctime does, without its line feed, into text (26
// bytes): EPOCH_OK, EPOCH_NOT_NUMBER or EPOCH_OUT_OF_RANGE (past 9999).
int epoch_text(const char *value, char *text);

// Writes the opening comment and the include guard.
void head();
// Writes the build machine and the build time as quoted strings.
void host_and_time(defgen_state *st);
// Writes the define line of one -DNAME[=VALUE] argument, or complains.
void do_arg(defgen_state *st, const char *arg);
// Closes the include guard and writes the count of defines.
void foot(const defgen_state *st);

// The whole tool on its command line: the exit status.
int defgen_main(int argc, char **argv);
