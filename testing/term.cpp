// term.cpp -- the pseudo-terminal harness: forkpty, libvterm, and waits that
// end on conditions with deadlines.
#include "term.h"

#include "proc.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern "C" {
#include <vterm.h>
}

namespace qmtest {

namespace {

using clock_type = std::chrono::steady_clock;

long long ms_since(clock_type::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - t).count();
}

void vterm_reply(const char *s, size_t len, void *user) {
    int fd = *static_cast<int *>(user);
    while (len > 0) {
        ssize_t w = write(fd, s, len);
        if (w <= 0)
            return;
        s += w;
        len -= size_t(w);
    }
}

// How a blocked program waits, from the system call it sits in: 1 in poll or
// select (which the key reader ends after a time), 2 in a read of its
// standard input (which has no time limit), 0 anything else. The calls are
// named, not numbered: their numbers differ between architectures, and some
// (poll, select) exist only on some.
int wait_kind(long nr, unsigned long arg0) {
    if (nr == SYS_ppoll || nr == SYS_pselect6)
        return 1;
#ifdef SYS_poll
    if (nr == SYS_poll)
        return 1;
#endif
#ifdef SYS_select
    if (nr == SYS_select)
        return 1;
#endif
#ifdef SYS__newselect
    if (nr == SYS__newselect)
        return 1;
#endif
#ifdef SYS_ppoll_time64
    if (nr == SYS_ppoll_time64)
        return 1;
#endif
#ifdef SYS_pselect6_time64
    if (nr == SYS_pselect6_time64)
        return 1;
#endif
    if (nr == SYS_read && arg0 == 0)
        return 2;
    return 0;
}

// True when the process sleeps interruptibly (state S), as a wait for input
// does; a sleep inside the same system call for anything else (a page
// fault, a lock, the terminal's buffer hand-over) is uninterruptible (D).
bool sleeps_interruptibly(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(f, stat);
    size_t end = stat.rfind(')');
    return end != std::string::npos && stat.compare(end, 3, ") S") == 0;
}

// The number of times the process has gone to sleep, from /proc; -1 when
// it can't be read.
long sleeps_of(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            return std::stol(line.substr(24));
    return -1;
}

int color_index(const VTermColor &c, bool fg) {
    if (fg ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c))
        return -1;
    if (VTERM_COLOR_IS_INDEXED(&c))
        return c.indexed.idx;
    return -2;
}

} // namespace

std::string utf8(uint32_t cp) {
    std::string s;
    if (cp < 0x80) {
        s += char(cp);
    } else if (cp < 0x800) {
        s += char(0xC0 | (cp >> 6));
        s += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += char(0xE0 | (cp >> 12));
        s += char(0x80 | ((cp >> 6) & 0x3F));
        s += char(0x80 | (cp & 0x3F));
    } else {
        s += char(0xF0 | (cp >> 18));
        s += char(0x80 | ((cp >> 12) & 0x3F));
        s += char(0x80 | ((cp >> 6) & 0x3F));
        s += char(0x80 | (cp & 0x3F));
    }
    return s;
}

