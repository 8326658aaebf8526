// paths.cpp -- the '~' rule, the home cache and the file wrappers that apply it.
#include "filepriv.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

// The home directory, read from the environment once it is set, and its length.
static const char *home;
static size_t homelen;

// Fills the home cache from the environment while it is still empty.
static void load_home() {
    if (home) {
        return;
    }
    const char *h = getenv("HOME");
    if (h) {
        home = h;
        homelen = strlen(h);
    }
}

// Empties the home cache; the next use reads HOME again.
void forget_home() {
    home = nullptr;
    homelen = 0;
}

// True when the '~' at i stands alone between slashes or at an end of the name.
// The '~' rule has a second model on purpose in fuzz/name_match.cpp: change
// them together.
static bool lone_tilde(const char *s, size_t i) {
    return s[i] == '~' && (i == 0 || s[i - 1] == '/') && (s[i + 1] == 0 || s[i + 1] == '/');
}

int expand_home(const char *src, char *dst, size_t size) {
    load_home();
    if (size == 0) {
        errno = ENAMETOOLONG;
        return -1;
    }
    size_t n = 0;
    for (size_t i = 0; src[i]; i++) {
        const char *part = &src[i];
        size_t len = 1;
        if (lone_tilde(src, i)) {
            if (!home) {
                return 1;
            }
            part = home;
            len = homelen;
        }
        if (n + len >= size) {
            errno = ENAMETOOLONG;
            return -1;
        }
        memcpy(dst + n, part, len);
        n += len;
    }
    dst[n] = 0;
    return 0;
}

// Writes the expanded name into the caller's buffer of size bytes.
char *GetHome(const char *src, char *dst, size_t size) {
    return expand_home(src, dst, size) == 0 ? dst : nullptr;
}

// Opens a file as a buffered stream after the '~' rule.
FILE *FileOpen(const char *name, const char *mode) {
    char buf[PATHBUF];
    if (expand_home(name, buf, sizeof buf) != 0) {
        return nullptr;
    }
    return fopen(buf, mode);
}

// Status of a file, following symbolic links.
int FileStat(const char *name, struct stat *st) {
    char buf[PATHBUF];
    int r = expand_home(name, buf, sizeof buf);
    return r != 0 ? r : stat(buf, st);
}

// Renames a file; both names follow the '~' rule.
int FileRename(const char *oldname, const char *newname) {
    char from[RENAMEBUF], to[RENAMEBUF];
    int r = expand_home(oldname, from, sizeof from);
    if (r == 0) {
        r = expand_home(newname, to, sizeof to);
    }
    return r != 0 ? r : rename(from, to);
}

// Removes a directory entry.
int FileRemove(const char *name) {
    char buf[PATHBUF];
    int r = expand_home(name, buf, sizeof buf);
    return r != 0 ? r : unlink(buf);
}

// Changes the current directory of the process.
int ChangeDir(const char *name) {
    char buf[PATHBUF];
    int r = expand_home(name, buf, sizeof buf);
    return r != 0 ? r : chdir(buf);
}

// Sets a file's access and modification times (null for now).
int FileTime(const char *name, const struct utimbuf *times) {
    char buf[PATHBUF];
    int r = expand_home(name, buf, sizeof buf);
    return r != 0 ? r : utime(buf, times);
}
