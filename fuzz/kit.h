// kit.h -- what the fuzz targets share: a tool's exit() caught and turned
// into a status, streams over the fuzz bytes and into bounded strings, the
// capture of standard output and standard error, a scratch file, and the
// report of a broken rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace fuzzkit {

// How a call ended: it returned, or it was ended by fuzz_exit().
struct Ended {
    int status = 0;
    bool exited = false;
};

// Calls fn(arg); a fuzz_exit() inside it comes back here as its status.
Ended call_catching_exit(int (*fn)(void *), void *arg);

// Bytes written to a stream from write_stream(); a write that would take
// them past cap fails as a full disk does, and nothing of it is kept.
struct Sink {
    explicit Sink(size_t c) : cap(c) {}
    size_t cap;
    std::string bytes;
    bool refused = false;
};

// A stream that reads the n bytes at data.
FILE *read_stream(const uint8_t *data, size_t n);
// A stream that writes into the sink.
FILE *write_stream(Sink *sink);

// Standard output and standard error, while a Capture is on, are streams into
// its sinks: what the code under test prints there is caught, up to the caps.
// stop(), or the end of the Capture, pushes the streams out and puts the
// process's own back.
class Capture {
  public:
    Capture(size_t out_cap, size_t err_cap);
    ~Capture();
    Capture(const Capture &) = delete;
    Capture &operator=(const Capture &) = delete;
    void stop();

    Sink out, err;

  private:
    FILE *out_stream_, *err_stream_, *saved_out_, *saved_err_;
    bool on_;
};

// The scratch directory: TMPDIR, else /dev/shm where it can be written, else /tmp.
std::string scratch_dir();
// A file of the process's own in the scratch directory, removed at exit.
const char *scratch_file();
void write_scratch(const uint8_t *data, size_t n);
std::string read_scratch();
// What the file at path holds; empty when it can't be read.
std::string read_whole(const char *path);

// Stops the run on a broken rule: the rule and the details go to standard
// error and the process aborts, which the fuzzer records as a crash.
[[noreturn]] void broken(const char *rule, const std::string &details = "");

// Printable form of bytes for the details of a report.
std::string shown(const std::string &bytes, size_t max = 400);

} // namespace fuzzkit

// Ends the call that call_catching_exit made, with this status: the targets
// give it to the hooks where the program itself would end.
[[noreturn]] void fuzz_exit(int status);
