// unpack.cpp -- the installer's private unpacking folder: made by mkdtemp
// inside ~/.quillmate, checked member by member, and removed on every road
// out of the program, a signal's included.
#include "unpack.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "hooks.h"
#include "install.h"

// Private folders are ".unpacking." and six letters or digits from mkdtemp.
static const char unpack_prefix[] = ".unpacking.";
enum { unpack_random = 6, max_depth = 64 };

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

// Removes name, inside the folder open as parent, with all it holds; links
// are removed, never followed. Uses only calls safe in a signal handler.
static void remove_tree(int parent, const char *name, int depth) {
    if (unlinkat(parent, name, 0) == 0 || errno == ENOENT)
        return;
    int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 && depth < max_depth) {
        alignas(8) char buf[4096];
        bool removed = true;
        // Entries removed while the folder is read may hide others: read it
        // again from its start until a pass finds nothing left to remove.
        while (removed) {
            removed = false;
            lseek(fd, 0, SEEK_SET);
            long n;
            while ((n = syscall(SYS_getdents64, fd, buf, sizeof buf)) > 0) {
                for (long at = 0; at < n;) {
                    const kernel_dirent *d = (const kernel_dirent *)(buf + at);
                    at += d->reclen;
                    if (dot_or_dotdot(d->name))
                        continue;
                    remove_tree(fd, d->name, depth + 1);
                    removed = true;
                }
            }
        }
    }
    if (fd >= 0)
        close(fd);
    unlinkat(parent, name, AT_REMOVEDIR);
}

void remove_unpack_dir() {
    if (!unpack_set)
        return;
    unpack_set = 0;
    remove_tree(AT_FDCWD, unpack_path, 0);
}

// What a run leaves when it ends: the private folder and a temporary file.
static void at_end() {
    remove_unpack_dir();
    remove_temp_file();
}

int make_unpack_dir(const char *home, char *path, size_t size) {
    int n = snprintf(path, size, "%s/%sXXXXXX", home, unpack_prefix);
    if (n < 0 || size_t(n) >= size || size_t(n) >= sizeof unpack_path)
        return ENAMETOOLONG;
    if (!mkdtemp(path))
        return errno;
    memcpy(unpack_path, path, size_t(n) + 1);
    unpack_set = 1;
    static bool registered = false;
    if (!registered) {
        atexit(at_end);
        ending_hook = at_end;
        registered = true;
    }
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

void remove_abandoned(const char *home) {
    DIR *d = opendir(home);
    if (!d)
        return;
    int fd = dirfd(d);
    while (const dirent *e = readdir(d)) {
        struct stat st;
        if (unpack_name(e->d_name) && fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(st.st_mode) && st.st_uid == geteuid())
            remove_tree(fd, e->d_name, 0);
    }
    closedir(d);
}

bool top_level(const member &m) {
    return !m.name.empty() && m.name.find('/') == std::string::npos && m.name != "." &&
           m.name != "..";
}

std::string check_unpacked(const char *dir, const std::vector<member> &members, int code) {
    std::string after = code ? " (the unpacker returned " + std::to_string(code) + ")" : "";
    for (const member &m : members) {
        if (!m.file || !top_level(m))
            continue;
        std::string path = std::string(dir) + "/" + m.name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0)
            return m.name + " was not unpacked" + after;
        if (!S_ISREG(st.st_mode))
            return m.name + " was not unpacked as a file" + after;
        if (m.size >= 0 && st.st_size != m.size)
            return m.name + " was cut short while unpacking (" + std::to_string(st.st_size) +
                   " of " + std::to_string(m.size) + " bytes)";
    }
    return "";
}
