// signature_test.cpp -- the installer's reader of signify's keys and
// signatures against the real signify-openbsd: what signify signs is
// accepted, each kind of damage is refused with its reason (and signify
// refuses it too, unless the reader is the stricter), and what the build
// signed verifies with signify.
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "proc.h"
#include "signature.h"
#include "signing_kit.h"

using namespace qmtest;

namespace {

// base64 as coreutils reads and writes it, apart from the reader's nettle.
std::string b64_decode(const std::string &line) {
    ProcOptions o;
    o.input = line;
    // coreutils fails on input that is not base64, which the check below turns into a test
    // failure. Only text expected to decode may come here, not a line damaged on purpose.
    ProcResult r = run_process({"base64", "-d"}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

std::string b64_encode(const std::string &bytes) {
    ProcOptions o;
    o.input = bytes;
    // Without -w0 the output would be wrapped at 76 characters, and the 100 characters of a
    // signature's 74 bytes would fall on two lines. With it no line feed is written at all, so the
    // caller adds the one that ends the line.
    ProcResult r = run_process({"base64", "-w0"}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// The bytes of a signify file's second line.
std::string decoded(const std::string &text) {
    // Without any line feed, find gives npos and adding 1 wraps to 0, so the whole text would be
    // taken as the base64.
    size_t first = text.find('\n') + 1;
    return b64_decode(text.substr(first, text.find('\n', first) - first));
}

// A signify file's text with its decoded bytes changed by edit.
std::string reencoded(const std::string &text, const std::function<void(std::string &)> &edit) {
    std::string bytes = decoded(text);
    edit(bytes);
    // The comment line stays byte for byte as it was, so a refusal can come only from the new
    // second line. Anything after the old second line is dropped.
    return text.substr(0, text.find('\n') + 1) + b64_encode(bytes) + "\n";
}

// The key number a signify file (a key's or a signature's) gives, as its
// bytes 2 to 9 in hexadecimal.
std::string number_of(const std::string &text) {
    std::string bytes = decoded(text);
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    // The second bound keeps a file that decodes to fewer than ten bytes from being read past its
    // end; it then gives a shorter number.
    for (size_t i = 2; i < 10 && i < bytes.size(); i++) {
        // The cast matters where char is signed: a byte such as 0xA7 would be negative and index
        // before digits. As unsigned it gives 10 and 7, thus "a7".
        hex += digits[(unsigned char)bytes[i] >> 4];
        hex += digits[(unsigned char)bytes[i] & 15];
    }
    return hex;
}

std::string replaced(std::string s, const std::string &from, const std::string &to) {
    // The search goes on behind the inserted text, because that text may contain from. With "\n"
    // turned into "\r\n", a line feed at 5 moves to 6 and the search resumes at 7; resuming at 5
    // would find the same line feed for ever. An empty from would not end either.
    for (size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += to.size())
        s.replace(p, from.size(), to);
    return s;
}

// A signify file's text with a comment of n bytes.
std::string long_comment(const std::string &text, size_t n) {
    // The tail begins with the line feed itself, so the base64 line is kept. With n at 1023 a
    // signature file has 19 + 1023 + 1 + 100 + 1 = 1144 bytes, well under the 2047 allowed, so it
    // is the comment limit that these cases reach.
    return "untrusted comment: " + std::string(n, 'c') + text.substr(text.find('\n'));
}

// Two key pairs of signify's, "a" (the key checked against) and "b".
class Signature : public ::testing::Test {
  protected:
    void SetUp() override {
        make_key_pair(dir.file("a"));
        make_key_pair(dir.file("b"), "another key");
        a_pub = read_file(dir.file("a.pub"));
        b_pub = read_file(dir.file("b.pub"));
        // A fatal failure here keeps the test body from running with an unfilled key.
        ASSERT_EQ(read_public_key(a_pub, a), "");
    }
    // Signs message with the secret key of pair name; the signature's text.
    std::string signed_by(const std::string &name, const std::string &message) {
        // The files m and m.sig stay in dir after the return: each call replaces those of the one
        // before, and the public key cases read m.sig from there.
        write_file(dir.file("m"), message);
        sign_file(dir.file("m"), dir.file(name + ".sec"));
        return read_file(dir.file("m.sig"));
    }
    TempDir dir;
    std::string a_pub, b_pub;
    release_key a;
};

// One signed message, then what is changed before it is checked.
struct sig_case {
    const char *name;
    std::string message;
    std::string signer;
    // Runs after the signing, so a changed message no longer fits its signature. The folder is
    // passed so that a case can put another file, such as a.pub, in the signature's place.
    std::function<void(std::string &message, std::string &sig, const std::string &dir)> change;
    std::string reason; // "{a}", "{b}": the key numbers of the pairs; "{sig}": the signature's
    // Kept apart from reason because the two may differ: a case with a reason and true here is one
    // where the reader is stricter than signify.
    bool signify_accepts;
};

const std::string big(300000, 'q');
// The length is given because the text starts with a NUL; without it the string would be empty.
const std::string binary("\0\xff\n\r\x80 sums\n", 11);
const char *const not_sig = "not a signature file: ";
const std::string no_comment =
    std::string(not_sig) + "its first line is not \"untrusted comment: \" and a comment";
// 74 is 2 bytes of algorithm, 8 of key number and 64 of signature.
const std::string not_b64 = std::string(not_sig) + "its second line is not the base64 of 74 bytes";

auto keep = [](std::string &, std::string &, const std::string &) {};

// The table copies the strings above while it is initialized, so they must stay defined before it
// in this file.
const std::vector<sig_case> sig_cases = {
    {"signed", "sums\n", "a", keep, "", true},
    {"empty message", "", "a", keep, "", true},
    {"binary message", binary, "a", keep, "", true},
    {"large message", big, "a", keep, "", true},
    {"another key", "sums\n", "b", keep, "signed by key {b}, not by key {a}", false},
    {"key number changed at its end", "sums\n", "a",
     [](std::string &, std::string &s, const std::string &) {
         // Byte 9 is the last of the key number, so a comparison that stopped short would miss it.
         // The signature itself is intact, but the key numbers are compared before it is verified.
         s = reencoded(s, [](std::string &b) { b[9] ^= 1; });
     },
     "signed by key {sig}, not by key {a}", false},
    {"message changed", "sums\n", "a",
     [](std::string &m, std::string &, const std::string &) { m[0] = 'S'; },
     "the signature does not verify", false},
    {"message longer", "sums\n", "a",
     [](std::string &m, std::string &, const std::string &) { m += "x"; },
     "the signature does not verify", false},
    {"signature byte changed", "sums\n", "a",
     [](std::string &, std::string &s, const std::string &) {
         // The signature starts at byte 10, so this is its byte 30. Algorithm and key number still
         // match, and the check gets as far as the verification.
         s = reencoded(s, [](std::string &b) { b[40] ^= 1; });
     },
     "the signature does not verify", false},
    {"wrong algorithm", "sums\n", "a",
     [](std::string &, std::string &s, const std::string &) {
         s = reencoded(s, [](std::string &b) { b[1] = 'x'; });
     },
     "not an Ed25519 signature (its algorithm is not \"Ed\")", false},
    {"one byte short", "sums\n", "a",
     [](std::string &, std::string &s, const std::string &) {
         // 73 bytes also encode to 100 characters, with "==" at the end instead of "=". The
         // reader's length test passes and the count of decoded bytes refuses it. The 75 bytes of
         // the next case give 100 characters too, without padding.
         s = reencoded(s, [](std::string &b) { b.pop_back(); });
     },
     not_b64, false},
    {"one byte long", "sums\n", "a",
     [](std::string &, std::string &s, const std::string &) {
         s = reencoded(s, [](std::string &b) { b += 'x'; });
     },
     not_b64, false},
    {"truncated in the base64", "sums\n", "a",
     [](std::string &, std::string &s, const std::string &) { s.resize(s.size() - 30); },
     std::string(not_sig) + "its second line does not end with a line feed", false},
    {"truncated, line feed kept", "sums\n", "a",
     [](std::string &, std::string &s, const std::string &) { s.erase(s.size() - 9, 8); }, not_b64,
     false},
    {"garbled character", "sums\n", "a",
     [](std::string &, std::string &s, const std::string &) { s[s.find('\n') + 20] = '*'; },
     not_b64, false},
    {"blank in the base64", "sums\n", "a",
     [](std::string &, std::string &s, const std::string &) { s.insert(s.find('\n') + 20, " "); },
     not_b64, true},
    {"padding dropped", "sums\n", "a",
     [](std::string &, std::string &s, const std::string &) { s.erase(s.size() - 2, 1); }, not_b64,
     false},
    {"comment header changed", "sums\n", "a",
     [](std::string &, std::string &s, const std::string &) {
         s = replaced(s, "untrusted", "trusted");
     },
     no_comment, false},
    {"comment without its blank", "sums\n", "a",
     [](std::string &, std::string &s, const std::string &) {
         s = replaced(s, "comment: ", "comment:");
     },
     no_comment, false},
    {"empty comment", "sums\n", "a",
     [](std::string &, std::string &s, const std::string &) {
         // The line feed then stands at 19, the length of the header, and the reader wants at
         // least one byte between them.
         s = "untrusted comment: " + s.substr(s.find('\n'));
     },
     no_comment, false},
    {"NUL in the comment", "sums\n", "a",
     [](std::string &, std::string &s, const std::string &) { s[21] = '\0'; }, no_comment, false},
    // signify takes a comment of up to 1023 bytes.
    {"longest comment", "sums\n", "a",
     [](std::string &, std::string &s, const std::string &) { s = long_comment(s, 1023); }, "",
     true},
    {"comment too long", "sums\n", "a",
     [](std::string &, std::string &s, const std::string &) { s = long_comment(s, 1024); },
     std::string(not_sig) + "its comment is longer than 1023 bytes", false},
    {"one line only", "sums\n", "a",
     [](std::string &, std::string &s, const std::string &) { s = s.substr(0, s.find('\n')); },
     no_comment, false},
    {"empty file", "sums\n", "a",
     [](std::string &, std::string &s, const std::string &) { s.clear(); }, no_comment, false},
    {"a public key in its place", "sums\n", "a",
     [](std::string &, std::string &s, const std::string &d) { s = read_file(d + "/a.pub"); },
     not_b64, false},
    // Where signify-openbsd reads no further than the two lines, the reader
    // takes nothing after them.
    {"bytes after the lines", "sums\n", "a",
     [](std::string &, std::string &s, const std::string &) { s += "x"; },
     std::string(not_sig) + "there is more after its second line", true},
    {"carriage returns", "sums\n", "a",
     [](std::string &, std::string &s, const std::string &) { s = replaced(s, "\n", "\r\n"); },
     not_b64, true},
    {"larger than signify reads", "sums\n", "a",
     [](std::string &, std::string &s, const std::string &) { s += std::string(2000, '\n'); },
     std::string(not_sig) + "larger than 2047 bytes", true},
};

TEST_F(Signature, EachCaseAsSignifySeesIt) {
    for (const sig_case &c : sig_cases) {
        SCOPED_TRACE(c.name);
        std::string message = c.message;
        std::string sig = signed_by(c.signer, message);
        c.change(message, sig, dir.path());
        std::string want =
            replaced(replaced(c.reason, "{a}", number_of(a_pub)), "{b}", number_of(b_pub));
        // Decoded just for the cases that ask for it: other changes leave a second line that is
        // not base64, and decoding that would fail the test by itself.
        if (want.find("{sig}") != std::string::npos)
            want = replaced(want, "{sig}", number_of(sig));
        EXPECT_EQ(check_signature(message, sig, a), want);
        // The changed message and signature replace the signed ones, so that signify judges the
        // same bytes as the reader did.
        write_file(dir.file("m"), message);
        write_file(dir.file("m.sig"), sig);
        ProcResult r = signify_verify(dir.file("m"), dir.file("a.pub"));
        EXPECT_EQ(r.status == 0, c.signify_accepts) << r.out << r.err;
    }
}

// One public key file of signify's, then what is changed before it is read.
struct key_case {
    const char *name;
    std::function<void(std::string &key, const std::string &dir)> change;
    // Empty when the key must be accepted; the test then compares the number and key read as well.
    std::string reason;
};

const char *const not_key = "not a public key file: ";
// 42 is 2 bytes of algorithm, 8 of key number and 32 of key.
const std::string not_key_b64 =
    std::string(not_key) + "its second line is not the base64 of 42 bytes";

const std::vector<key_case> key_cases = {
    {"signify's public key", [](std::string &, const std::string &) {}, ""},
    {"its secret key", [](std::string &k, const std::string &d) { k = read_file(d + "/a.sec"); },
     not_key_b64},
    {"a signature", [](std::string &k, const std::string &d) { k = read_file(d + "/m.sig"); },
     not_key_b64},
    {"wrong algorithm",
     [](std::string &k, const std::string &) {
         k = reencoded(k, [](std::string &b) { b[0] = 'X'; });
     },
     "not an Ed25519 public key (its algorithm is not \"Ed\")"},
    {"one byte short",
     [](std::string &k, const std::string &) {
         // 41 bytes still encode to 56 characters, as 42 do, so here too the decoded size decides.
         k = reencoded(k, [](std::string &b) { b.pop_back(); });
     },
     not_key_b64},
    {"comment header changed",
     [](std::string &k, const std::string &) { k = replaced(k, "untrusted", "Untrusted"); },
     std::string(not_key) + "its first line is not \"untrusted comment: \" and a comment"},
    {"no final line feed", [](std::string &k, const std::string &) { k.pop_back(); },
     std::string(not_key) + "its second line does not end with a line feed"},
    {"a third line", [](std::string &k, const std::string &) { k += "RWQ=\n"; },
     std::string(not_key) + "there is more after its second line"},
};

TEST_F(Signature, PublicKeyFiles) {
    // Called for the m.sig it leaves in dir, which the case "a signature" reads; the returned text
    // is not needed.
    signed_by("a", "sums\n");
    for (const key_case &c : key_cases) {
        SCOPED_TRACE(c.name);
        std::string key = a_pub;
        c.change(key, dir.path());
        release_key k = {};
        EXPECT_EQ(read_public_key(key, k), c.reason);
        if (c.reason.empty()) {
            EXPECT_EQ(key_number_hex(k), number_of(a_pub));
            // The key is everything from byte 10 on, decoded by coreutils, so nettle's result is
            // compared with an independent one.
            EXPECT_EQ(std::string((const char *)k.key, public_key_size), decoded(key).substr(10));
        }
    }
}

// The build's own: the key built into the installer is the public key the
// build signs for, and what the build signed verifies, with signify and here.
TEST(BuildSignature, DemoChecksumVerifies) {
    EXPECT_EQ(std::string(release_public_key), read_file(build_public_key_path()));
    release_key k;
    // Fatal on failure, since k has no initial value and is filled only when the key is read.
    ASSERT_EQ(read_public_key(release_public_key, k), "");
    ProcResult r = signify_verify(DEMO_CHECKSUM, build_public_key_path());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(check_signature(read_file(DEMO_CHECKSUM),
                              read_file(std::string(DEMO_CHECKSUM) + ".sig"), k),
              "");
}

} // namespace
