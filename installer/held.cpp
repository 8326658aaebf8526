// held.cpp -- a recorded path walked from "/" by descriptors, one name at a
// time and never through a link; the file at its end looked at and removed
// through its folder's descriptor.
#include "held.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// Opens the folder name inside the held folder at, never through a link.
static int open_folder(int at, const char *name) {
    // O_PATH needs no read permission on the folder, only search permission on the one before it.
    return openat(at, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Why the name in the held folder at could not be walked into: not there,
// a link, or no folder.
static void not_walked(held_file &h, int at, const std::string &prefix, const char *name, int err) {
    struct stat st;
    if (err == ENOENT) {
        h.missing = true;
        return;
    }
    // A link opened with these flags can fail with ENOTDIR just as a plain file does, so the name
    // itself is looked at before the error number is believed.
    if (fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        h.why = prefix + " is a link";
    else if (err == ENOTDIR)
        h.why = prefix + " is not a folder";
    else
        h.why = prefix + ": " + strerror(err);
}

held_file hold_path(const std::string &path) {
    held_file h = {-1, "", false, ""};
    size_t slash = path.rfind('/');
    if (path.empty() || path[0] != '/' || slash == std::string::npos) {
        h.why = path + " is not an absolute path";
        return h;
    }
    h.name = path.substr(slash + 1);
    int at = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (at < 0) {
        h.why = std::string("/: ") + strerror(errno);
        return h;
    }
    // Each turn opens one name before the last slash. For "/home/a/qml" slash is 7: the turns take
    // "home" (1 to 5) and "a" (6 to 7), then start is 8 and the loop ends. For "/qml" slash is 0,
    // no turn is made and the root stays the held folder.
    for (size_t start = 1; start <= slash;) {
        size_t end = path.find('/', start);
        std::string part = path.substr(start, end - start);
        start = end + 1;
        // A doubled slash gives an empty name, which is skipped.
        if (part.empty())
            continue;
        if (part == "." || part == "..") {
            h.why = path + " is not a path in one spelling";
            close(at);
            return h;
        }
        int next = open_folder(at, part.c_str());
        if (next < 0) {
            not_walked(h, at, path.substr(0, end), part.c_str(), errno);
            close(at);
            return h;
        }
        // The parent is closed only after the child is open, since openat starts from it; one
        // descriptor is held between turns.
        close(at);
        at = next;
    }
    h.dirfd = at;
    return h;
}

void drop_held(held_file &h) {
    if (h.dirfd >= 0)
        close(h.dirfd);
    // Makes a second drop harmless.
    h.dirfd = -1;
}

held_state look_held(const held_file &h, const std::vector<const unsigned char *> &digests,
                     int &matched, struct stat &seen) {
    matched = -1;
    if (h.dirfd < 0)
        return h.missing ? held_missing : held_not_file;
    // O_NONBLOCK keeps a FIFO without a writer from stalling the open.
    int fd = openat(h.dirfd, h.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return held_missing;
        struct stat st;
        // The open failed though the name may be there: a link or other non-regular file is told
        // apart by its type, and the rest, such as an unreadable regular file, counts as changed.
        return fstatat(h.dirfd, h.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                       !S_ISREG(st.st_mode)
                   ? held_not_file
                   : held_changed;
    }
    held_state state = held_changed;
    unsigned char digest[sha256_size];
    // Type, owner and bytes are all taken from the one open descriptor, so they describe the same
    // file even if the name is replaced meanwhile.
    if (fstat(fd, &seen) != 0 || !S_ISREG(seen.st_mode)) {
        state = held_not_file;
    } else if (seen.st_uid != geteuid()) {
        state = held_foreign;
    } else if (fd_sha256(fd, digest) == 0) {
        // The first equal digest wins, so matched is the lowest index among duplicates. When the
        // file can't be read through, the state stays held_changed.
        for (size_t i = 0; i < digests.size() && matched < 0; i++)
            if (memcmp(digest, digests[i], sha256_size) == 0)
                matched = int(i);
        if (matched >= 0)
            state = held_ok;
    }
    close(fd);
    return state;
}

// seen has to come from a look_held that opened the file; its other returns leave it unfilled.
int remove_held(const held_file &h, const struct stat &seen) {
    struct stat now;
    if (fstatat(h.dirfd, h.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    if (now.st_dev != seen.st_dev || now.st_ino != seen.st_ino || !S_ISREG(now.st_mode))
        return ESTALE;
    return unlinkat(h.dirfd, h.name.c_str(), 0) == 0 ? 0 : errno;
}

// dev and ino are left untouched when the answer is false.
bool held_folder_id(const held_file &h, dev_t &dev, ino_t &ino) {
    struct stat st;
    if (h.dirfd < 0 || fstat(h.dirfd, &st) != 0)
        return false;
    dev = st.st_dev;
    ino = st.st_ino;
    return true;
}
