// signature.cpp -- signify's public key and signature files read strictly,
// their base64 decoded and the Ed25519 signature checked with nettle. The
// fuzz target fuzz/signature_reader.cpp restates these rules and reasons
// in a model of its own: a change here is a change there.
#include "signature.h"

#include <cstring>
#include <nettle/base64.h>
#include <nettle/eddsa.h>
#include <vector>

static const char comment_header[] = "untrusted comment: ";
static const char algorithm[] = "Ed"; // signify's Ed25519

// What each file holds once decoded: the algorithm, the key number, then the
// key or the signature.
enum {
    algorithm_size = 2,
    key_file_bytes = algorithm_size + key_number_size + public_key_size,
    sig_file_bytes = algorithm_size + key_number_size + signature_size,
};

// True for a character of base64's alphabet, its padding included; nettle
// would pass over blanks, which signify never writes.
static bool base64_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/' || c == '=';
}

// Decodes a line that must be the base64 of exactly size bytes, as written
// for them (padding and all, no bits left over).
static bool decode_exact(const std::string &line, unsigned char *out, size_t size) {
    if (line.size() != BASE64_ENCODE_RAW_LENGTH(size))
        return false;
    for (char c : line)
        if (!base64_char(c))
            return false;
    std::vector<uint8_t> buf(BASE64_DECODE_LENGTH(line.size()));
    base64_decode_ctx ctx;
    base64_decode_init(&ctx);
    size_t got = buf.size();
    if (!base64_decode_update(&ctx, &got, buf.data(), line.size(), line.data()) ||
        !base64_decode_final(&ctx) || got != size)
        return false;
    memcpy(out, buf.data(), size);
    return true;
}

// Reads the two lines of a signify file (what names its kind in the
// reasons) into size bytes: the comment line, then the base64 line, each
// ending with a line feed, and nothing after them.
static std::string read_signify_file(const std::string &text, const char *what, unsigned char *out,
                                     size_t size) {
    std::string no = std::string("not a ") + what + ": ";
    if (text.size() > signify_file_max)
        return no + "larger than " + std::to_string(signify_file_max) + " bytes";
    size_t header = sizeof comment_header - 1;
    size_t end = text.find('\n');
    if (end == std::string::npos || end <= header || text.compare(0, header, comment_header) != 0 ||
        text.find('\0') < end)
        return no + "its first line is not \"" + comment_header + "\" and a comment";
    if (end - header > signify_comment_max)
        return no + "its comment is longer than " + std::to_string(signify_comment_max) + " bytes";
    size_t start = end + 1;
    end = text.find('\n', start);
    if (end == std::string::npos)
        return no + "its second line does not end with a line feed";
    if (!decode_exact(text.substr(start, end - start), out, size))
        return no + "its second line is not the base64 of " + std::to_string(size) + " bytes";
    if (end + 1 != text.size())
        return no + "there is more after its second line";
    return "";
}

// Hexadecimal of a key number, as signify's key numbers are shown.
static std::string number_hex(const unsigned char *number) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < key_number_size; i++) {
        s += digits[number[i] >> 4];
        s += digits[number[i] & 15];
    }
    return s;
}

std::string key_number_hex(const release_key &k) {
    return number_hex(k.number);
}

std::string read_public_key(const std::string &text, release_key &k) {
    unsigned char b[key_file_bytes] = {};
    std::string why = read_signify_file(text, "public key file", b, sizeof b);
    if (!why.empty())
        return why;
    if (memcmp(b, algorithm, algorithm_size) != 0)
        return "not an Ed25519 public key (its algorithm is not \"Ed\")";
    memcpy(k.number, b + algorithm_size, key_number_size);
    memcpy(k.key, b + algorithm_size + key_number_size, public_key_size);
    return "";
}

std::string check_signature(const std::string &message, const std::string &sig_text,
                            const release_key &k) {
    unsigned char b[sig_file_bytes] = {};
    std::string why = read_signify_file(sig_text, "signature file", b, sizeof b);
    if (!why.empty())
        return why;
    if (memcmp(b, algorithm, algorithm_size) != 0)
        return "not an Ed25519 signature (its algorithm is not \"Ed\")";
    const unsigned char *number = b + algorithm_size;
    if (memcmp(number, k.number, key_number_size) != 0)
        return "signed by key " + number_hex(number) + ", not by key " + key_number_hex(k);
    const uint8_t *sig = b + algorithm_size + key_number_size;
    if (!ed25519_sha512_verify(k.key, message.size(),
                               reinterpret_cast<const uint8_t *>(message.data()), sig))
        return "the signature does not verify";
    return "";
}
