// symtab.cpp -- tells the layout of an ld86 object's symbol table and makes
// it GNU's: GNU records keep their bytes, ld86's own are rebuilt as GNU
// records and a string table; absolute symbols become external text ones.
#include "symtab.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <set>

static const uint32_t GNULEN = 12;  // one GNU a.out symbol record
static const uint32_t LD86LEN = 16; // one ld86 symbol record
static const size_t NAMELEN = 8;    // the name field of an ld86 record

// Reads a 32-bit little-endian word.
static uint32_t getword(const unsigned char *p) {
    return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
}

// Stores a 32-bit little-endian word.
static void putword(unsigned char *p, uint32_t v) {
    for (int i = 0; i < 4; i++)
        p[i] = v >> (8 * i);
}

// One symbol of an ld86 table on its way into GNU's.
struct symbol {
    std::string name;
    unsigned char type; // GNU's: the section's type, plus 1 when external
    uint32_t value;
};

// Sets the refusal, one line of any length (a name may be long): -1.
__attribute__((format(printf, 2, 3))) static int refuse(symtab *out, const char *fmt, ...) {
    va_list ap, again;
    va_start(ap, fmt);
    va_copy(again, ap);
    int n = vsnprintf(NULL, 0, fmt, ap);
    out->why.assign(n > 0 ? (size_t)n + 1 : 1, '\0');
    vsnprintf(&out->why[0], out->why.size(), fmt, again);
    out->why.resize(n > 0 ? (size_t)n : 0);
    va_end(again);
    va_end(ap);
    return -1;
}

// The refusal of a table that neither GNU's tools nor this one can read.
static int neither(symtab *out, uint32_t size) {
    return refuse(out,
                  "aoutfix: symbol table of %u bytes is in neither GNU's layout nor ld86's "
                  "(link with ld86 -s)",
                  size);
}

// A name for a message: printable characters as they are, others in hex.
static std::string shown(const std::string &name) {
    std::string s;
    for (unsigned char c : name) {
        char hex[5];
        snprintf(hex, sizeof hex, "\\x%02x", c);
        s += c >= 0x20 && c < 0x7f ? std::string(1, (char)c) : hex;
    }
    return s;
}

// True when the table is in GNU's layout, as GNU's reader takes it: a string
// table follows, its size word 0 or from 4 up to the rest of the file, and
// each whole record's string offset is 0 or lies within it.
static bool gnu_layout(const unsigned char *tab, uint32_t size, uint64_t rest) {
    if (rest < 4)
        return false;
    uint32_t strsize = getword(tab + size);
    if (strsize != 0 && (strsize < 4 || strsize > rest))
        return false;
    for (uint32_t k = 0; size - k >= GNULEN; k += GNULEN) {
        uint32_t x = getword(tab + k);
        if (x != 0 && x >= strsize)
            return false;
    }
    return true;
}

// GNU's type for an ld86 class byte: the section in the low three bits (1
// absolute, 2 text, 3 data, 4 bss), and above them 0x10 for an external
// symbol, 0x18 or nothing for a local one; -1 for any other.
static int gnu_type(unsigned char cls) {
    static const int section[8] = {-1, 2, 4, 6, 8, -1, -1, -1};
    int t = section[cls & 7];
    switch (cls & 0xf8) {
    case 0x10:
        return t < 0 ? -1 : t | 1;
    case 0x00:
    case 0x18:
        return t;
    default:
        return -1;
    }
}

