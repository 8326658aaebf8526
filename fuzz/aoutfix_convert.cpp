// aoutfix_convert.cpp -- fuzz target of the object header converter
// (change_aout): the file afterwards is either untouched, when the tool
// refused it, or exactly the model's conversion of it.
#include "aoutfix.h"
#include "kit.h"

#include <optional>
#include <string>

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

// The file as the conversion leaves it, or nothing when it must be refused:
// shorter than a header, other check words, or a symbol table that does not
// lie within the file. A second model of tools/buildtools/aoutfix/convert.cpp
// on purpose, its header words as bare numbers: change it with it.
std::optional<std::string> converted(const std::string &f, bool fixsyms) {
    if (f.size() < 32 || word(f, 0) != 0x10000301 || word(f, 4) != 0x20)
        return std::nullopt;
    std::string r = f;
    const uint32_t gnu[8] = {0x107,       word(f, 8),  word(f, 12), word(f, 16),
                             word(f, 28), word(f, 20), 0,           0};
    for (int i = 0; i < 8; i++)
        put_word(r, size_t(4 * i), gnu[i]);
    uint64_t size = fixsyms ? word(f, 28) : 0, at = 32 + uint64_t(word(f, 8));
    if (size == 0)
        return r;
    if (at + size > f.size())
        return std::nullopt;
    // Whole records only: an absolute symbol (2) becomes an external text one (5).
    for (uint64_t k = 0; k + 12 <= size; k += 12)
        if (word(f, size_t(at + k + 4)) == 2)
            put_word(r, size_t(at + k + 4), 5);
    return r;
}

} // namespace

// The first byte's lowest bit says whether symbols are fixed; the rest is the file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    bool fixsyms = data[0] & 1;
    std::string before(reinterpret_cast<const char *>(data + 1), size - 1);
    fuzzkit::write_scratch(data + 1, size - 1);
    int r = change_aout(fuzzkit::scratch_file(), fixsyms);
    std::string after = fuzzkit::read_scratch();
    std::optional<std::string> want = converted(before, fixsyms);
    std::string details = "before " + fuzzkit::shown(before) + "\nafter  " + fuzzkit::shown(after) +
                          "\nresult " + std::to_string(r);
    if (r != 0 && r != -1)
        fuzzkit::broken("the result is 0 or -1 for a file that opens", details);
    if (r == 0 && (!want || after != *want))
        fuzzkit::broken("a conversion gives the model's file", details);
    if (r != 0 && (want || after != before))
        fuzzkit::broken("a refused file is left untouched", details);
    return 0;
}
