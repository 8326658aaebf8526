// distcheck.h -- what the installer checks of the distribution archive before
// anything changes: that it is there, its checksum, and the list of what it
// holds.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The archive and its checksum file, in the current directory.
extern const char archive_name[];  // "quillma.rar"
extern const char checksum_name[]; // "quillma.sha256"

enum { sha256_size = 32 };

// Finds the SHA-256 of the file name in text, the lines of a checksum file
// as sha256sum writes them ("HEX  NAME" or "HEX *NAME"; "./NAME" is NAME);
// lines of another form are passed over. True with the digest when a line
// names it. fuzz/checksum_reader.cpp holds a second model of the format on
// purpose: change them together.
bool sha256_for(const char *text, size_t len, const char *name, unsigned char digest[sha256_size]);

// One entry of the archive's list.
struct member {
    std::string name;
    long long size; // -1 when the archive does not record it
    bool file;      // a regular file, not a link, a directory or a device
};

// The result of the checks: status 0 when the archive can be unpacked, else
// the exit status with message telling why. members lists the archive.
struct archive_check {
    int status;
    std::string message;
    bool checksum_checked; // a checksum file was there and matched
    std::vector<member> members;
};

// Checks the archive in the current directory: a readable regular file,
// its SHA-256 when a checksum file lies beside it, and a list that reads to
// its end and holds the reader and both language files as regular files.
archive_check check_archive();
