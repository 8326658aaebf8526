// unpack.cpp -- the installer's private unpacking folder: made by mkdtemp
// inside ~/.quillmate, filled by unrar or by the installer's own unpacking,
// checked member by member against the archive, and removed on every road
// out of the program, a signal's included.
#include "unpack.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "atend.h"
#include "reading.h"
#include "replace.h"

// Private folders are ".unpacking." and six letters or digits from mkdtemp.
static const char unpack_prefix[] = ".unpacking.";
enum { unpack_random = 6 };

// How many folders the removal holds open at once; a folder deeper than
// this below the one removed is moved up to it and removed from there.
enum { held_depth = 16 };

// The folder being used, and whether it is to be removed.
static char unpack_path[4096];
static volatile sig_atomic_t unpack_set = 0;

// One entry as the kernel lists it (getdents64), read without the C
// library's directory streams, which may not be used in a signal handler.
struct kernel_dirent {
    unsigned long long ino;
    long long off;
    unsigned short reclen;
    unsigned char type;
    char name[1];
};

static bool dot_or_dotdot(const char *n) {
    return n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0));
}

// Notes the first entry that could not be removed, and why.
static void note_stuck(char *stuck, int &err, const char *name, int why) {
    if (err)
        return;
    err = why ? why : EIO;
    size_t n = strlen(name);
    if (n > NAME_MAX)
        n = NAME_MAX;
    memcpy(stuck, name, n);
    stuck[n] = 0;
}

// Gives the owner the rights a removal needs inside a folder of the run's
// own, which an archive may have stored without them.
static void open_up(int fd) {
    struct stat st;
    if (fstat(fd, &st) == 0 && (st.st_mode & 0700) != 0700)
        fchmod(fd, st.st_mode | 0700);
}

// Moves the folder name in fd up into top under a new name of its own.
static bool move_up(int fd, const char *name, int top) {
    static unsigned long next = 0;
    for (int tries = 0; tries < 1000; tries++) {
        char fresh[32] = ".moved.";
        unsigned long n = ++next;
        char digits[24];
        int d = 0;
        do
            digits[d++] = char('0' + n % 10);
        while ((n /= 10) != 0);
        size_t at = strlen(fresh);
        while (d > 0)
            fresh[at++] = digits[--d];
        fresh[at] = 0;
        struct stat st;
        if (fstatat(top, fresh, &st, AT_SYMLINK_NOFOLLOW) == 0)
            continue;
        if (syscall(SYS_renameat2, fd, name, top, fresh, 1 /* RENAME_NOREPLACE */) == 0)
            return true;
        if (errno == EEXIST)
            continue;
        if ((errno == EINVAL || errno == ENOSYS) && renameat(fd, name, top, fresh) == 0)
            return true;
        return false;
    }
    return false;
}

