// reading.cpp -- the run's own copy of the archive: an unnamed file, and the
// archive library's reading of it by positioned reads through its descriptor.
#include "reading.h"

#include <archive.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The library asks for the next block of the copy.
static la_ssize_t copy_read(archive *, void *data, const void **buf) {
    copy_source &s = *(copy_source *)data;
    long long left = s.size - s.at;
    size_t want = left < copy_block ? size_t(left) : size_t(copy_block);
    ssize_t got = 0;
    while (want > 0 && (got = pread(s.fd, s.block, want, s.at)) < 0 && errno == EINTR) {
    }
    if (got < 0)
        return ARCHIVE_FATAL;
    s.at += got;
    *buf = s.block;
    return got;
}

// The library skips bytes it does not want.
static la_int64_t copy_skip(archive *, void *data, la_int64_t request) {
    copy_source &s = *(copy_source *)data;
    long long left = s.size - s.at;
    la_int64_t n = request < 0 ? 0 : request < left ? request : left;
    s.at += n;
    return n;
}

// The library moves to another place of the copy.
static la_int64_t copy_seek(archive *, void *data, la_int64_t offset, int whence) {
    copy_source &s = *(copy_source *)data;
    long long to = whence == SEEK_SET   ? offset
                   : whence == SEEK_CUR ? s.at + offset
                                        : s.size + offset;
    if (to < 0 || to > s.size)
        return ARCHIVE_FATAL;
    s.at = to;
    return to;
}

int open_copy(archive *a, copy_source &src, int fd, long long size) {
    src = {fd, 0, size, (unsigned char *)malloc(copy_block)};
    archive_read_support_format_rar(a);
    if (!src.block)
        return ENOMEM;
    archive_read_set_callback_data(a, &src);
    archive_read_set_read_callback(a, copy_read);
    archive_read_set_skip_callback(a, copy_skip);
    archive_read_set_seek_callback(a, copy_seek);
    return archive_read_open1(a) == ARCHIVE_OK ? 0 : EIO;
}

void close_copy(copy_source &src) {
    free(src.block);
    src.block = nullptr;
}

int read_at(int fd, void *buf, size_t n, long long at) {
    unsigned char *p = (unsigned char *)buf;
    while (n > 0) {
        ssize_t got = pread(fd, p, n, at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return errno;
        if (got == 0)
            return EIO;
        p += got;
        n -= size_t(got);
        at += got;
    }
    return 0;
}

int unnamed_file(const char *folder) {
    int fd = open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
        return fd;
    std::string name = std::string(folder) + "/.quillma.rar.XXXXXX";
    fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0)
        unlink(name.c_str());
    return fd;
}
