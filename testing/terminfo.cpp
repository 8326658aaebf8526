// terminfo.cpp -- reads the key strings of a terminal description through
// infocmp and undoes terminfo's escapes.
#include "terminfo.h"

#include <cctype>

#include "proc.h"

namespace qmtest {

namespace {

// The character after a backslash, for the escapes that stand for one byte.
int simple_escape(char c) {
    switch (c) {
    case 'E':
    case 'e':
        return 27;
    case 'n':
    case 'l':
        return '\n';
    case 'r':
        return '\r';
    case 't':
        return '\t';
    case 'b':
        return '\b';
    case 'f':
        return '\f';
    case 's':
        return ' ';
    case 'a':
        return 7;
    case '0':
        return 0200; // terminfo's way of writing a NUL byte
    }
    return c; // \\ \, \: \^ and any other character stand for themselves
}

bool octal(char c) {
    return c >= '0' && c <= '7';
}

} // namespace

std::string terminfo_bytes(const std::string &v) {
    std::string out;
    for (size_t i = 0; i < v.size(); i++) {
        char c = v[i];
        if (c == '^' && i + 1 < v.size()) {
            char n = v[++i];
            out += n == '?' ? char(127) : char(n & 0x1F);
        } else if (c == '\\' && i + 3 < v.size() && octal(v[i + 1]) && octal(v[i + 2]) &&
                   octal(v[i + 3])) {
            int b = (v[i + 1] - '0') * 64 + (v[i + 2] - '0') * 8 + (v[i + 3] - '0');
            out += char(b == 0 ? 0200 : b);
            i += 3;
        } else if (c == '\\' && i + 1 < v.size()) {
            out += char(simple_escape(v[++i]));
        } else {
            out += c;
        }
    }
    return out;
}

std::map<std::string, std::string> key_strings(const std::string &term) {
    std::map<std::string, std::string> keys;
    // One capability a line: a tab, NAME=value, and a comma.
    ProcResult r = run_process({"infocmp", "-x", "-1", term});
    if (r.status != 0)
        return keys;
    size_t p = 0;
    while (p < r.out.size()) {
        size_t e = r.out.find('\n', p);
        if (e == std::string::npos)
            e = r.out.size();
        std::string line = r.out.substr(p, e - p);
        p = e + 1;
        size_t b = line.find_first_not_of(" \t");
        size_t eq = line.find('=');
        if (line.empty() || !isspace((unsigned char)line[0]) || b == std::string::npos ||
            line[b] != 'k' || eq == std::string::npos || line.back() != ',')
            continue;
        std::string value = line.substr(eq + 1, line.size() - eq - 2);
        keys[line.substr(b, eq - b)] = terminfo_bytes(value);
    }
    return keys;
}

std::string printable(const std::string &bytes) {
    std::string s;
    for (unsigned char c : bytes) {
        if (c == 27)
            s += "\\E";
        else if (c < 32)
            s += std::string("^") + char(c + 64);
        else if (c == 127)
            s += "^?";
        else if (c > 127)
            s += "\\" + std::to_string(c >> 6) + std::to_string((c >> 3) & 7) +
                 std::to_string(c & 7);
        else
            s += char(c);
    }
    return s;
}

} // namespace qmtest
