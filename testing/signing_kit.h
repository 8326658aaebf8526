// signing_kit.h -- signatures for the installer's tests, made and checked
// with the real signify-openbsd: files signed with the build's secret key
// (the one whose public key the installer carries) or with a key pair of
// the test's own.
#pragma once

#include <string>

#include "proc.h"

namespace qmtest {

// The build's key pair (packaging/signing.cmake): the public key file the
// installer carries, and the secret key the build signs with.
std::string build_public_key_path();
std::string build_secret_key_path();

// Writes path + ".sig", signify's detached signature of the file at path,
// with the secret key (the build's unless named); a failure fails the test.
void sign_file(const std::string &path, const std::string &secret_key = build_secret_key_path());

// Makes a new key pair without a passphrase: base + ".pub" and base + ".sec".
void make_key_pair(const std::string &base, const std::string &comment = "Quillmate test key");

// The number of the key in a public key file, in hexadecimal, as the
// installer names it; that of the build's key.
std::string key_number_of(const std::string &public_key);
std::string build_key_number();

// signify-openbsd -V of path against path + ".sig" with the public key.
ProcResult signify_verify(const std::string &path, const std::string &public_key);

} // namespace qmtest
