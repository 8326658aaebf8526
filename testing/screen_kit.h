// screen_kit.h -- helpers shared by the text screen's tests: the child
// dumps the virtual screen into its report, the parent reads it back and
// holds it against what the terminal emulator shows.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <curses.h>
#include <map>
#include <poll.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "charset.h"
#include "scenario.h"
#include "screen.h"

namespace kit {

// The frame letters of the alternate character set the screen draws with.
inline const char acs_letters[] = "lkmjqxtu";

// ---- child side ----

// Reports the 2000 used cells as 25 lines "<tag> <row> <80 hex cells>".
inline void report_cells(const char *tag) {
    for (int y = 1; y <= 25; y++) {
        std::string line;
        char buf[16];
        for (int x = 1; x <= 80; x++) {
            snprintf(buf, sizeof buf, " %08x", vscr_at(x, y));
            line += buf;
        }
        qmtest::report("%s %d%s", tag, y, line.c_str());
    }
}

// Reports the acs_map entries of the frame letters as "acs <letter> <hex>".
inline void report_acs() {
    for (const char *p = acs_letters; *p; p++)
        qmtest::report("acs %c %lx", *p, (unsigned long)acs_map[(unsigned char)*p]);
}

// The character of a pattern cell: letters and digits that differ from
// their neighbours across and down.
inline char pattern_char(int x, int y) {
    static const char set[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    return set[(x * 7 + y * 11) % 62];
}

// The attribute of a pattern row: a different colour pair on each row, never pair 0.
inline unsigned char pattern_attr(int y) {
    return (unsigned char)(((y % 7) + 1) << 4 | (y % 8));
}

// Covers every used cell with the pattern, row by row, through cwritexy.
inline void fill_pattern() {
    for (int y = 1; y <= 25; y++) {
        char row[81];
        for (int x = 1; x <= 80; x++)
            row[x - 1] = pattern_char(x, y);
        row[80] = 0;
        cwritexy(1, y, row, char(pattern_attr(y)));
    }
}

// Waits for one byte of input without refreshing the terminal, so the
// parent sees exactly what the code under test sent.
inline void hold_raw() {
    struct pollfd p = {0, POLLIN, 0};
    poll(&p, 1, -1);
    char c;
    if (read(0, &c, 1) < 0)
        return;
}

// The epoch value of a local time (the child runs in the test's time zone).
inline time_t local_time(int year, int mon, int mday, int h, int m, int s) {
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = mon - 1;
    t.tm_mday = mday;
    t.tm_hour = h;
    t.tm_min = m;
    t.tm_sec = s;
    t.tm_isdst = -1;
    return mktime(&t);
}

// ---- parent side ----

// One dump of the virtual screen, with the child's line-drawing values.
struct Screen {
    std::vector<uint32_t> cells = std::vector<uint32_t>(2000, 0);
    uint32_t at(int x, int y) const {
        return cells[size_t((y - 1) * 80 + (x - 1))];
    }
    unsigned char attr(int x, int y) const {
        return (unsigned char)(at(x, y) >> 24);
    }
    uint32_t ch(int x, int y) const {
        return at(x, y) & 0xFFFFFF;
    }
};

// The dump with the given tag from the report lines; rows not found stay 0.
inline Screen parse_cells(const std::vector<std::string> &lines, const std::string &tag) {
    Screen s;
    for (const auto &l : lines) {
        std::istringstream in(l);
        std::string t;
        int y = 0;
        if (!(in >> t >> y) || t != tag || y < 1 || y > 25)
            continue;
        for (int x = 1; x <= 80; x++) {
            std::string h;
            in >> h;
            s.cells[size_t((y - 1) * 80 + (x - 1))] = uint32_t(strtoul(h.c_str(), nullptr, 16));
        }
    }
    return s;
}

// The acs_map values the child reported, by letter.
inline std::map<char, uint32_t> parse_acs(const std::vector<std::string> &lines) {
    std::map<char, uint32_t> m;
    for (const auto &l : lines) {
        char letter;
        unsigned long v;
        if (sscanf(l.c_str(), "acs %c %lx", &letter, &v) == 2)
            m[letter] = uint32_t(v);
    }
    return m;
}

// The report line that starts with the key, without the key; empty if none.
inline std::string value_of(const std::vector<std::string> &lines, const std::string &key) {
    for (const auto &l : lines)
        if (l.rfind(key + " ", 0) == 0)
            return l.substr(key.size() + 1);
    return "";
}

// What the emulator shows for a cell's character: line-drawing values as
// their Unicode forms, plain bytes as themselves.
inline uint32_t shown_as(uint32_t ch, const std::map<char, uint32_t> &acs) {
    static const std::map<char, uint32_t> uni = {
        {'l', qmtest::U_ULCORNER}, {'k', qmtest::U_URCORNER}, {'m', qmtest::U_LLCORNER},
        {'j', qmtest::U_LRCORNER}, {'q', qmtest::U_HLINE},    {'x', qmtest::U_VLINE},
        {'t', qmtest::U_LTEE},     {'u', qmtest::U_RTEE}};
    for (const auto &[letter, v] : acs)
        if (v == ch)
            return uni.at(letter);
    return ch;
}

// What a UTF-8 terminal shows for a cell's character: the PC character of a
// byte, and a line-drawing value as the Linux console draws it.
inline uint32_t shown_as_unicode(uint32_t ch, const std::map<char, uint32_t> &acs) {
    if (ch <= 0xFF)
        return pc_unicode((unsigned char)ch);
    for (const auto &[letter, v] : acs)
        if (v == ch)
            return acs_unicode((unsigned char)letter);
    return ch;
}

// Every cell where the terminal does not show what the dump holds, one
// description each; empty when they agree cell for cell. With unicode, the
// terminal is a UTF-8 one.
inline std::string terminal_differences(const qmtest::Term &t, const Screen &s,
                                        const std::map<char, uint32_t> &acs, bool unicode = false) {
    std::string out;
    int n = 0;
    for (int y = 1; y <= 25; y++)
        for (int x = 1; x <= 80; x++) {
            uint32_t ch = unicode ? shown_as_unicode(s.ch(x, y), acs) : shown_as(s.ch(x, y), acs);
            std::string d = qmtest::cell_differs(t.cell(x, y), ch, s.attr(x, y));
            if (!d.empty() && n++ < 10)
                out += "(" + std::to_string(x) + "," + std::to_string(y) + ") " + d + "\n";
        }
    return out;
}

} // namespace kit