// Reads ld86's own records: the name in 8 bytes (NUL-padded when shorter),
// the value, the class byte and three zero bytes. A record of class 0 and
// value 0 right after a name that fills its 8 bytes carries that name on
// (ld86 -y). 0, or -1 with the refusal.
static int read_ld86(const unsigned char *tab, uint32_t size, std::vector<symbol> *syms,
                     symtab *out) {
    bool more = false; // the last name filled its field
    for (uint32_t i = 0; i < size; i += LD86LEN) {
        const unsigned char *r = tab + i;
        std::string name((const char *)r, strnlen((const char *)r, NAMELEN));
        uint32_t value = getword(r + 8);
        if (r[13] || r[14] || r[15])
            return neither(out, size);
        if (r[12] == 0 && value == 0 && more) {
            syms->back().name += name;
        } else {
            int t = gnu_type(r[12]);
            if (t < 0)
                return refuse(out,
                              "aoutfix: symbol %s has class byte 0x%02x, which GNU a.out has no "
                              "type for (link with ld86 -s)",
                              shown(name).c_str(), r[12]);
            syms->push_back(symbol{name, (unsigned char)t, value});
        }
        more = name.size() == NAMELEN;
    }
    return 0;
}

// Writes the symbols as GNU records, each name in the string table behind
// them. 0, or -1 when the strings would not fit the table's size word.
static int write_gnu(const std::vector<symbol> &syms, symtab *out) {
    uint64_t records = (uint64_t)syms.size() * GNULEN, strsize = 4;
    for (const symbol &s : syms)
        strsize += s.name.size() + 1;
    if (strsize > UINT32_MAX)
        return refuse(out, "aoutfix: symbol table of %zu names is too large to convert",
                      syms.size());
    out->size = (uint32_t)records;
    out->bytes.assign(records + 4, 0);
    putword(out->bytes.data() + records, (uint32_t)strsize);
    uint32_t strx = 4;
    for (size_t k = 0; k < syms.size(); k++) {
        unsigned char *r = out->bytes.data() + k * GNULEN;
        putword(r, strx);
        r[4] = syms[k].type; // other and description stay 0
        putword(r + 8, syms[k].value);
        out->bytes.insert(out->bytes.end(), syms[k].name.begin(), syms[k].name.end());
        out->bytes.push_back(0);
        strx += (uint32_t)syms[k].name.size() + 1;
    }
    return 0;
}

// Turns the absolute symbols (type word 2) of whole records into external
// text symbols (5); the bytes of a last, incomplete record stay as they are.
static void fix_symbols(unsigned char *tab, uint32_t size) {
    for (uint32_t i = 0; size - i >= GNULEN; i += GNULEN)
        if (getword(tab + i + 4) == 2)
            putword(tab + i + 4, 5);
}

// Refuses a name that two external symbols have: GNU's linker takes it for
// two definitions. ld86 cuts names at 8 characters unless it links with -y.
static int defined_twice(const std::vector<symbol> &syms, symtab *out) {
    std::set<std::string> seen;
    for (size_t k = 0; k < syms.size(); k++) {
        if (!(out->bytes[k * GNULEN + 4] & 1))
            continue;
        const std::string &name = syms[k].name;
        if (!seen.insert(name).second)
            return refuse(out, "aoutfix: symbol %s defined twice%s", shown(name).c_str(),
                          name.size() == NAMELEN
                              ? " (ld86 cuts names at 8 characters: link with ld86 -y)"
                              : "");
    }
    return 0;
}

// Makes the table GNU's: one in GNU's layout keeps its bytes; one that ends
// the file in whole 16-byte records is ld86's own, and is rebuilt.
int convert_symbols(const unsigned char *tab, uint32_t size, uint64_t rest, int fixsyms,
                    symtab *out) {
    std::vector<symbol> syms;
    bool ld86 = false;
    if (gnu_layout(tab, size, rest)) {
        out->bytes.assign(tab, tab + size);
        out->size = size;
    } else if (rest == 0 && size % LD86LEN == 0) {
        if (read_ld86(tab, size, &syms, out) != 0 || write_gnu(syms, out) != 0)
            return -1;
        ld86 = true;
    } else {
        return neither(out, size);
    }
    if (fixsyms)
        fix_symbols(out->bytes.data(), out->size);
    if (ld86 && defined_twice(syms, out) != 0)
        return -1;
    return 0;
}
