// replace.cpp -- puts a file in place the way package managers do: a complete
// new file beside the old one, then renamed over it, so that the name always
// holds either the whole old file or the whole new one.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "install.h"

// The random part that mkstemp puts at the end of a temporary name.
static const char temp_suffix[] = "XXXXXX";
enum { temp_random = sizeof temp_suffix - 1 };

// True when entry is a temporary name of ours for name: ".NAME." and six
// letters or digits, as mkstemp makes them.
static bool temp_of(const char *entry, const char *name) {
    size_t n = strlen(name);
    if (entry[0] != '.' || strncmp(entry + 1, name, n) != 0 || entry[n + 1] != '.')
        return false;
    const char *r = entry + n + 2;
    size_t i = 0;
    for (; r[i]; i++) {
        char c = r[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    }
    return i == temp_random;
}

// Removes the plain files that an earlier run killed half way left behind.
static void remove_leftovers(const char *dir, const char *name) {
    DIR *d = opendir(*dir ? dir : "/");
    if (!d)
        return;
    int fd = dirfd(d);
    while (const dirent *e = readdir(d)) {
        struct stat st;
        if (temp_of(e->d_name, name) && fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode))
            unlinkat(fd, e->d_name, 0);
    }
    closedir(d);
}

// Copies everything from in to out; 0, or the error number of the read or
// write that failed.
static int copy_all(int in, int out) {
    static char block[65536];
    for (;;) {
        ssize_t got = read(in, block, sizeof block);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return errno;
        if (got == 0)
            return 0;
        for (ssize_t done = 0; done < got;) {
            ssize_t put = write(out, block + done, size_t(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put < 0)
                return errno;
            done += put;
        }
    }
}

// Writes the whole of src into the open temporary file, with its mode, and
// makes it last: 0 or an error number. The file is closed in every case.
static int fill_temp(const char *src, int out, mode_t mode) {
    int err = 0;
    int in = open(src, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        err = errno;
    if (!err)
        err = copy_all(in, out);
    if (in >= 0)
        close(in);
    if (!err && fchmod(out, mode) != 0)
        err = errno;
    if (!err && fsync(out) != 0)
        err = errno;
    if (close(out) != 0 && !err)
        err = errno;
    return err;
}

// Makes the directory's new entry last too; a file system that can't is no error.
static void sync_dir(const char *dir) {
    int fd = open(*dir ? dir : "/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

int replace_file(const char *src, const char *dir, const char *name, mode_t mode) {
    char temp[PATH_MAX], target[PATH_MAX];
    if (snprintf(temp, sizeof temp, "%s/.%s.%s", dir, name, temp_suffix) >= int(sizeof temp) ||
        snprintf(target, sizeof target, "%s/%s", dir, name) >= int(sizeof target))
        return ENAMETOOLONG;
    remove_leftovers(dir, name);
    int out = mkostemp(temp, O_CLOEXEC);
    if (out < 0)
        return errno;
    int err = fill_temp(src, out, mode);
    if (!err && rename(temp, target) != 0)
        err = errno;
    if (err) {
        unlink(temp);
        return err;
    }
    sync_dir(dir);
    return 0;
}
