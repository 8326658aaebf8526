// folders.cpp -- the folders a run makes, held by name for their removal
// while they are empty, on every road out of the program.
#include "folders.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <string>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "atend.h"
#include "files.h"

// One chain of folders made by one call: the deepest made and how many of
// the names at the end of its path were made.
struct made_chain {
    char path[PATH_MAX];
    int levels;
};

enum { most_chains = 8 };
static made_chain chains[most_chains];
static volatile sig_atomic_t chain_count = 0;
static volatile sig_atomic_t kept = 0;

// The number of names at the end of path that are not there: the folders
// that making the path will add.
static int missing_levels(const char *path) {
    char part[PATH_MAX];
    size_t n = strlen(path);
    if (n >= sizeof part)
        return 0;
    memcpy(part, path, n + 1);
    while (n > 1 && part[n - 1] == '/')
        part[--n] = 0;
    int levels = 0;
    struct stat st;
    while (n > 0 && stat(part, &st) != 0 && errno == ENOENT) {
        levels++;
        char *slash = strrchr(part, '/');
        if (!slash)
            break;
        *slash = 0;
        n = size_t(slash - part);
    }
    return levels;
}

// Cuts the last name off a path; false when none is left.
static bool cut_last(char *path) {
    char *slash = strrchr(path, '/');
    if (!slash || slash == path)
        return false;
    *slash = 0;
    return true;
}

// The part of the umask a run keeps: what it takes from the group and
// others. The owner's own rights are never taken, so that no umask can lock
// the run out of the folders and files it makes.
static mode_t owner_safe(mode_t mask) {
    return mask & 077;
}

void owner_safe_umask() {
    mode_t mask = umask(0);
    umask(owner_safe(mask));
}

int make_folders(const char *path) {
    int levels = missing_levels(path);
    size_t len = strlen(path);
    // A chain that can't be held is not made: it could not be taken away.
    if (levels > 0 && (chain_count >= most_chains || len >= NAMEBUF))
        return ENAMETOOLONG;
    // Held by an absolute name: the run may change its folder meanwhile.
    char cwd[PATH_MAX] = "";
    if (levels > 0 && path[0] != '/' &&
        (!getcwd(cwd, sizeof cwd) || strlen(cwd) + 1 + len >= sizeof chains[0].path))
        return ENAMETOOLONG;
    if (levels > 0) {
        made_chain &c = chains[chain_count];
        std::string full = *cwd ? std::string(cwd) + "/" + path : std::string(path);
        memcpy(c.path, full.c_str(), full.size() + 1);
        len = full.size();
        while (len > 1 && c.path[len - 1] == '/')
            c.path[--len] = 0;
        c.levels = levels;
        chain_count = chain_count + 1;
        at_end(remove_made_folders);
    }
    mode_t mask = umask(0);
    umask(owner_safe(mask));
    errno = 0;
    bool ok = mkpath(path);
    int err = errno;
    umask(mask);
    return ok ? 0 : err ? err : ENOENT;
}

void remove_made_folders() {
    if (kept)
        return;
    for (int i = chain_count; i-- > 0;) {
        char part[PATH_MAX];
        strcpy(part, chains[i].path);
        for (int l = 0; l < chains[i].levels; l++) {
            if (rmdir(part) != 0 && errno != ENOENT)
                break;
            if (!cut_last(part))
                break;
        }
    }
    chain_count = 0;
}

bool made_folder(const char *path) {
    struct stat want, st;
    if (stat(path, &want) != 0)
        return false;
    for (int i = 0; i < chain_count; i++) {
        char part[PATH_MAX];
        strcpy(part, chains[i].path);
        for (int l = 0; l < chains[i].levels; l++) {
            if (stat(part, &st) == 0 && st.st_dev == want.st_dev && st.st_ino == want.st_ino)
                return true;
            if (!cut_last(part))
                break;
        }
    }
    return false;
}

std::vector<std::string> made_folder_paths() {
    std::vector<std::string> paths;
    for (int i = 0; i < chain_count; i++) {
        char part[PATH_MAX];
        strcpy(part, chains[i].path);
        for (int l = 0; l < chains[i].levels; l++) {
            paths.push_back(part);
            if (!cut_last(part))
                break;
        }
    }
    return paths;
}

void keep_folders() {
    kept = 1;
}
