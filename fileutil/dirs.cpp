// dirs.cpp -- directory tests and path creation, answered by the directory search.
#include "filepriv.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

// True when a search for the path finds an entry; the search is closed again.
// An expanded path has had the '~' rule applied already.
static bool found(const char *path, unsigned attrib, bool expanded) {
    find_t f;
    bool hit = (expanded ? search_start(path, attrib, &f) : _dos_findfirst(path, attrib, &f)) == 0;
    _dos_findclose(&f);
    return hit;
}

// True when a non-directory entry matches the name or pattern.
bool exists(const char *name) {
    return found(name, A_FILES, false);
}

// True when the name is a directory that can be opened and listed; the
// empty name stands for the root directory.
bool isdir(const char *name) {
    if (!*name) {
        return true;
    }
    char buf[NAMEBUF];
    size_t n = strlen(name);
    const char *tail = name[n - 1] == '/' ? "*.*" : "/*.*";
    if (n + strlen(tail) >= sizeof buf) {
        errno = ENAMETOOLONG;
        return false;
    }
    strcpy(buf, name);
    strcpy(buf + n, tail);
    return found(buf, A_DIRS, false);
}

// The directory test of isdir on a path that is already expanded.
static bool listed(const char *part) {
    char probe[NAMEBUF];
    size_t n = strlen(part);
    if (n + 4 >= sizeof probe) {
        return false;
    }
    memcpy(probe, part, n);
    strcpy(probe + n, "/*.*");
    return found(probe, A_DIRS, true);
}

// True when the path is a directory that is there but can't be listed (a
// parent of mode 0711, as shared hosts give their homes): it exists all the same.
static bool unlisted_dir(const char *part) {
    struct stat st;
    return errno == EEXIST && stat(part, &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates every missing directory along the path; one trailing '/' is ignored.
bool mkpath(const char *path) {
    char full[PATHBUF];
    if (expand_home(path, full, sizeof full) != 0) {
        return false;
    }
    size_t len = strlen(full);
    if (len && full[len - 1] == '/') {
        len--;
    }
    // Every partial path and its probe must fit before anything is created.
    if (len + 4 >= NAMEBUF) {
        errno = ENAMETOOLONG;
        return false;
    }
    char part[NAMEBUF];
    for (size_t i = 0; i < len;) {
        size_t end = i;
        while (end < len && full[end] != '/') {
            end++;
        }
        memcpy(part, full, end);
        part[end] = 0;
        if (end > 0 && !listed(part) && mkdir(part, 0755) != 0 && !unlisted_dir(part)) {
            return false;
        }
        i = end + 1;
    }
    return true;
}