int curses_color(int pc) {
    static const int map[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    return map[pc & 7];
}

std::string cell_differs(const TermCell &c, uint32_t ch, unsigned char attr) {
    std::string d;
    char buf[160];
    int fg = curses_color(attr & 7), bg = curses_color((attr >> 4) & 7);
    bool bold = attr & 0x08, blink = attr & 0x80;
    // A terminal may draw blanks by erasing: only their background counts.
    bool blank = ch == ' ' && c.ch == ' ';
    if (c.ch != ch || c.bg != bg ||
        (!blank && (c.fg != fg || c.bold != bold || c.blink != blink))) {
        snprintf(buf, sizeof buf,
                 "shows U+%04X fg %d bg %d bold %d blink %d, wanted U+%04X fg %d bg %d bold %d "
                 "blink %d",
                 c.ch, c.fg, c.bg, c.bold, c.blink, ch, fg, bg, bold, blink);
        d = buf;
    }
    return d;
}

Term::Term(const TermOptions &opt) : rows_(opt.rows), cols_(opt.cols) {
    // The program sizes itself from the terminal, and runs under TERM=xterm
    // unless the test says otherwise.
    std::vector<std::string> unset = opt.unset, set = opt.env;
    unset.insert(unset.end(), {"LINES", "COLUMNS"});
    bool term_named = false;
    for (const auto &kv : set)
        term_named = term_named || kv.rfind("TERM=", 0) == 0;
    for (const auto &u : unset)
        term_named = term_named || u == "TERM";
    if (!term_named)
        set.insert(set.begin(), "TERM=xterm");
    // The character set comes from the locale: the C locale (bytes as they
    // are) unless the test names one; the variables it leaves alone go, so
    // that the test's own environment does not choose for it.
    for (const char *name : {"LANG", "LC_ALL", "LC_CTYPE"}) {
        bool named = false;
        for (const auto &kv : set)
            named = named || kv.rfind(std::string(name) + "=", 0) == 0;
        for (const auto &u : unset)
            named = named || u == name;
        if (!named && strcmp(name, "LANG") == 0)
            set.push_back("LANG=C");
        else if (!named)
            unset.push_back(name);
    }
    std::vector<std::string> env = child_env(set, unset);
    std::vector<std::string> argv = opt.argv;
    auto cargv = c_array(argv);
    auto cenv = c_array(env);

    struct winsize ws = {};
    ws.ws_row = (unsigned short)rows_;
    ws.ws_col = (unsigned short)cols_;
    pid_ = forkpty(&master_, nullptr, nullptr, &ws);
    if (pid_ < 0)
        throw std::runtime_error("forkpty failed");
    if (pid_ == 0) {
        if (!opt.cwd.empty() && chdir(opt.cwd.c_str()) != 0)
            _exit(126);
        signal(SIGPIPE, SIG_DFL);
        execvpe(cargv[0], cargv.data(), cenv.data());
        _exit(127);
    }
    fcntl(master_, F_SETFL, O_NONBLOCK);
    // Our own handle on the terminal side shows how much input is still queued.
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    pidfd_ = int(syscall(SYS_pidfd_open, pid_, 0));
    vt_ = vterm_new(rows_, cols_);
    vterm_set_utf8(vt_, 1);
    vterm_output_set_callback(vt_, vterm_reply, &master_);
    scr_ = vterm_obtain_screen(vt_);
    vterm_screen_enable_altscreen(scr_, 1);
    vterm_screen_reset(scr_, 1);
}

Term::~Term() {
    if (!exited_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        reap(true);
    }
    drain();
    check_sanitizer_report(out_, "the program in the terminal");
    if (pidfd_ >= 0)
        close(pidfd_);
    if (slave_ >= 0)
        close(slave_);
    if (master_ >= 0)
        close(master_);
    if (vt_)
        vterm_free(vt_);
}

void Term::reap(bool block) {
    if (exited_ || pid_ <= 0)
        return;
    int st = 0;
    pid_t r = waitpid(pid_, &st, block ? 0 : WNOHANG);
    if (r == pid_) {
        exited_ = true;
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        end_signal_ = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
    }
}

// Reads what the program wrote, waiting at most timeout_ms for the first
// byte (or for the program's end). True when something came.
bool Term::pump(int timeout_ms) {
    pollfd p[2];
    int n = 0;
    if (master_ >= 0)
        p[n++] = {master_, POLLIN, 0};
    if (pidfd_ >= 0 && !exited_)
        p[n++] = {pidfd_, POLLIN, 0};
    if (n > 0)
        poll(p, nfds_t(n), timeout_ms);
    else
        usleep(useconds_t(timeout_ms) * 1000);
    return drain();
}

// Reads everything the program has written so far. The terminal hands the
// program's bytes on through a kernel work queue, so a poll can still see
// nothing while they are on their way; a read that finds nothing waits for
// that hand-over first, so reading until it finds nothing gets them all.
// True when something came.
bool Term::drain() {
    if (master_ < 0)
        return false;
    bool got = false;
    char buf[8192];
    for (;;) {
        ssize_t n = read(master_, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got = true;
        out_.append(buf, size_t(n));
        feed(buf, size_t(n));
    }
    if (got) {
        size_t on = out_.rfind("\x1b[?1049h"), off = out_.rfind("\x1b[?1049l");
        altscreen_ = on != std::string::npos && (off == std::string::npos || off < on);
    }
    return got;
}

// Passes the program's output to the emulator. libvterm 0.1.4 leaves the
// cursor one cell too far when a repeat (CSI n b) ends in the last column,
// so the harness expands repeats into the characters themselves.
void Term::feed(const char *buf, size_t n) {
    std::string pass;
    for (size_t i = 0; i < n; i++) {
        unsigned char c = (unsigned char)buf[i];
        switch (esc_state_) {
        case 0:
            if (c == 0x1b) {
                esc_state_ = 1;
                seq_.assign(1, char(c));
                continue;
            }
            if (c >= 0xC0)
                last_char_.assign(1, char(c));
            else if (c >= 0x80)
                last_char_ += char(c);
            else if (c >= 0x20 && c != 0x7f)
                last_char_.assign(1, char(c));
            pass += char(c);
            continue;
        case 1: // after ESC
            seq_ += char(c);
            if (c == '[') {
                esc_state_ = 2;
            } else if (c == ']') {
                esc_state_ = 3;
            } else if (c < 0x20 || c > 0x2f) {
                pass += seq_;
                esc_state_ = 0;
            }
            continue;
        case 2: // control sequence
            seq_ += char(c);
            if (c >= 0x40 && c <= 0x7e) {
                std::string params = seq_.substr(2, seq_.size() - 3);
                bool plain = params.find_first_not_of("0123456789") == std::string::npos;
                if (c == 'b' && plain) {
                    int count = params.empty() ? 1 : std::stoi(params);
                    for (int k = 0; k < count; k++)
                        pass += last_char_;
                } else {
                    pass += seq_;
                }
                esc_state_ = 0;
            }
            continue;
        default: // operating system command, up to BEL or ESC backslash
            seq_ += char(c);
            if (c == 0x07 || (c == '\\' && seq_.size() >= 2 && seq_[seq_.size() - 2] == 0x1b)) {
                pass += seq_;
                esc_state_ = 0;
            } else if (seq_ == "\x1b]R" || (seq_.rfind("\x1b]P", 0) == 0 && seq_.size() == 10)) {
                // The Linux console's palette reset and palette entry have no
                // terminator; the emulator has no palette to change.
                esc_state_ = 0;
            }
            continue;
        }
    }
    vterm_input_write(vt_, pass.data(), pass.size());
}

void Term::send(const std::string &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t w = write(master_, bytes.data() + done, bytes.size() - done);
        if (w < 0 && errno == EAGAIN) {
            pump(10);
            continue;
        }
        if (w <= 0)
            throw std::runtime_error("write to the pseudo-terminal failed");
        done += size_t(w);
    }
    sent_ += bytes.size();
    // Like output, input is handed on through a work queue; a poll on the
    // terminal side waits for that, so the bytes are queued when we return.
    pollfd p = {slave_, POLLIN, 0};
    if (slave_ >= 0)
        poll(&p, 1, 0);
}

void Term::send_pieces(const std::vector<std::string> &pieces) {
    for (const auto &piece : pieces) {
        if (piece != GAP)
            send(piece);
        else if (!wait_gap(15000))
            ADD_FAILURE() << "the program never waited out a gap in its input";
    }
}

void Term::pause(int ms) {
    auto start = clock_type::now();
    while (ms_since(start) < ms)
        pump(int(ms - ms_since(start)) > 0 ? int(ms - ms_since(start)) : 0);
}

// How the program waits for input right now (see wait_kind; 0 when it is
// running or blocked on anything else). The kernel shows the system call only
// of a sleeping process, and the sleep must be the wait itself, not another
// one inside the call. With switches, also the number of times it has gone
// to sleep: the same before and after the look, so it is this one sleep.
int Term::child_waiting(long *switches) const {
    long before = sleeps_of(pid_);
    std::ifstream f("/proc/" + std::to_string(pid_) + "/syscall");
    std::string nr, arg0;
    if (!(f >> nr >> arg0) || nr.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    int kind = wait_kind(std::stol(nr), std::stoul(arg0, nullptr, 16));
    if (kind == 0 || !sleeps_interruptibly(pid_) || sleeps_of(pid_) != before)
        return 0;
    if (switches)
        *switches = before;
    return kind;
}

// True when the program has read every byte sent: nothing is left in its
// input queue, nor on the way there (the poll waits for the hand-over).
bool Term::input_read() {
    if (slave_ < 0)
        return true;
    pollfd p = {slave_, POLLIN, 0};
    poll(&p, 1, 0);
    int queued = 0;
    return ioctl(slave_, FIONREAD, &queued) == 0 && queued == 0;
}

bool Term::settle(int deadline_ms) {
    auto start = clock_type::now();
    for (;;) {
        reap(false);
        if (exited_) {
            drain();
            return false;
        }
        // In this order: a wait seen after all input was read comes after the
        // program dealt with it, and what it wrote before that wait is in the
        // terminal's buffers, which drain() empties.
        if (input_read() && child_waiting(nullptr) && !drain())
            return true;
        if (ms_since(start) >= deadline_ms)
            return false;
        pump(2);
    }
}

// The gap of send_pieces: the program has read all input and waits for more,
// and then that wait ends (the program wakes without input and waits again).
bool Term::wait_gap(int deadline_ms) {
    auto start = clock_type::now();
    long first = -1;
    for (;;) {
        reap(false);
        if (exited_) {
            drain();
            return true;
        }
        long n = 0;
        int kind = input_read() ? child_waiting(&n) : 0;
        // A read of its own input has no time limit to run out.
        if (kind == 2 || (kind == 1 && first >= 0 && n > first))
            return true;
        if (kind == 1 && first < 0)
            first = n;
        if (ms_since(start) >= deadline_ms)
            return false;
        pump(2);
    }
}

bool Term::wait_quiet(int quiet_ms, int deadline_ms) {
    auto start = clock_type::now();
    auto quiet_since = clock_type::now();
    while (ms_since(start) < deadline_ms) {
        if (pump(10))
            quiet_since = clock_type::now();
        if (ms_since(quiet_since) >= quiet_ms)
            return true;
    }
    return false;
}

bool Term::wait_shown(const std::string &text, int deadline_ms) {
    auto start = clock_type::now();
    bool fresh = true; // the screen may have changed since the last look
    for (;;) {
        if (fresh && screen().find(text) != std::string::npos)
            return true;
        reap(false);
        if (exited_) {
            drain();
            return screen().find(text) != std::string::npos;
        }
        if (ms_since(start) >= deadline_ms)
            return false;
        fresh = pump(10);
    }
}

bool Term::wait_text(const std::string &text, int deadline_ms) {
    if (!wait_shown(text, deadline_ms))
        return false;
    // The rest of the drawing: until the program waits for input again.
    return settle(deadline_ms) || exited_;
}

void Term::hangup() {
    if (slave_ >= 0)
        close(slave_);
    if (master_ >= 0)
        close(master_);
    slave_ = master_ = -1;
}

void Term::resize(int rows, int cols) {
    struct winsize ws = {};
    ws.ws_row = (unsigned short)rows;
    ws.ws_col = (unsigned short)cols;
    if (ioctl(master_, TIOCSWINSZ, &ws) != 0)
        throw std::runtime_error("the pseudo-terminal can't be resized");
    rows_ = rows;
    cols_ = cols;
    vterm_set_size(vt_, rows, cols);
}

struct termios Term::modes() const {
    struct termios t = {};
    // On Linux the master's terminal ioctls act on the program's side.
    if (tcgetattr(master_, &t) != 0)
        throw std::runtime_error("the terminal's modes can't be read");
    return t;
}

bool Term::wait_exit(int deadline_ms) {
    auto start = clock_type::now();
    for (;;) {
        reap(false);
        if (exited_) {
            // Everything it wrote is on its way; drain() waits for it.
            drain();
            return true;
        }
        if (ms_since(start) >= deadline_ms)
            return false;
        pump(50);
    }
}

TermCell Term::cell(int x, int y) const {
    VTermScreenCell c;
    vterm_screen_get_cell(scr_, VTermPos{y - 1, x - 1}, &c);
    TermCell t;
    t.ch = c.chars[0] ? c.chars[0] : ' ';
    t.fg = color_index(c.fg, true);
    t.bg = color_index(c.bg, false);
    t.bold = c.attrs.bold;
    t.blink = c.attrs.blink;
    t.reverse = c.attrs.reverse;
    return t;
}

std::string Term::text(int x, int y, int n) const {
    std::string s;
    for (int i = 0; i < n; i++)
        s += utf8(cell(x + i, y).ch);
    return s;
}

std::string Term::row(int y) const {
    return text(1, y, cols_);
}

std::string Term::screen() const {
    std::string s;
    for (int y = 1; y <= rows_; y++)
        s += row(y) + "\n";
    return s;
}

int Term::cursor_x() const {
    VTermPos p;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &p);
    return p.col + 1;
}

int Term::cursor_y() const {
    VTermPos p;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &p);
    return p.row + 1;
}

std::string Term::after_endwin() const {
    size_t off = out_.rfind("\x1b[?1049l");
    if (off == std::string::npos)
        return out_;
    return out_.substr(off + 8);
}

} // namespace qmtest
