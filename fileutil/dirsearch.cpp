// dirsearch.cpp -- DOS-style directory search with wildcards, and name lists.
// The matcher and the lists have a second model on purpose in
// fuzz/name_match.cpp: change them together.
#include "filepriv.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>

// A name character compared without case: only a to z fold, whatever the locale.
static char fold(char c) {
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

bool name_matches(const char *name, const char *pat, size_t patlen, bool whole) {
    size_t len = strlen(name), cur = 0;
    bool dot = false, star = false;
    for (size_t i = 0; i < patlen; i++) {
        char c = pat[i];
        star = false;
        if (c == '*') {
            // After the pattern's '.', the search takes the rest as matching.
            if (dot && !whole) {
                return true;
            }
            const char *last = strrchr(name + cur, '.');
            cur = last ? (size_t)(last - name) : len;
            star = true;
        } else if (c == '.') {
            if (cur < len && name[cur++] != '.') {
                return false;
            }
            dot = true;
        } else if (c == '?') {
            if (cur < len) {
                cur++;
            }
        } else if (cur >= len || fold(c) != fold(name[cur++])) {
            return false;
        }
    }
    return !whole || cur == len || star;
}

// True when the entry last read is a directory, following symbolic links.
static bool entry_is_dir(const find_t *f) {
    struct stat st;
    return fstatat(dirfd(f->dir), f->entry->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
}

// Reads entries until one passes the directory test and matches the pattern.
static int search_next(find_t *f) {
    while ((f->entry = readdir(f->dir)) != nullptr) {
        if (!(f->attrib & A_DIRS) && entry_is_dir(f)) {
            continue;
        }
        size_t n = strlen(f->entry->d_name);
        if (n < NAMEBUF && name_matches(f->entry->d_name, f->pattern, strlen(f->pattern), false)) {
            memcpy(f->name, f->entry->d_name, n + 1);
            return 0;
        }
    }
    return 1;
}

// Splits off the directory of a search path: "." without a '/', "/" when
// the only '/' is the first character.
static bool search_dir(const char *path, const char *slash, char *dir) {
    if (!slash) {
        strcpy(dir, ".");
    } else if (slash == path) {
        strcpy(dir, "/");
    } else if ((size_t)(slash - path) < PATHBUF) {
        memcpy(dir, path, slash - path);
        dir[slash - path] = 0;
    } else {
        errno = ENAMETOOLONG;
        return false;
    }
    return true;
}

int search_start(const char *path, unsigned attrib, find_t *f) {
    f->dir = nullptr;
    f->entry = nullptr;
    f->attrib = attrib;
    f->name[0] = 0;
    f->pattern[0] = 0;
    const char *slash = strrchr(path, '/');
    const char *pat = slash ? slash + 1 : path;
    char dir[PATHBUF];
    if (strlen(pat) >= NAMEBUF) {
        errno = ENAMETOOLONG;
        return 1;
    }
    strcpy(f->pattern, pat);
    if (!search_dir(path, slash, dir) || !(f->dir = opendir(dir))) {
        return 1;
    }
    if (search_next(f) == 0) {
        return 0;
    }
    _dos_findclose(f);
    return 1;
}

// Starts a search: the first entry of the path's directory matching its last component.
int _dos_findfirst(const char *path, unsigned attrib, find_t *f) {
    char buf[PATHBUF];
    if (expand_home(path, buf, sizeof buf) != 0) {
        f->dir = nullptr;
        f->entry = nullptr;
        return 1;
    }
    return search_start(buf, attrib, f);
}

// Goes on with a search; the stream stays open until _dos_findclose.
int _dos_findnext(find_t *f) {
    return f->dir ? search_next(f) : 1;
}

// Ends a search; harmless on a record whose search is already over.
int _dos_findclose(find_t *f) {
    if (f->dir) {
        closedir(f->dir);
        f->dir = nullptr;
    }
    return 0;
}

// True when the list is empty or the whole name matches one of its
// blank-separated patterns; the list is only read.
bool compare_filenames(const char *name, const char *patterns) {
    if (!*patterns) {
        return true;
    }
    for (const char *p = patterns;;) {
        const char *end = strchr(p, ' ');
        size_t n = end ? (size_t)(end - p) : strlen(p);
        if (name_matches(name, p, n, true)) {
            return true;
        }
        if (!end) {
            return false;
        }
        p = end + 1;
    }
}
