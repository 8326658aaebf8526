// replace.cpp -- puts a file in place the way package managers do: a complete
// new file beside the old one, then renamed over it, so that the name always
// holds either the whole old file or the whole new one.
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "install.h"

// Temporary names are ".NAME" + this tag + six letters or digits: a pattern
// no one else uses, so that clean-up never takes a user's own file.
static const char temp_tag[] = ".installing.";
enum { temp_random = 6 };

// The named temporary file while it exists, for removal by a signal.
static char temp_path[PATH_MAX];
static volatile sig_atomic_t temp_set = 0;

void remove_temp_file() {
    if (temp_set) {
        temp_set = 0;
        unlink(temp_path);
    }
}

static bool alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// True when entry is a temporary name of ours for name.
static bool temp_of(const char *entry, const char *name) {
    size_t n = strlen(name), t = sizeof temp_tag - 1;
    if (entry[0] != '.' || strncmp(entry + 1, name, n) != 0 ||
        strncmp(entry + 1 + n, temp_tag, t) != 0)
        return false;
    const char *r = entry + 1 + n + t;
    size_t i = 0;
    for (; r[i]; i++)
        if (!alnum(r[i]))
            return false;
    return i == temp_random;
}

// Removes the temporary files of ours that a run killed half way left
// behind. The caller holds the folder's lock, so no running installation
// owns one; only plain files of the user running are taken.
static void remove_leftovers(int dirfd, const char *name) {
    int fd = dup(dirfd);
    DIR *d = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!d) {
        if (fd >= 0)
            close(fd);
        return;
    }
    while (const dirent *e = readdir(d)) {
        struct stat st;
        if (temp_of(e->d_name, name) && fstatat(dirfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode) && st.st_uid == geteuid())
            unlinkat(dirfd, e->d_name, 0);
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

// Writes the whole of src into the open new file, with its mode, and makes
// it last: 0 or an error number.
static int fill(const char *src, int out, mode_t mode) {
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
    return err;
}

// A temporary name of ours for name, with a random part.
static void temp_name(char *buf, size_t size, const char *name) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char r[temp_random];
    if (getrandom(r, sizeof r, 0) != ssize_t(sizeof r))
        for (size_t i = 0; i < sizeof r; i++)
            r[i] = (unsigned char)(rand() ^ getpid() ^ (int)i);
    char tail[temp_random + 1];
    for (int i = 0; i < temp_random; i++)
        tail[i] = letters[r[i] % (sizeof letters - 1)];
    tail[temp_random] = 0;
    snprintf(buf, size, ".%s%s%s", name, temp_tag, tail);
}

// Keeps the temporary name for removal by a signal while it exists.
static void hold_temp(const char *dir, const char *temp) {
    temp_set = 0;
    snprintf(temp_path, sizeof temp_path, "%s/%s", dir, temp);
    temp_set = 1;
}

// Gives the anonymous file out a temporary name in the folder and holds
// that name for removal by a signal; 0 or an error. Signals wait until both
// are done, so that no kill finds the name made and not yet held.
static int link_anonymous(int out, const char *dir, int dirfd, const char *temp) {
    sigset_t all, old;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &old);
    int err = 0;
    if (linkat(out, "", dirfd, temp, AT_EMPTY_PATH) != 0) {
        // Without the right to link by descriptor, the link goes through /proc.
        char proc[64];
        snprintf(proc, sizeof proc, "/proc/self/fd/%d", out);
        if (linkat(AT_FDCWD, proc, dirfd, temp, AT_SYMLINK_FOLLOW) != 0)
            err = errno;
    }
    if (!err)
        hold_temp(dir, temp);
    sigprocmask(SIG_SETMASK, &old, nullptr);
    return err;
}

// Writes the new file as an anonymous file of the folder (O_TMPFILE), which a
// kill leaves nowhere, and names it only once it is whole: 0 and the name
// in temp, -1 where the file system or the system can't, or an error number.
static int write_anonymous(const char *src, const char *dir, int dirfd, const char *name,
                           mode_t mode, char *temp, size_t size) {
    int out = openat(dirfd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (out < 0)
        return (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) ? -1 : errno;
    int err = fill(src, out, mode);
    for (int tries = 0; !err && tries < 100; tries++) {
        temp_name(temp, size, name);
        err = link_anonymous(out, dir, dirfd, temp);
        if (err != EEXIST)
            break;
    }
    if (err == ENOENT || err == EPERM || err == EXDEV)
        err = -1;
    if (close(out) != 0 && !err) {
        err = errno;
        unlinkat(dirfd, temp, 0);
        temp_set = 0;
    }
    return err;
}

// Writes the new file under a temporary name from the start, where no
// anonymous file can be made: 0 and the name in temp, or an error number.
static int write_named(const char *src, const char *dir, int dirfd, const char *name, mode_t mode,
                       char *temp, size_t size) {
    int out = -1;
    for (int tries = 0; out < 0 && tries < 100; tries++) {
        temp_name(temp, size, name);
        out = openat(dirfd, temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (out < 0 && errno != EEXIST)
            return errno;
    }
    if (out < 0)
        return EEXIST;
    hold_temp(dir, temp);
    int err = fill(src, out, mode);
    if (close(out) != 0 && !err)
        err = errno;
    if (err) {
        unlinkat(dirfd, temp, 0);
        temp_set = 0;
    }
    return err;
}

int replace_file(const char *src, const char *dir, const char *name, mode_t mode) {
    char temp[NAME_MAX + 1];
    if (strlen(name) + sizeof temp_tag + temp_random + 1 > sizeof temp ||
        strlen(dir) + 1 + sizeof temp > sizeof temp_path)
        return ENAMETOOLONG;
    int dirfd = open(*dir ? dir : "/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd < 0)
        return errno;
    remove_leftovers(dirfd, name);
    int err = write_anonymous(src, dir, dirfd, name, mode, temp, sizeof temp);
    if (err < 0)
        err = write_named(src, dir, dirfd, name, mode, temp, sizeof temp);
    if (!err) {
        if (renameat(dirfd, temp, dirfd, name) != 0) {
            err = errno;
            unlinkat(dirfd, temp, 0);
        }
        temp_set = 0;
    }
    // Makes the folder's new entry last too; a file system that can't is no error.
    if (!err)
        fsync(dirfd);
    close(dirfd);
    return err;
}