// Removes what the folder fd holds, at depth below top; each pass over its
// entries removes or moves at least one, or the loop ends. progress counts
// what was removed or moved.
static void empty_folder(int top, int fd, int depth, unsigned long &progress, char *stuck,
                         int &err) {
    for (bool any = true; any;) {
        any = false;
        alignas(8) char buf[2048];
        lseek(fd, 0, SEEK_SET);
        long n;
        while ((n = syscall(SYS_getdents64, fd, buf, sizeof buf)) > 0) {
            for (long at = 0; at < n;) {
                const kernel_dirent *d = (const kernel_dirent *)(buf + at);
                at += d->reclen;
                if (dot_or_dotdot(d->name))
                    continue;
                if (unlinkat(fd, d->name, 0) == 0 || errno == ENOENT) {
                    any = true;
                    continue;
                }
                if (errno != EISDIR && errno != EPERM) {
                    note_stuck(stuck, err, d->name, errno);
                    continue;
                }
                if (unlinkat(fd, d->name, AT_REMOVEDIR) == 0) {
                    any = true;
                    continue;
                }
                if (depth + 1 >= held_depth) {
                    if (move_up(fd, d->name, top))
                        any = true;
                    else
                        note_stuck(stuck, err, d->name, errno);
                    continue;
                }
                int sub = openat(fd, d->name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (sub < 0) {
                    note_stuck(stuck, err, d->name, errno);
                    continue;
                }
                open_up(sub);
                unsigned long before = progress;
                empty_folder(top, sub, depth + 1, progress, stuck, err);
                close(sub);
                if (unlinkat(fd, d->name, AT_REMOVEDIR) == 0 || progress != before)
                    any = true;
            }
        }
        if (any)
            progress++;
    }
}

int remove_tree(int parent, const char *name, char *stuck) {
    if (unlinkat(parent, name, 0) == 0 || errno == ENOENT)
        return 0;
    if (unlinkat(parent, name, AT_REMOVEDIR) == 0)
        return 0;
    int err = 0;
    int top = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (top < 0) {
        note_stuck(stuck, err, name, errno);
        return err;
    }
    open_up(top);
    unsigned long progress = 0;
    empty_folder(top, top, 0, progress, stuck, err);
    close(top);
    if (unlinkat(parent, name, AT_REMOVEDIR) == 0)
        return 0;
    note_stuck(stuck, err, name, errno);
    return err;
}

// The removal of the private folder when the program ends otherwise.
static void remove_at_end() {
    if (!unpack_set)
        return;
    unpack_set = 0;
    char stuck[NAME_MAX + 1];
    remove_tree(AT_FDCWD, unpack_path, stuck);
}

// The message of a folder that could not be removed whole.
static std::string not_removed(const char *path, const char *stuck, int err) {
    return std::string(path) + " could not be removed (" + stuck + ": " + strerror(err) + ")";
}

std::string remove_unpack_dir(unpack_dir &dir) {
    if (!unpack_set)
        return "";
    char stuck[NAME_MAX + 1] = "";
    int err = remove_tree(AT_FDCWD, unpack_path, stuck);
    unpack_set = 0;
    return err ? not_removed(dir.path, stuck, err) : "";
}

// Writes the first size bytes of the file in to out: 0 or the error number.
static int copy_out(int in, long long size, int out) {
    static unsigned char block[1 << 16];
    for (long long at = 0; at < size;) {
        size_t n = size - at < (long long)sizeof block ? size_t(size - at) : sizeof block;
        if (int err = read_at(in, block, n, at))
            return err;
        if (int err = write_all(out, block, n))
            return err;
        at += (long long)n;
    }
    return 0;
}

int make_unpack_dir(const char *home, unpack_dir &dir) {
    int n = snprintf(dir.path, sizeof dir.path, "%s/%sXXXXXX", home, unpack_prefix);
    if (n < 0 || size_t(n) + sizeof "/files" > sizeof dir.path)
        return ENAMETOOLONG;
    if (!mkdtemp(dir.path))
        return errno;
    memcpy(unpack_path, dir.path, size_t(n) + 1);
    unpack_set = 1;
    at_end(remove_at_end);
    memcpy(dir.files, dir.path, size_t(n));
    memcpy(dir.files + n, "/files", sizeof "/files");
    // mkdtemp's 0700 less the umask: the folder is the run's own whatever the umask.
    if (chmod(dir.path, 0700) != 0 || mkdir(dir.files, 0700) != 0 || chmod(dir.files, 0700) != 0)
        return errno;
    return 0;
}

// True for a name that only make_unpack_dir makes.
static bool unpack_name(const char *name) {
    size_t p = sizeof unpack_prefix - 1;
    if (strncmp(name, unpack_prefix, p) != 0 || strlen(name) != p + unpack_random)
        return false;
    for (const char *c = name + p; *c; c++)
        if (!((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9')))
            return false;
    return true;
}

std::vector<std::string> remove_abandoned(const char *home) {
    std::vector<std::string> failed;
    DIR *d = opendir(home);
    if (!d)
        return failed;
    int fd = dirfd(d);
    std::vector<std::string> names;
    while (const dirent *e = readdir(d)) {
        struct stat st;
        if (unpack_name(e->d_name) && fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(st.st_mode) && st.st_uid == geteuid())
            names.push_back(e->d_name);
    }
    for (const std::string &name : names) {
        char stuck[NAME_MAX + 1] = "";
        if (int err = remove_tree(fd, name.c_str(), stuck))
            failed.push_back(not_removed((std::string(home) + "/" + name).c_str(), stuck, err));
    }
    closedir(d);
    return failed;
}

int sync_member(const unpack_dir &dir, const std::string &name) {
    int dirfd = open(dir.files, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd < 0)
        return errno;
    int fd = openat(dirfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    int err = fd < 0 || fsync(fd) != 0 ? errno : 0;
    if (fd >= 0)
        close(fd);
    if (!err && fsync(dirfd) != 0 && errno != EINVAL)
        err = errno;
    close(dirfd);
    return err;
}

int write_private_copy(const archive_check &c, const unpack_dir &dir) {
    int dirfd = open(dir.path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd < 0)
        return errno;
    // The copy itself takes the name where it can: no byte is written again.
    char proc[64];
    snprintf(proc, sizeof proc, "/proc/self/fd/%d", c.fd);
    int err = 0;
    if (linkat(c.fd, "", dirfd, archive_name, AT_EMPTY_PATH) != 0 &&
        linkat(AT_FDCWD, proc, dirfd, archive_name, AT_SYMLINK_FOLLOW) != 0) {
        // Elsewhere (another file system, or a copy that had a name once),
        // its bytes are written out under the name.
        int out =
            openat(dirfd, archive_name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0400);
        err = out < 0 ? errno : copy_out(c.fd, c.size, out);
        if (out >= 0 && close(out) != 0 && !err)
            err = errno;
    }
    close(dirfd);
    return err;
}

// The state of an unpacking or a check: the members' folder, open, and the
// member at hand.
struct member_io {
    int dirfd;
    int fd;
    std::string after; // the unpacker's exit code, for the messages
    unpack_progress progress;
    const char *name; // the member at hand
};

// The regular files at the archive's top level are the ones put in place.
static bool wanted(void *, const member &m) {
    return m.file && top_level(m);
}

// Creates the member's file in the private folder: only a new regular file,
// with the permission bits the archive records (less the umask), and always
// readable and writable by its owner.
static std::string create_member(void *ctx, const member &m) {
    member_io &io = *(member_io *)ctx;
    io.name = m.name.c_str();
    io.fd = openat(io.dirfd, m.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                   m.mode | 0600);
    return io.fd < 0 ? m.name + " can't be unpacked: " + strerror(errno) : "";
}

static std::string write_member(void *ctx, const unsigned char *p, size_t n) {
    member_io &io = *(member_io *)ctx;
    int err = write_all(io.fd, p, n);
    return err ? std::string(io.name) + " can't be unpacked: " + strerror(err) : "";
}

// Closes the member's file.
static std::string close_member(void *ctx, const member &m) {
    member_io &io = *(member_io *)ctx;
    int err = close(io.fd) != 0 ? errno : 0;
    io.fd = -1;
    return err ? m.name + " can't be unpacked: " + strerror(err) : "";
}

static void show_progress(void *ctx, long long done, long long total) {
    member_io &io = *(member_io *)ctx;
    if (io.progress)
        io.progress(done, total);
}

// Opens what unrar left for a member: a regular file of the member's size.
static std::string open_unpacked(void *ctx, const member &m) {
    member_io &io = *(member_io *)ctx;
    io.name = m.name.c_str();
    io.fd = openat(io.dirfd, m.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (io.fd < 0 && errno == ENOENT)
        return m.name + " was not unpacked" + io.after;
    struct stat st;
    if (io.fd < 0 || fstat(io.fd, &st) != 0 || !S_ISREG(st.st_mode))
        return m.name + " was not unpacked as a file" + io.after;
    if (st.st_size < m.size)
        return m.name + " was cut short while unpacking (" + std::to_string(st.st_size) + " of " +
               std::to_string(m.size) + " bytes)";
    return "";
}

// The message of a member that unrar left with other bytes than the archive's.
static std::string not_as_held(const member_io &io) {
    return std::string(io.name) + " was not unpacked as " + archive_name + " holds it" + io.after;
}

// Compares the next bytes of what unrar left with the archive's.
static std::string compare_unpacked(void *ctx, const unsigned char *p, size_t n) {
    member_io &io = *(member_io *)ctx;
    unsigned char block[65536];
    while (n > 0) {
        size_t want = n < sizeof block ? n : sizeof block;
        ssize_t got = read(io.fd, block, want);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || memcmp(block, p, size_t(got)) != 0)
            return not_as_held(io);
        p += got;
        n -= size_t(got);
    }
    return "";
}

// The whole of what unrar left matched: it ends where the member does.
static std::string end_unpacked(void *ctx, const member &m) {
    member_io &io = *(member_io *)ctx;
    unsigned char extra;
    bool longer = read(io.fd, &extra, 1) > 0;
    std::string why = close_member(ctx, m);
    return longer ? not_as_held(io) : why;
}

// Closes what a decoding left open.
static void close_left(member_io &io) {
    if (io.fd >= 0)
        close(io.fd);
    if (io.dirfd >= 0)
        close(io.dirfd);
}

std::string unpack_members(archive_check &c, const unpack_dir &dir, unpack_progress progress) {
    member_io io = {open(dir.files, O_RDONLY | O_DIRECTORY | O_CLOEXEC), -1, "", progress, ""};
    if (io.dirfd < 0)
        return std::string("Can't write in ~/.quillmate: ") + strerror(errno);
    member_sink sink = {&io, wanted, create_member, write_member, close_member, show_progress};
    std::string why = decode_members(c, sink);
    close_left(io);
    return why;
}

std::string check_unpacked(archive_check &c, const unpack_dir &dir, int code) {
    std::string after = code ? " (the unpacker returned " + std::to_string(code) + ")" : "";
    member_io io = {open(dir.files, O_RDONLY | O_DIRECTORY | O_CLOEXEC), -1, after, nullptr, ""};
    if (io.dirfd < 0)
        return std::string("nothing was unpacked") + after;
    member_sink sink = {&io, wanted, open_unpacked, compare_unpacked, end_unpacked, nullptr};
    std::string why = decode_members(c, sink);
    close_left(io);
    return why;
}
