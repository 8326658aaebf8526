// signature_reader.cpp -- fuzz target of the installer's reader of signify's
// public keys and signatures (read_public_key, check_signature): on any key
// text, signature text and message its verdict, reason for reason, is that
// of a second, plain model of the two files' format, which decodes base64
// by hand and verifies with nettle directly; and what is signed with a key
// of the target's own, under a comment from the input, is accepted while
// the message stays and refused once it changes.
//
// The input: two bytes (little-endian) giving the key text's length, two
// giving the signature text's, then the key text, the signature text and
// the message (the lengths are cut to what is there).
#include "kit.h"
#include "signature.h"

#include <cstring>
#include <nettle/base64.h>
#include <nettle/eddsa.h>
#include <string>

namespace {

// The model, written apart from installer/signature.cpp on purpose: a form
// that one comes to take or refuse must change in the other too. A file is
// at most 2047 bytes: a first line (to the first line feed) of
// "untrusted comment: " and 1 to 1023 bytes without a NUL; a second line
// ending with a line feed that is the canonical base64 of exactly the
// file's bytes (4 characters for each 3 bytes or part, '=' filling the last
// group and only there, no bits left over); nothing after.
const char header[] = "untrusted comment: ";

int sextet(char c) {
    const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const char *p = c ? strchr(alphabet, c) : nullptr;
    return p ? int(p - alphabet) : -1;
}

// Decodes line as the canonical base64 of exactly n bytes.
bool model_base64(const std::string &line, size_t n, unsigned char *out) {
    size_t groups = (n + 2) / 3, pad = (3 - n % 3) % 3;
    if (line.size() != groups * 4)
        return false;
    std::string bits;
    for (size_t i = 0; i < line.size(); i++) {
        bool padding = i >= line.size() - pad;
        if (padding != (line[i] == '='))
            return false;
        if (padding)
            continue;
        int v = sextet(line[i]);
        if (v < 0)
            return false;
        for (int b = 5; b >= 0; b--)
            bits += char('0' + ((v >> b) & 1));
    }
    // What is left past the last whole byte must be zeros.
    if (bits.find('1', n * 8) != std::string::npos)
        return false;
    for (size_t i = 0; i < n; i++) {
        unsigned v = 0;
        for (size_t b = 0; b < 8; b++)
            v = v << 1 | unsigned(bits[i * 8 + b] - '0');
        out[i] = (unsigned char)v;
    }
    return true;
}

std::string model_file(const std::string &text, const char *what, unsigned char *out, size_t n) {
    std::string no = std::string("not a ") + what + ": ";
    if (text.size() > 2047)
        return no + "larger than 2047 bytes";
    size_t lf = text.find('\n');
    std::string first = text.substr(0, lf);
    size_t h = sizeof header - 1;
    if (lf == std::string::npos || first.rfind(header, 0) != 0 || first.size() == h ||
        first.find('\0') != std::string::npos)
        return no + "its first line is not \"untrusted comment: \" and a comment";
    if (first.size() - h > 1023)
        return no + "its comment is longer than 1023 bytes";
    size_t lf2 = text.find('\n', lf + 1);
    if (lf2 == std::string::npos)
        return no + "its second line does not end with a line feed";
    if (!model_base64(text.substr(lf + 1, lf2 - lf - 1), n, out))
        return no + "its second line is not the base64 of " + std::to_string(n) + " bytes";
    if (lf2 + 1 < text.size())
        return no + "there is more after its second line";
    return "";
}

std::string hex(const unsigned char *p, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += "0123456789abcdef"[p[i] >> 4];
        s += "0123456789abcdef"[p[i] & 15];
    }
    return s;
}

std::string model_key(const std::string &text, release_key &k) {
    unsigned char b[42];
    std::string why = model_file(text, "public key file", b, sizeof b);
    if (!why.empty())
        return why;
    if (b[0] != 'E' || b[1] != 'd')
        return "not an Ed25519 public key (its algorithm is not \"Ed\")";
    memcpy(k.number, b + 2, 8);
    memcpy(k.key, b + 10, 32);
    return "";
}

