// reading.h -- the archive's one reading: quillma.rar copied once, while its
// SHA-256 is taken, into an unnamed file of the run's own, which everything
// after reads through its descriptor: the archive library, the walk of its
// headers, unrar's input.
#pragma once

#include <cstddef>
#include <string>

struct archive;

// A reading of the copy from its start, for the archive library: each
// reader keeps its own place, so several may read the one descriptor.
struct copy_source {
    int fd;
    long long at, size;
    unsigned char *block; // of copy_block bytes, while the reading is open
};
enum { copy_block = 1 << 17 };

// Opens the archive library's reading a of the copy (RAR only): 0, or the
// error number (EIO: the library can't read it; its error string says why).
// The source must outlive the reading, and close_copy frees it after
// archive_read_free.
int open_copy(archive *a, copy_source &src, int fd, long long size);
void close_copy(copy_source &src);

// Reads exactly n bytes at offset at of fd: 0, or the error number (EIO
// when the file ends first).
int read_at(int fd, void *buf, size_t n, long long at);

// Makes a file with no name in folder, for reading and writing, that only
// this run can reach: O_TMPFILE where the file system allows, else a file
// made with a fresh name and unlinked at once. The descriptor, or -1 with errno.
int unnamed_file(const char *folder);
