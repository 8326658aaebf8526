// relay.cpp -- runs the installer on a pseudo-terminal of its own, copies
// what it draws to the terminal the relay runs in (a real terminal emulator
// that nobody types into) and types the keys of a whole installation; at the
// title screen and at the language question it tells a controller that the
// screen stands and waits for its word before going on, so that a picture
// can be taken. The controller talks through two FIFOs, one line a message.
//
// usage: qmrelay STATUS_FIFO CONTROL_FIFO INSTALL
// Status lines: "title WINDOWID", "language", "done STATUS", "failed STEP".
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "term.h"

using namespace qmtest;

namespace {

FILE *status_out, *control_in;
size_t relayed = 0;

// Writes all of a buffer to a descriptor.
bool write_all(int fd, const char *p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

// Copies what the program wrote since the last call to our terminal and
// waits, up to a deadline, until the emulator has read all of it.
void relay(const Term &t) {
    const std::string &out = t.output();
    write_all(1, out.data() + relayed, out.size() - relayed);
    relayed = out.size();
    auto start = std::chrono::steady_clock::now();
    int queued = 1;
    while (ioctl(1, TIOCOUTQ, &queued) == 0 && queued > 0 &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
        usleep(5000);
}

void tell(const std::string &line) {
    fprintf(status_out, "%s\n", line.c_str());
    fflush(status_out);
}

// Waits for the controller's word to go on.
bool await() {
    char line[64];
    return fgets(line, sizeof line, control_in) != nullptr;
}

[[noreturn]] void fail(Term &t, const char *step) {
    relay(t);
    tell(std::string("failed ") + step);
    exit(1);
}

// The locale variables the installer gets: ours.
std::vector<std::string> locale_env() {
    std::vector<std::string> env;
    for (const char *name : {"LANG", "LC_ALL", "LC_CTYPE"})
        if (const char *v = getenv(name))
            env.push_back(std::string(name) + "=" + v);
    if (env.empty())
        env.push_back("LANG=C");
    return env;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        fputs("usage: qmrelay STATUS_FIFO CONTROL_FIFO INSTALL\n", stderr);
        return 2;
    }
    status_out = fopen(argv[1], "w");
    control_in = fopen(argv[2], "r");
    if (!status_out || !control_in) {
        perror("qmrelay");
        return 2;
    }
    // The program's bytes go to the emulator untouched: no newline translation.
    struct termios tio;
    if (tcgetattr(1, &tio) == 0) {
        cfmakeraw(&tio);
        tcsetattr(1, TCSANOW, &tio);
    }
    TermOptions opt;
    opt.argv = {argv[3]};
    const char *term = getenv("TERM");
    opt.env = locale_env();
    opt.env.push_back(std::string("TERM=") + (term ? term : "xterm"));
    Term t(opt);

    if (!t.wait_text("Directory where to install Quillmate executable:", 20000) || !t.settle())
        fail(t, "title");
    relay(t);
    const char *window = getenv("WINDOWID");
    tell(std::string("title ") + (window ? window : ""));
    if (!await())
        return 1;

    // Replace "/usr/local/bin" by "~/bin", then start the unpacking.
    std::string keys;
    for (int i = 0; i < 14; i++)
        keys += "\x1b[3~";
    t.send(keys + "~/bin\r");
    if (!t.wait_text("Press any key to start unpacking files", 20000) || !t.settle())
        fail(t, "destination");
    relay(t);
    t.send(" ");
    if (!t.wait_text("Language file to use?", 60000) || !t.settle())
        fail(t, "language");
    relay(t);
    tell("language");
    if (!await())
        return 1;

    t.send("\r");
    if (!t.wait_exit(20000))
        fail(t, "end");
    relay(t);
    tell("done " + std::to_string(t.status()));
    return t.status();
}