std::string model_check(const std::string &message, const std::string &text, const release_key &k) {
    unsigned char b[74];
    std::string why = model_file(text, "signature file", b, sizeof b);
    if (!why.empty())
        return why;
    if (b[0] != 'E' || b[1] != 'd')
        return "not an Ed25519 signature (its algorithm is not \"Ed\")";
    if (memcmp(b + 2, k.number, 8) != 0)
        return "signed by key " + hex(b + 2, 8) + ", not by key " + hex(k.number, 8);
    if (!ed25519_sha512_verify(k.key, message.size(), (const uint8_t *)message.data(), b + 10))
        return "the signature does not verify";
    return "";
}

// A signify file of the given comment and bytes, base64 by nettle.
std::string signify_text(const std::string &comment, const unsigned char *b, size_t n) {
    std::string line(BASE64_ENCODE_RAW_LENGTH(n), '\0');
    base64_encode_raw(reinterpret_cast<char *>(line.data()), n, b);
    return header + comment + "\n" + line + "\n";
}

// The target's own key pair: the key number and the secret key are fixed.
const unsigned char own_number[8] = {'q', 'u', 'i', 'l', 'l', 'f', 'z', 'z'};
const unsigned char own_secret[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                      12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
                                      23, 24, 25, 26, 27, 28, 29, 30, 31};

// Signs message with the target's key, under a comment made of the input's
// bytes (cut to a line signify would write), and holds the reader to it.
void own_signature(const std::string &message, const std::string &bytes) {
    std::string comment = bytes.substr(0, 200);
    for (char &c : comment)
        if (c == '\n' || c == '\0')
            c = ' ';
    if (comment.empty())
        comment = "verify with quillmate.pub";
    unsigned char pub[42] = {'E', 'd'}, sig[74] = {'E', 'd'};
    memcpy(pub + 2, own_number, 8);
    ed25519_sha512_public_key(pub + 10, own_secret);
    memcpy(sig + 2, own_number, 8);
    ed25519_sha512_sign(pub + 10, own_secret, message.size(), (const uint8_t *)message.data(),
                        sig + 10);
    release_key k;
    std::string why = read_public_key(signify_text(comment, pub, sizeof pub), k);
    if (!why.empty())
        fuzzkit::broken("the target's own public key is refused", why);
    std::string text = signify_text(comment, sig, sizeof sig);
    why = check_signature(message, text, k);
    if (!why.empty())
        fuzzkit::broken("a signature of the target's own key is refused", why);
    std::string changed = message;
    if (changed.empty())
        changed = "x";
    else
        changed[changed.size() / 2] ^= 0x20;
    if (check_signature(changed, text, k) != "the signature does not verify")
        fuzzkit::broken("a signature is accepted for a changed message", fuzzkit::shown(changed));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4)
        return 0;
    size_t key_len = size_t(data[0] | data[1] << 8), sig_len = size_t(data[2] | data[3] << 8);
    std::string rest(reinterpret_cast<const char *>(data) + 4, size - 4);
    std::string key_text = rest.substr(0, key_len);
    rest.erase(0, key_text.size());
    std::string sig_text = rest.substr(0, sig_len);
    std::string message = rest.substr(sig_text.size());

    release_key k = {}, mk = {};
    std::string why = read_public_key(key_text, k), model_why = model_key(key_text, mk);
    if (why != model_why)
        fuzzkit::broken("the key's verdict differs from the model's",
                        "reader: " + why + "\nmodel: " + model_why + "\n" +
                            fuzzkit::shown(key_text));
    if (why.empty() && memcmp(&k, &mk, sizeof k) != 0)
        fuzzkit::broken("the key read differs from the model's", fuzzkit::shown(key_text));
    // A key that does not read leaves the signature to the installer's own.
    if (!why.empty() && !read_public_key(release_public_key, k).empty())
        fuzzkit::broken("the installer's release key does not read");

    why = check_signature(message, sig_text, k);
    model_why = model_check(message, sig_text, k);
    if (why != model_why)
        fuzzkit::broken("the signature's verdict differs from the model's",
                        "reader: " + why + "\nmodel: " + model_why + "\n" +
                            fuzzkit::shown(sig_text));
    own_signature(message, key_text);
    return 0;
}
