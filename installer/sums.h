// sums.h -- SHA-256 digests and the lines of checksum files, read as
// `sha256sum -c` reads them and written as `sha256sum` writes them: the
// archive's checksum file and the record of an installation use the same.
#pragma once

#include <cstddef>
#include <string>
#include <sys/stat.h>

enum { sha256_size = 32 };

// The form of the lines of one checksum file, set by the first line of the
// hexadecimal forms: "HEX  NAME" and "HEX *NAME", or "HEX NAME" (one blank).
// Lines of the other form are not checksum lines then.
struct sum_reader {
    int one_blank; // -1 not known yet, 0 the two-character form, 1 one blank
};

// Reads one line of a checksum file (without its line feed; a carriage
// return at its end is dropped) into the digest and the name the line
// gives, unescaped. True for a checksum line: "HEX  NAME", "HEX *NAME",
// "HEX NAME" or "SHA256 (NAME) = HEX", with blanks or tabs in front and a
// '\' there when the name is escaped (\\, \n, \r). Comment lines ('#') and
// lines of any other form give false.
bool sum_line(sum_reader &r, const char *line, size_t len, unsigned char digest[sha256_size],
              std::string &name);

// The line sha256sum writes for a file of this name and digest, with its
// line feed: a name holding a '\', a line feed or a carriage return is
// escaped and the line begins with '\'.
std::string sum_text(const unsigned char digest[sha256_size], const std::string &name);

// A name as sha256sum writes it in a line: '\', line feed and carriage
// return as "\\", "\n" and "\r", escaped telling whether any was; and the
// name again from that (false for any other use of '\').
std::string escape_name(const std::string &name, bool &escaped);
bool unescape_name(std::string &name);

// The digest in lower-case hexadecimal.
std::string sum_hex(const unsigned char digest[sha256_size]);

// Opens a file for reading only when it is a regular file, and never in a
// way that waits (a FIFO, a device); with follow false a link is not
// followed. The descriptor, or -1 with errno set: ENOENT when nothing is
// there, EINVAL when it is no regular file.
int open_regular(const char *path, bool follow, struct stat *st);

// Reads a checksum file whole into text (at most sums_file_max bytes):
// 0, or the error number (as open_regular; EFBIG when it is larger).
enum { sums_file_max = 1 << 20 };
int read_sums_file(const char *path, bool follow, std::string &text);

// The SHA-256 of what an open file holds from where it stands to its end:
// 0, or the error number of the read that failed.
int fd_sha256(int fd, unsigned char digest[sha256_size]);
