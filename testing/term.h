// term.h -- runs a program in a pseudo-terminal and reads its screen back
// through libvterm, a real terminal emulator.
#pragma once

#include <cstdint>
#include <string>
#include <termios.h>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace qmtest {

struct TermOptions {
    std::vector<std::string> argv;  // argv[0] is exec'd directly (or looked up on PATH)
    std::vector<std::string> env;   // NAME=value pairs added or replacing
    std::vector<std::string> unset; // names removed from the environment
    std::string cwd;                // working directory, empty for ours
    int rows = 25, cols = 80;
    // Unless env or unset names them, TERM is xterm, LANG is C, and LC_ALL
    // and LC_CTYPE are removed.
};

// One cell as the emulator shows it. Colours are curses colour numbers 0-7,
// or -1 for the terminal's default colour.
struct TermCell {
    uint32_t ch = ' '; // Unicode code point; line drawing arrives as U+2500 and friends
    int fg = -1, bg = -1;
    bool bold = false, blink = false, reverse = false;
};

class Term {
  public:
    explicit Term(const TermOptions &opt);
    ~Term();
    Term(const Term &) = delete;
    Term &operator=(const Term &) = delete;

    // Sends bytes to the program in one write; when it returns they stand in
    // the program's input queue.
    void send(const std::string &bytes);
    // Sends each piece in one write; a piece equal to GAP is a gap instead:
    // it ends once the program has read everything sent and its wait for
    // more (the tenth of a second that ends a lone Escape) has run out.
    void send_pieces(const std::vector<std::string> &pieces);
    // Lets time pass (reading output meanwhile): the gap a test wants between
    // two keys, such as the tenth of a second that ends a lone Escape.
    void pause(int ms);

    // The waits end when their condition holds; a deadline only ends one
    // that failed, and is generous: a sanitizer build on a loaded machine is
    // slow.
    //
    // Waits until the program has read every byte sent and sits blocked
    // waiting for input, and everything it wrote until then has been read.
    // False on the deadline or when the program ended.
    bool settle(int deadline_ms = 15000);
    // Waits until no output came for quiet_ms.
    bool wait_quiet(int quiet_ms = 200, int deadline_ms = 15000);
    // Waits until the text stands somewhere on the screen, then as settle()
    // does (true too when the program ended after showing it).
    bool wait_text(const std::string &text, int deadline_ms = 15000);
    // Waits until the text stands somewhere on the screen, and no longer: for
    // what another program shows while ours waits for it to end (ours never
    // settles then).
    bool wait_shown(const std::string &text, int deadline_ms = 15000);
    // Closes the terminal as a hang-up does: the program's input ends.
    void hangup();
    // Gives the terminal a new size, as a window that is resized does: the
    // kernel sends SIGWINCH to the program, and the emulator takes the size.
    void resize(int rows, int cols);
    // The terminal's modes now (the program's side of it), as tcgetattr gives them.
    struct termios modes() const;
    // The signal that ended the program, 0 when it ended by itself.
    int end_signal() const {
        return end_signal_;
    }
    // Waits for the program to end; its status is then in status().
    bool wait_exit(int deadline_ms = 15000);

    bool exited() const {
        return exited_;
    }
    int status() const {
        return status_;
    } // exit code, or 128 + signal
    pid_t pid() const {
        return pid_;
    }

    // Cells, 1-based: column x, row y.
    TermCell cell(int x, int y) const;
    // The characters of a row (or of n cells from x), as UTF-8.
    std::string row(int y) const;
    std::string text(int x, int y, int n) const;
    // Every row joined with newlines.
    std::string screen() const;
    int cursor_x() const;
    int cursor_y() const;
    bool on_altscreen() const {
        return altscreen_;
    }

    // Every byte the program wrote, and those written after it last gave the
    // terminal back (after the switch back to the normal screen).
    const std::string &output() const {
        return out_;
    }
    std::string after_endwin() const;
    size_t bytes_sent() const {
        return sent_;
    }

  private:
    bool pump(int timeout_ms);
    bool drain();
    void feed(const char *buf, size_t n);
    int child_waiting(long *switches) const;
    bool input_read();
    bool wait_gap(int deadline_ms);
    void reap(bool block);

    int master_ = -1;
    pid_t pid_ = -1;
    bool exited_ = false;
    int status_ = -1;
    bool altscreen_ = false;
    std::string out_;
    size_t sent_ = 0;
    int slave_ = -1;
    int pidfd_ = -1;        // readable once the program has ended
    int esc_state_ = 0;     // where feed() stands in an escape sequence
    std::string seq_;       // the escape sequence read so far
    std::string last_char_; // the last character printed, for repeats
    int end_signal_ = 0;
    VTerm *vt_ = nullptr;
    VTermScreen *scr_ = nullptr;
    int rows_, cols_;
};

// The gap marker of Term::send_pieces.
constexpr char GAP[] = "<gap>";

std::string utf8(uint32_t cp);

// The curses colour number of a PC colour number (0-7).
int curses_color(int pc);

// Empty when the cell shows the character in the PC attribute byte (colour
// pair, bright as bold, blink); otherwise a description of the difference.
std::string cell_differs(const TermCell &c, uint32_t ch, unsigned char attr);

// Line-drawing characters as the emulator reports them.
enum : uint32_t {
    U_HLINE = 0x2500,
    U_VLINE = 0x2502,
    U_ULCORNER = 0x250C,
    U_URCORNER = 0x2510,
    U_LLCORNER = 0x2514,
    U_LRCORNER = 0x2518,
    U_LTEE = 0x251C,
    U_RTEE = 0x2524,
    U_CKBOARD = 0x2592,
};

} // namespace qmtest
