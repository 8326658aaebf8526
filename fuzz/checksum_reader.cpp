// checksum_reader.cpp -- fuzz target of the installer's reader of a checksum
// file (sha256_for): on any bytes it finds the digest of the archive's line
// exactly as a second, plain model of the sha256sum format does, and reads
// nothing past the text.
#include "distcheck.h"
#include "kit.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// The model: split at line feeds, drop one carriage return, and take the
// first line of 64 hex digits, a blank, a blank or '*', and the name (with
// "./" allowed in front). Written apart from sha256_for
// (installer/distcheck.cpp) on purpose: a form it comes to take or refuse
// changes here too.
bool model(const std::string &text, const std::string &name, unsigned char digest[32]) {
    size_t p = 0;
    while (p < text.size()) {
        size_t e = text.find('\n', p);
        std::string line = text.substr(p, e == std::string::npos ? std::string::npos : e - p);
        p = e == std::string::npos ? text.size() : e + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.size() < 66 || line[64] != ' ' || (line[65] != ' ' && line[65] != '*'))
            continue;
        if (line.find_first_not_of("0123456789abcdefABCDEF") < 64)
            continue;
        std::string rest = line.substr(66);
        if (rest != name && rest != "./" + name)
            continue;
        for (int i = 0; i < 32; i++)
            digest[i] = (unsigned char)std::stoi(line.substr(2 * size_t(i), 2), nullptr, 16);
        return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The bytes in a block of their own, so that a read past them is caught.
    std::vector<char> text(data, data + size);
    unsigned char got[32] = {}, want[32] = {};
    bool found = sha256_for(text.data(), text.size(), archive_name, got);
    bool expect = model(std::string(text.begin(), text.end()), archive_name, want);
    if (found != expect || (found && memcmp(got, want, sizeof got) != 0))
        fuzzkit::broken("the digest found differs from the model's");
    return 0;
}
