// replace.cpp -- puts a file in place the way package managers do: a complete
// new file beside the old one, then renamed over it, so that the name always
// holds either the whole old file or the whole new one.
#include "replace.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "atend.h"
#include "files.h"

// Temporary names are ".NAME" + this tag + six letters or digits: a pattern
// no one else uses, so that clean-up never takes a user's own file.
static const char temp_tag[] = ".installing.";
enum { temp_random = 6 };

// The named temporary files while they exist, by full path, for their
// removal when the run ends.
enum { slots = 4 };
static char temp_paths[slots][PATH_MAX];
static volatile sig_atomic_t temp_set[slots];

// Removes every temporary file still held. Safe inside a signal handler.
static void remove_temp_files() {
    for (int i = 0; i < slots; i++)
        if (temp_set[i]) {
            temp_set[i] = 0;
            unlink(temp_paths[i]);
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

// True when entry is the temporary name of a file this run has staged.
static bool held_here(const char *entry) {
    size_t n = strlen(entry);
    for (int i = 0; i < slots; i++) {
        size_t len = strlen(temp_paths[i]);
        if (temp_set[i] && len > n && temp_paths[i][len - n - 1] == '/' &&
            strcmp(temp_paths[i] + len - n, entry) == 0)
            return true;
    }
    return false;
}

// Removes the temporary files of ours that a run killed half way left
// behind. The caller holds the folder's lock, so no running installation
// owns one but this one, whose staged files stay; only plain files of the
// user running are taken.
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
        if (temp_of(e->d_name, name) && !held_here(e->d_name) &&
            fstatat(dirfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            st.st_uid == geteuid())
            unlinkat(dirfd, e->d_name, 0);
    }
    closedir(d);
}

int write_all(int out, const void *data, size_t n) {
    const char *p = static_cast<const char *>(data);
    for (size_t done = 0; done < n;) {
        ssize_t put = write(out, p + done, n - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0)
            return errno;
        done += size_t(put);
    }
    return 0;
}

// Copies the whole file src into the open new file with the file layer's
// copying loop: 0, or the error number of what failed.
static int copy_into(const char *src, int out) {
    int in = open(src, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return errno;
    int mine = dup(out);
    FILE *fin = fdopen(in, "rb");
    FILE *fout = mine >= 0 ? fdopen(mine, "wb") : nullptr;
    if (!fin || !fout) {
        int err = errno ? errno : ENOMEM;
        fin ? fclose(fin) : close(in);
        if (fout)
            fclose(fout);
        else if (mine >= 0)
            close(mine);
        return err;
    }
    errno = 0;
    return copy_and_close(fin, fout) ? 0 : (errno ? errno : EIO);
}

// What a staged file is filled from: a file or a text.
struct source {
    const char *path;
    const std::string *text;
};

// Writes the whole source into the open new file, with its mode, and makes
// it last: 0 or an error number.
static int fill(const source &src, int out, mode_t mode) {
    int err =
        src.path ? copy_into(src.path, out) : write_all(out, src.text->data(), src.text->size());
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

// Holds the temporary name for removal when the run ends, in a free slot.
static void hold_temp(staged_file &s, const char *dir) {
    temp_set[s.slot] = 0;
    snprintf(temp_paths[s.slot], sizeof temp_paths[s.slot], "%s/%s", dir, s.temp);
    temp_set[s.slot] = 1;
    at_end(remove_temp_files);
}

// Lets go of the temporary name: it is gone or has become the file's name.
static void let_go(staged_file &s) {
    temp_set[s.slot] = 0;
}

// Gives the anonymous file out a temporary name in the folder and holds
// that name for removal; 0 or an error. Signals wait until both are done,
// so that no kill finds the name made and not yet held.
static int link_anonymous(staged_file &s, int out, const char *dir) {
    sigset_t all, old;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &old);
    int err = 0;
    if (linkat(out, "", s.dirfd, s.temp, AT_EMPTY_PATH) != 0) {
        // Without the right to link by descriptor, the link goes through /proc.
        char proc[64];
        snprintf(proc, sizeof proc, "/proc/self/fd/%d", out);
        if (linkat(AT_FDCWD, proc, s.dirfd, s.temp, AT_SYMLINK_FOLLOW) != 0)
            err = errno;
    }
    if (!err)
        hold_temp(s, dir);
    sigprocmask(SIG_SETMASK, &old, nullptr);
    return err;
}

// Writes the new file as an anonymous file of the folder (O_TMPFILE), which a
// kill leaves nowhere, and names it only once it is whole: 0, EOPNOTSUPP
// where the file system or the system can't, or another error number.
static int write_anonymous(staged_file &s, const source &src, const char *dir, mode_t mode) {
    int out = openat(s.dirfd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (out < 0)
        return (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) ? EOPNOTSUPP : errno;
    int err = fill(src, out, mode);
    for (int tries = 0; !err && tries < 100; tries++) {
        temp_name(s.temp, sizeof s.temp, s.name);
        err = link_anonymous(s, out, dir);
        if (err != EEXIST)
            break;
    }
    if (err == ENOENT || err == EPERM || err == EXDEV)
        err = EOPNOTSUPP;
    if (close(out) != 0 && !err) {
        err = errno;
        unlinkat(s.dirfd, s.temp, 0);
        let_go(s);
    }
    return err;
}

// Writes the new file under a temporary name from the start, where no
// anonymous file can be made: 0, or an error number.
static int write_named(staged_file &s, const source &src, const char *dir, mode_t mode) {
    int out = -1;
    for (int tries = 0; out < 0 && tries < 100; tries++) {
        temp_name(s.temp, sizeof s.temp, s.name);
        out = openat(s.dirfd, s.temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (out < 0 && errno != EEXIST)
            return errno;
    }
    if (out < 0)
        return EEXIST;
    hold_temp(s, dir);
    int err = fill(src, out, mode);
    if (close(out) != 0 && !err)
        err = errno;
    if (err) {
        unlinkat(s.dirfd, s.temp, 0);
        let_go(s);
    }
    return err;
}

// The slots taken by staged files.
static bool slot_used[slots];

// A free slot for a temporary name, or -1.
static int take_slot() {
    for (int i = 0; i < slots; i++)
        if (!slot_used[i]) {
            slot_used[i] = true;
            return i;
        }
    return -1;
}

// Closes the folder of a staged file that is done with, and frees its slot.
static void release(staged_file &s) {
    if (s.dirfd >= 0)
        close(s.dirfd);
    s.dirfd = -1;
    slot_used[s.slot] = false;
}

static int stage(staged_file &s, const source &src, const char *dir, const char *name,
                 mode_t mode) {
    s.dirfd = -1;
    if (strlen(name) + sizeof temp_tag + temp_random + 1 > sizeof s.temp ||
        strlen(dir) + 1 + sizeof s.temp > sizeof temp_paths[0])
        return ENAMETOOLONG;
    s.slot = take_slot();
    if (s.slot < 0)
        return EMFILE;
    strcpy(s.name, name);
    s.dirfd = open(*dir ? dir : "/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int err = s.dirfd < 0 ? errno : 0;
    if (!err) {
        remove_leftovers(s.dirfd, name);
        err = write_anonymous(s, src, dir, mode);
        if (err == EOPNOTSUPP)
            err = write_named(s, src, dir, mode);
    }
    if (err)
        release(s);
    return err;
}

int stage_file(staged_file &s, const char *src, const char *dir, const char *name, mode_t mode) {
    return stage(s, {src, nullptr}, dir, name, mode);
}

int stage_text(staged_file &s, const std::string &text, const char *dir, const char *name,
               mode_t mode) {
    return stage(s, {nullptr, &text}, dir, name, mode);
}

int commit_file(staged_file &s) {
    if (s.dirfd < 0)
        return EBADF;
    int err = 0;
    if (renameat(s.dirfd, s.temp, s.dirfd, s.name) != 0) {
        err = errno;
        unlinkat(s.dirfd, s.temp, 0);
    }
    let_go(s);
    // Makes the folder's new entry last too; a file system that can't is no error.
    if (!err)
        fsync(s.dirfd);
    release(s);
    return err;
}

void drop_file(staged_file &s) {
    if (s.dirfd < 0)
        return;
    unlinkat(s.dirfd, s.temp, 0);
    let_go(s);
    release(s);
}

int replace_file(const char *src, const char *dir, const char *name, mode_t mode) {
    staged_file s;
    int err = stage_file(s, src, dir, name, mode);
    return err ? err : commit_file(s);
}
