// signature.h -- signify's Ed25519 public keys and detached signatures, read
// as strictly as they are written, and a message checked against them
// (nettle): the release signs its checksum file so.
#pragma once

#include <cstddef>
#include <string>

enum {
    key_number_size = 8,  // the number signify gives a key pair, in each file of it
    public_key_size = 32, // an Ed25519 public key
    signature_size = 64,  // an Ed25519 signature
    // The largest key or signature file read (signify's own buffer is 2048
    // bytes with the NUL), and the longest comment (signify's 1024 with the NUL).
    signify_file_max = 2047,
    signify_comment_max = 1023,
};

// A public key as signify writes it: its number and the Ed25519 key.
struct release_key {
    unsigned char number[key_number_size];
    unsigned char key[public_key_size];
};

// The text of the release public key built into the installer (a public key
// file of signify's); the build writes it from the key it signs with.
extern const char release_public_key[];

// Reads the text of a signify public key file: "untrusted comment: " and a
// comment on the first line, then the base64 of "Ed", the key number and the
// key, each line ending with a line feed, nothing after. Empty when it is
// read into k, else a short reason.
std::string read_public_key(const std::string &text, release_key &k);

// Checks a detached signature in signify's format (an "untrusted comment: "
// line, then the base64 of "Ed", the key number and the signature) of the
// message against k. Empty when it verifies; else a short reason: not a
// signature file, a signature of another algorithm, a signature by another
// key (both key numbers named), or a signature that does not verify.
std::string check_signature(const std::string &message, const std::string &sig_text,
                            const release_key &k);

// The key number in hexadecimal, as the messages name a key.
std::string key_number_hex(const release_key &k);
