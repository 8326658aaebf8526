// checksum_reader.cpp -- fuzz target of the installer's reader of checksum
// lines (sum_line), which reads the archive's checksum file and the record
// of an installation: on any bytes it takes the very lines, digests and
// names that a second, plain model of the forms `sha256sum -c` reads takes,
// reads nothing past the text, and what sum_text writes it reads back.
#include "kit.h"
#include "sums.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

struct taken {
    std::string digest, name;
    bool operator==(const taken &o) const {
        return digest == o.digest && name == o.name;
    }
};

bool is_hex(const std::string &s) {
    return s.size() == 64 && s.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

std::string lower(std::string s) {
    for (char &c : s)
        if (c >= 'A' && c <= 'F')
            c = char(c - 'A' + 'a');
    return s;
}

// Undoes \\, \n and \r; false for any other backslash.
bool model_unescape(std::string &name) {
    std::string out;
    for (size_t i = 0; i < name.size(); i++) {
        if (name[i] != '\\') {
            out += name[i];
            continue;
        }
        if (i + 1 == name.size())
            return false;
        char c = name[++i];
        if (c == '\\')
            out += '\\';
        else if (c == 'n')
            out += '\n';
        else if (c == 'r')
            out += '\r';
        else
            return false;
    }
    name = out;
    return true;
}

std::string cut_at_nul(const std::string &s) {
    return s.substr(0, s.find('\0'));
}

// The model, written apart from sum_line (installer/sums.cpp) on purpose: a
// form that one comes to take or refuse must change in the other too.
// Lines split at line feeds; a '#' in front is a comment; one carriage
// return at the end goes; blanks and tabs in front go; a '\' then means an
// escaped name; "SHA256 (NAME) = HEX" (one blank after SHA256 or none,
// blanks around '='); else 64 hex digits, a blank or tab, then "  NAME",
// " *NAME" or (one blank) "NAME", the first such line choosing between
// the two-character and the one-blank form for the rest.
std::vector<taken> model(const std::string &text) {
    std::vector<taken> out;
    int one_blank = -1;
    size_t p = 0;
    while (p < text.size()) {
        size_t e = text.find('\n', p);
        std::string line = text.substr(p, e == std::string::npos ? std::string::npos : e - p);
        p = e == std::string::npos ? text.size() : e + 1;
        if (!line.empty() && line[0] == '#')
            continue;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        size_t i = line.find_first_not_of(" \t");
        if (i == std::string::npos)
            continue;
        bool escaped = line[i] == '\\';
        if (escaped)
            i++;
        std::string rest = line.substr(i);
        if (rest.rfind("SHA256", 0) == 0) {
            std::string t = rest.substr(6);
            if (!t.empty() && t[0] == ' ')
                t.erase(0, 1);
            if (t.empty() || t[0] != '(')
                continue;
            t.erase(0, 1);
            size_t close = t.rfind(')');
            if (close == std::string::npos)
                continue;
            std::string name = cut_at_nul(t.substr(0, close));
            std::string after = t.substr(close + 1);
            size_t eq = after.find_first_not_of(" \t");
            if (eq == std::string::npos || after[eq] != '=')
                continue;
            std::string hex = after.substr(eq + 1);
            hex.erase(0, hex.find_first_not_of(" \t") == std::string::npos
                             ? hex.size()
                             : hex.find_first_not_of(" \t"));
            if (!is_hex(hex) || (escaped && !model_unescape(name)))
                continue;
            out.push_back({lower(hex), name});
            continue;
        }
        if (rest.size() < 66 || (rest[64] != ' ' && rest[64] != '\t'))
            continue;
        std::string hex = rest.substr(0, 64), tail = rest.substr(65);
        bool two = tail.size() > 1 && (tail[0] == ' ' || tail[0] == '*');
        if (!two) {
            if (one_blank == 0)
                continue;
            one_blank = 1;
        } else if (one_blank != 1) {
            one_blank = 0;
            tail.erase(0, 1);
        }
        std::string name = cut_at_nul(tail);
        if (!is_hex(hex) || (escaped && !model_unescape(name)))
            continue;
        out.push_back({lower(hex), name});
    }
    return out;
}

std::string hex_of(const unsigned char d[sha256_size]) {
    return sum_hex(d);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Each line in a block of its own, so that a read past it is caught.
    const std::string text(reinterpret_cast<const char *>(data), size);
    std::vector<taken> got;
    sum_reader r = {-1};
    for (size_t p = 0; p < text.size();) {
        size_t e = text.find('\n', p);
        size_t end = e == std::string::npos ? text.size() : e;
        std::vector<char> line(text.begin() + long(p), text.begin() + long(end));
        unsigned char digest[sha256_size];
        std::string name;
        if (sum_line(r, line.data(), line.size(), digest, name))
            got.push_back({hex_of(digest), name});
        p = end + 1;
    }
    if (got != model(text))
        fuzzkit::broken("the lines taken differ from the model's");
    // What is written for a name is read back as that name and digest.
    unsigned char digest[sha256_size];
    for (int i = 0; i < sha256_size; i++)
        digest[i] = (unsigned char)(size ? data[size_t(i) % size] : i);
    std::string name = text.substr(0, text.find('\0'));
    std::string line = sum_text(digest, name);
    sum_reader back = {-1};
    unsigned char read_digest[sha256_size];
    std::string read_name;
    if (!name.empty() && (!sum_line(back, line.data(), line.size() - 1, read_digest, read_name) ||
                          read_name != name || memcmp(read_digest, digest, sha256_size) != 0))
        fuzzkit::broken("a line sum_text wrote is not read back as written");
    return 0;
}
