// aoutfix_convert.cpp -- fuzz target of the object header converter
// (change_aout): the file afterwards is either untouched, when the tool
// refused it with its reason in one line, or exactly the model's conversion
// of it, with nothing said.
#include "aoutfix.h"
#include "kit.h"

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

uint32_t word(const std::string &s, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; i--)
        v = v << 8 | (unsigned char)s[at + size_t(i)];
    return v;
}

void put_word(std::string &s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++)
        s[at + size_t(i)] = char(v >> (8 * i));
}

std::string le(uint32_t v) {
    std::string s(4, '\0');
    put_word(s, 0, v);
    return s;
}

std::string hex2(unsigned char c) {
    char b[8];
    snprintf(b, sizeof b, "0x%02x", c);
    return b;
}

// What the run must leave: the converted file, or the refusal's line.
struct Want {
    bool refused = false;
    std::string file, why;
};

Want refuse(const std::string &why) {
    Want w;
    w.refused = true;
    w.why = why + "\n";
    return w;
}

// A name as a message shows it: printable characters, the rest as \xNN.
std::string shown_name(const std::string &n) {
    std::string s;
    for (unsigned char c : n) {
        if (c >= ' ' && c <= '~') {
            s += char(c);
        } else {
            char b[8];
            snprintf(b, sizeof b, "\\x%02x", c);
            s += b;
        }
    }
    return s;
}

// The refusal of the header, or "" when it is ld86's: each check runs only on
// the bytes that the file holds, and a header short of 32 is refused last.
std::string header_refusal(const std::string &f) {
    const size_t n = f.size();
    const unsigned char *b = (const unsigned char *)f.data();
    if (n >= 4 && word(f, 0) == 0x107)
        return "aoutfix: already converted: a GNU a.out header (magic word 0x107)";
    if (n >= 2 && !(b[0] == 1 && b[1] == 3))
        return "aoutfix: not an ld86 object: magic bytes " + hex2(b[0]) + " " + hex2(b[1]) +
               ", not 0x01 0x03";
    if (n >= 3 && b[2] != 0x00 && b[2] != 0x10) {
        std::string hint = (b[2] & 0x20)   ? " (separate I&D: link without ld86 -i)"
                           : (b[2] & 0x01) ? " (unmapped zero page: link without ld86 -z)"
                                           : "";
        return "aoutfix: flags byte " + hex2(b[2]) + " is not 0 or 0x10" + hint;
    }
    if (n >= 4 && b[3] != 0x10)
        return "aoutfix: CPU byte " + hex2(b[3]) + " is not 0x10" +
               (b[3] == 4 ? " (an 8086 header: link with ld86 -3)" : "");
    if (n >= 8 && word(f, 4) != 0x20) {
        char m[64];
        snprintf(m, sizeof m, "aoutfix: header length word 0x%x is not 0x20", word(f, 4));
        return m;
    }
    if (n < 32)
        return "aoutfix: header cut short: " + std::to_string(n) + " bytes of 32";
    return "";
}

// GNU's reader's take on a table followed by rest bytes: a string table's
// size word there, 0 or 4 up to rest, and no record's string offset past it.
bool gnu_readable(const std::string &f, uint64_t at, uint64_t size, uint64_t rest) {
    if (rest < 4)
        return false;
    uint64_t strsize = word(f, size_t(at + size));
    if (strsize != 0 && (strsize < 4 || strsize > rest))
        return false;
    for (uint64_t k = 0; k + 12 <= size; k += 12) {
        uint64_t x = word(f, size_t(at + k));
        if (x != 0 && x >= strsize)
            return false;
    }
    return true;
}

// ld86's class bytes and the GNU types they become: absolute, text, data
// and bss, local (with or without the static bits) and external.
const std::map<unsigned char, unsigned char> class_types = {
    {0x01, 2}, {0x02, 4}, {0x03, 6}, {0x04, 8}, {0x19, 2}, {0x1a, 4},
    {0x1b, 6}, {0x1c, 8}, {0x11, 3}, {0x12, 5}, {0x13, 7}, {0x14, 9},
};

