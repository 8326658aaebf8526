// stdout_test.cpp -- every program of the suite with a standard output that can't
// take what it writes: /dev/full, and a pipe whose reader is gone, with SIGPIPE
// left at its default (the program dies of it) and ignored (the write fails with
// EPIPE). A program that writes there says so on standard error and ends with 1.
// And the check those programs make, on an output that failed once and then
// took the rest.
#include "outcheck.h"
#include "proc.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace qmtest;

namespace {

enum class Sink { full, closed_pipe, closed_pipe_ignored };

const char *sink_name(Sink s) {
    switch (s) {
    case Sink::full:
        return "/dev/full";
    case Sink::closed_pipe:
        return "closed pipe, SIGPIPE default";
    default:
        return "closed pipe, SIGPIPE ignored";
    }
}

struct Outcome {
    int status = -1; // exit code, or 128 + signal
    std::string err;
};

// Runs argv with standard input from a file holding input, standard output
// into the sink and standard error into a file.
Outcome run_into(const std::vector<std::string> &argv_in, Sink sink, const std::string &input,
                 const TempDir &dir) {
    write_file(dir.file("stdin"), input);
    int in = open(dir.file("stdin").c_str(), O_RDONLY | O_CLOEXEC);
    int err = open(dir.file("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int out = -1;
    if (sink == Sink::full) {
        out = open("/dev/full", O_WRONLY | O_CLOEXEC);
    } else {
        int p[2];
        if (pipe2(p, O_CLOEXEC) == 0) {
            close(p[0]); // the reader is gone before the program starts
            out = p[1];
        }
    }
    Outcome o;
    if (in < 0 || err < 0 || out < 0) {
        ADD_FAILURE() << "could not set up the descriptors";
        return o;
    }
    std::vector<std::string> argv = argv_in;
    auto cargv = c_array(argv);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        signal(SIGPIPE, sink == Sink::closed_pipe_ignored ? SIG_IGN : SIG_DFL);
        execv(cargv[0], cargv.data());
        _exit(127);
    }
    close(in);
    close(out);
    close(err);
    int st = 0;
    waitpid(pid, &st, 0);
    o.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    o.err = read_file(dir.file("stderr"));
    check_sanitizer_report(o.err, argv_in[0]);
    return o;
}

std::string le32(uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; i++)
        s += char((v >> (8 * i)) & 0xff);
    return s;
}

// A raw disk of 1024 bytes with one primary partition of type 6 at sector 1.
std::string one_partition_disk() {
    std::string d(1024, '\0');
    d[446 + 4] = 6;
    d.replace(446 + 8, 4, le32(1));
    d[510] = char(0x55);
    d[511] = char(0xaa);
    return d;
}

// An ld86 object of 8 text bytes and no symbols.
std::string ld86_object() {
    std::string s;
    for (uint32_t w : {0x10000301u, 0x20u, 8u, 0u, 0u, 0u, 8u, 0u})
        s += le32(w);
    return s + "12345678";
}

struct Program {
    const char *name;
    std::vector<std::string> argv; // "@" + name stands for a scratch file of that name
    std::string input;             // standard input
    // What a failed write of standard output puts on standard error, before
    // the system's text for the error; empty for a program that writes
    // nothing there, whose outcome must not change.
    std::string message;
    int status_otherwise = 0; // the status of a program that writes nothing there
};

std::ostream &operator<<(std::ostream &o, const Program &p) {
    return o << p.name;
}

const Program programs[] = {
    {"blankvol", {BLANKVOL_PATH}, "", "WRITE ERROR: "},
    {"partlist", {PARTLIST_PATH, "@disk"}, "", "partlist: error writing output: "},
    {"partlist_hex", {PARTLIST_PATH, "-h", "@disk"}, "", "partlist: error writing output: "},
    {"aoutfix_filter", {AOUTFIX_PATH, "-E"}, "a!!!b\n", "aoutfix: error writing output: "},
    {"aoutfix_convert", {AOUTFIX_PATH, "@object"}, "", ""},
    {"defgen", {DEFGEN_PATH, "-DA=1"}, "", "defgen: error writing output: "},
    // Any run of vbload beyond its usage opens the memory device: only the
    // usage run is made here, and it writes to standard error alone.
    {"vbload_usage", {VBLOAD_PATH}, "", "", 1},
    {"mkrar", {MKRAR_PATH, "@out.rar", "@disk"}, "", ""},
    {"qml", {QML_PATH}, "", "qml: error writing output: "},
    {"qml_usage", {QML_PATH, "-h"}, "", "qml: error writing output: "},
};

// The program's command line, its scratch files made in dir.
std::vector<std::string> command_in(const Program &p, const TempDir &dir) {
    write_file(dir.file("disk"), one_partition_disk());
    write_file(dir.file("object"), ld86_object());
    std::vector<std::string> argv;
    for (const auto &a : p.argv)
        argv.push_back(a[0] == '@' ? dir.file(a.substr(1)) : a);
    return argv;
}

class StdoutUnwritable : public ::testing::TestWithParam<Program> {};

TEST_P(StdoutUnwritable, ReportedOnStandardErrorWithStatusOne) {
    const Program &p = GetParam();
    for (Sink sink : {Sink::full, Sink::closed_pipe, Sink::closed_pipe_ignored}) {
        SCOPED_TRACE(sink_name(sink));
        TempDir dir;
        std::vector<std::string> argv = command_in(p, dir);
        Outcome o = run_into(argv, sink, p.input, dir);
        if (p.message.empty()) {
            EXPECT_EQ(o.status, p.status_otherwise) << o.err;
            EXPECT_EQ(o.err.find("rror writing"), std::string::npos) << o.err;
            continue;
        }
        if (sink == Sink::closed_pipe) {
            // Dying of SIGPIPE is the conventional answer to a reader that went away.
            EXPECT_EQ(o.status, 128 + SIGPIPE) << o.err;
            continue;
        }
        int e = sink == Sink::full ? ENOSPC : EPIPE;
        EXPECT_EQ(o.status, 1) << o.err;
        EXPECT_NE(o.err.find(p.message), std::string::npos) << o.err;
        EXPECT_NE(o.err.find(strerror(e)), std::string::npos) << o.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, StdoutUnwritable, ::testing::ValuesIn(programs),
                         [](const auto &info) { return std::string(info.param.name); });

// The same programs write normally when standard output takes everything:
// the fixtures above are good ones, so a failure above is the sink's doing.
TEST(StdoutWritable, EveryProgramSucceedsOnAGoodOutput) {
    for (const Program &p : programs) {
        SCOPED_TRACE(p.name);
        TempDir dir;
        std::vector<std::string> argv = command_in(p, dir);
        ProcOptions opt;
        opt.input = p.input;
        auto r = run_process(argv, opt);
        EXPECT_EQ(r.status, p.message.empty() ? p.status_otherwise : 0) << r.err;
        EXPECT_EQ(r.out.empty(), p.message.empty()) << r.out;
    }
}

// What a program's check of its output gives: its status, standard error and
// the file its output went to at the end.
struct Checked {
    int status = -1;
    std::string err, out;
};

// Where standard output points: a file, or a disk that is full.
enum class Output { file, full };

// A child prints "first\n" onto the first output and flushes it, then
// "kept\n" onto the second, and ends with the check's answer as its status.
Checked check_output(Output first, Output second, const TempDir &dir) {
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        int err = open(dir.file("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(err, 2);
        auto point = [&](Output o) {
            int fd = o == Output::full
                         ? open("/dev/full", O_WRONLY)
                         : open(dir.file("out").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            dup2(fd, 1);
            close(fd);
        };
        point(first);
        fputs("first\n", stdout);
        fflush(stdout);
        point(second);
        fputs("kept\n", stdout);
        _exit(output_written("qmprog") ? 0 : 1);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    Checked c;
    c.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    c.err = read_file(dir.file("stderr"));
    c.out = exists(dir.file("out")) ? read_file(dir.file("out")) : "";
    return c;
}

// An output that failed once is reported even when the disk took the rest
// (its error then has no reason of its own, and reads as an I/O error); one
// that failed at the end says why; one that took everything passes quietly.
TEST(OutputCheck, AnOutputThatFailedOnceIsReportedThoughTheRestWasWritten) {
    struct Case {
        Output first, second;
        int status;
        std::string err, out;
    };
    const Case cases[] = {
        {Output::file, Output::file, 0, "", "first\nkept\n"},
        {Output::full, Output::file, 1,
         std::string("qmprog: error writing output: ") + strerror(EIO) + "\n", "kept\n"},
        {Output::file, Output::full, 1,
         std::string("qmprog: error writing output: ") + strerror(ENOSPC) + "\n", "first\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.err);
        TempDir dir;
        Checked r = check_output(c.first, c.second, dir);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, c.out);
    }
}

} // namespace
