// kit.cpp -- the fuzz targets' shared helpers: caught exits, streams over
// memory, the capture of the standard streams, the scratch file and the
// report of a broken rule.
#include "kit.h"

#include <cerrno>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace fuzzkit {

namespace {

// The signal mask goes back too: a tool may block signals before it exits.
sigjmp_buf exit_jump;
// True only while call_catching_exit runs fn. There is one flag and one jump buffer, so these
// calls must not nest: the inner one would disarm the outer.
bool exit_armed = false;
int exit_status = 0;

struct Reader {
    const uint8_t *data;
    size_t n, pos;
};

// Returns 0 once pos reaches n, which stdio takes as end of file. With 10 bytes, pos 8 and size
// 4096, k is 2, and the next call gives 0.
ssize_t reader_read(void *cookie, char *buf, size_t size) {
    Reader *r = static_cast<Reader *>(cookie);
    size_t k = r->n - r->pos < size ? r->n - r->pos : size;
    memcpy(buf, r->data + r->pos, k);
    r->pos += k;
    return ssize_t(k);
}

int reader_close(void *cookie) {
    delete static_cast<Reader *>(cookie);
    return 0;
}

// A write is kept whole or refused whole: with cap 10 and 8 bytes held, 3 more are refused but 2
// still fit. A cookie writer reports an error by returning 0, not -1.
ssize_t sink_write(void *cookie, const char *buf, size_t size) {
    Sink *s = static_cast<Sink *>(cookie);
    if (s->bytes.size() + size > s->cap) {
        s->refused = true;
        errno = ENOSPC;
        return 0;
    }
    s->bytes.append(buf, size);
    return ssize_t(size);
}

std::string scratch_path;

void remove_scratch() {
    if (!scratch_path.empty())
        unlink(scratch_path.c_str());
}

} // namespace

// The jump out of fn runs no destructors in the frames it leaves, so results that must survive
// belong in objects reached through arg.
Ended call_catching_exit(int (*fn)(void *), void *arg) {
    Ended e;
    exit_armed = true;
    if (sigsetjmp(exit_jump, 1) == 0) {
        e.status = fn(arg);
    } else {
        e.status = exit_status;
        e.exited = true;
    }
    exit_armed = false;
    return e;
}

// The bytes are not copied and must outlive the stream; fclose frees the Reader.
FILE *read_stream(const uint8_t *data, size_t n) {
    cookie_io_functions_t io = {reader_read, nullptr, nullptr, reader_close};
    return fopencookie(new Reader{data, n, 0}, "r", io);
}

// With no close function the sink stays the caller's. Buffered bytes reach it only at a flush or
// close.
FILE *write_stream(Sink *sink) {
    cookie_io_functions_t io = {nullptr, sink_write, nullptr, nullptr};
    return fopencookie(sink, "w", io);
}

Capture::Capture(size_t out_cap, size_t err_cap)
    : out(out_cap), err(err_cap), out_stream_(write_stream(&out)), err_stream_(write_stream(&err)),
      saved_out_(stdout), saved_err_(stderr), on_(true) {
    if (!out_stream_ || !err_stream_)
        broken("the capture's streams can be made");
    stdout = out_stream_;
    stderr = err_stream_;
}

Capture::~Capture() {
    stop();
}

void Capture::stop() {
    if (!on_)
        return;
    // Cleared first so that the destructor after an explicit stop() does not close the streams
    // twice.
    on_ = false;
    fflush(out_stream_);
    fflush(err_stream_);
    stdout = saved_out_;
    stderr = saved_err_;
    fclose(out_stream_);
    fclose(err_stream_);
}

std::string scratch_dir() {
    // A memory file system when there is one: the targets write it every run.
    const char *tmp = getenv("TMPDIR");
    if (!tmp || !*tmp)
        tmp = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return tmp;
}

const char *scratch_file() {
    if (scratch_path.empty()) {
        std::string t = scratch_dir() + "/qmfuzz.XXXXXX";
        // mkstemp writes the chosen name over the X's in t, so t is the real path from here on.
        int fd = mkstemp(t.data());
        if (fd < 0)
            broken("a scratch file can be made", t);
        close(fd);
        scratch_path = t;
        atexit(remove_scratch);
    }
    return scratch_path.c_str();
}

void write_scratch(const uint8_t *data, size_t n) {
    int fd = open(scratch_file(), O_WRONLY | O_TRUNC);
    // A short write counts as a failure too.
    if (fd < 0 || write(fd, data, n) != ssize_t(n))
        broken("the scratch file can be written", scratch_path);
    close(fd);
}

std::string read_scratch() {
    return read_whole(scratch_file());
}

std::string read_whole(const char *path) {
    std::string s;
    int fd = open(path, O_RDONLY);
    char buf[4096];
    ssize_t k;
    // A read error ends the loop like end of file, keeping what was read so far.
    while (fd >= 0 && (k = read(fd, buf, sizeof buf)) > 0)
        s.append(buf, size_t(k));
    if (fd >= 0)
        close(fd);
    return s;
}

void broken(const char *rule, const std::string &details) {
    fprintf(stderr, "\n*** rule broken: %s\n%s\n", rule, details.c_str());
    fflush(stderr);
    abort();
}

// max counts input bytes, not printed characters: byte 7 counts once but prints as the four
// characters \x07.
std::string shown(const std::string &bytes, size_t max) {
    std::string s;
    for (size_t i = 0; i < bytes.size() && i < max; i++) {
        unsigned char c = (unsigned char)bytes[i];
        char buf[8];
        if (c == '\n')
            s += "\\n";
        else if (c == '\\')
            s += "\\\\";
        else if (c < 32 || c >= 127) {
            snprintf(buf, sizeof buf, "\\x%02x", c);
            s += buf;
        } else
            s += char(c);
    }
    if (bytes.size() > max)
        s += "... (" + std::to_string(bytes.size()) + " bytes)";
    return s;
}

} // namespace fuzzkit

void fuzz_exit(int status) {
    if (!fuzzkit::exit_armed)
        _exit(status);
    // The status travels in a variable because siglongjmp cannot deliver 0: sigsetjmp would return
    // 1 instead.
    fuzzkit::exit_status = status;
    siglongjmp(fuzzkit::exit_jump, 1);
}