// ld86's own table made GNU records and strings, into table, with the
// records' size into nrec: the refusal, or "".
std::string from_ld86(const std::string &f, uint64_t at, uint64_t size, bool fixsyms,
                      std::string &table, uint32_t &nrec) {
    const std::string neither = "aoutfix: symbol table of " + std::to_string(size) +
                                " bytes is in neither GNU's layout nor ld86's (link with ld86 -s)";
    std::vector<std::string> names;
    std::vector<unsigned char> types;
    std::vector<uint32_t> values;
    bool last_full = false;
    for (uint64_t k = 0; k < size; k += 16) {
        const std::string r = f.substr(size_t(at + k), 16);
        std::string name = r.substr(0, 8);
        name = name.substr(0, name.find('\0'));
        if (r[13] || r[14] || r[15])
            return neither;
        unsigned char cls = (unsigned char)r[12];
        uint32_t value = word(r, 8);
        if (cls == 0 && value == 0 && last_full) {
            names.back() += name;
        } else if (class_types.count(cls)) {
            names.push_back(name);
            types.push_back(class_types.at(cls));
            values.push_back(value);
        } else {
            return "aoutfix: symbol " + shown_name(name) + " has class byte " + hex2(cls) +
                   ", which GNU a.out has no type for (link with ld86 -s)";
        }
        last_full = name.size() == 8;
    }
    std::string records, strings;
    for (size_t i = 0; i < names.size(); i++) {
        if (fixsyms && types[i] == 2)
            types[i] = 5;
        records += le(uint32_t(4 + strings.size())) + char(types[i]) + std::string(3, '\0') +
                   le(values[i]);
        strings += names[i] + '\0';
    }
    std::set<std::string> external;
    for (size_t i = 0; i < names.size(); i++)
        if ((types[i] & 1) && !external.insert(names[i]).second)
            return "aoutfix: symbol " + shown_name(names[i]) + " defined twice" +
                   (names[i].size() == 8 ? " (ld86 cuts names at 8 characters: link with ld86 -y)"
                                         : "");
    table = records + le(uint32_t(4 + strings.size())) + strings;
    nrec = uint32_t(records.size());
    return "";
}

// The file as the conversion leaves it, or the refusal: the header's check
// words, text, data and symbol table within the file, the table in GNU's
// layout (fixed in place) or in ld86's own (rebuilt). A second model of
// tools/buildtools/aoutfix/convert.cpp and symtab.cpp on purpose, its header
// words and class bytes as bare numbers: change it with them.
Want converted(const std::string &f, bool fixsyms) {
    std::string why = header_refusal(f);
    if (!why.empty())
        return refuse(why);
    uint64_t size = word(f, 28), at = 32 + uint64_t(word(f, 8)) + word(f, 12);
    if (at + size > f.size())
        return refuse("aoutfix: object cut short: its header gives " + std::to_string(at + size) +
                      " bytes, the file holds " + std::to_string(f.size()));
    std::string r = f;
    const uint32_t gnu[8] = {0x107,       word(f, 8),  word(f, 12), word(f, 16),
                             word(f, 28), word(f, 20), 0,           0};
    for (int i = 0; i < 8; i++)
        put_word(r, size_t(4 * i), gnu[i]);
    Want w;
    w.file = r;
    if (size == 0)
        return w;
    const uint64_t rest = f.size() - at - size;
    if (gnu_readable(f, at, size, rest)) {
        // Whole records only: an absolute symbol (2) becomes an external text one (5).
        for (uint64_t k = 0; fixsyms && k + 12 <= size; k += 12)
            if (word(f, size_t(at + k + 4)) == 2)
                put_word(w.file, size_t(at + k + 4), 5);
        return w;
    }
    if (rest != 0 || size % 16 != 0)
        return refuse("aoutfix: symbol table of " + std::to_string(size) +
                      " bytes is in neither GNU's layout nor ld86's (link with ld86 -s)");
    std::string table;
    uint32_t nrec = 0;
    why = from_ld86(f, at, size, fixsyms, table, nrec);
    if (!why.empty())
        return refuse(why);
    w.file = r.substr(0, size_t(at)) + table;
    put_word(w.file, 16, nrec);
    return w;
}

} // namespace

// The first byte's lowest bit says whether symbols are fixed; the rest is the file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    bool fixsyms = data[0] & 1;
    std::string before(reinterpret_cast<const char *>(data + 1), size - 1);
    fuzzkit::write_scratch(data + 1, size - 1);
    fuzzkit::Capture cap(1 << 12, 1 << 12);
    int r = change_aout(fuzzkit::scratch_file(), fixsyms);
    cap.stop();
    std::string after = fuzzkit::read_scratch();
    Want want = converted(before, fixsyms);
    std::string details = "before " + fuzzkit::shown(before) + "\nafter  " + fuzzkit::shown(after) +
                          "\nresult " + std::to_string(r) + "\nsaid   " +
                          fuzzkit::shown(cap.err.bytes) + "\nwanted " +
                          (want.refused ? fuzzkit::shown(want.why) : fuzzkit::shown(want.file));
    if (r != 0 && r != -1)
        fuzzkit::broken("the result is 0 or -1 for a file that opens", details);
    if (r == 0 && (want.refused || after != want.file || !cap.err.bytes.empty()))
        fuzzkit::broken("a conversion gives the model's file and says nothing", details);
    if (r != 0 && (!want.refused || after != before))
        fuzzkit::broken("a refused file is left untouched", details);
    if (r != 0 && cap.err.bytes != want.why)
        fuzzkit::broken("a refusal says why in one line", details);
    return 0;
}
