// guard.cpp -- locks that keep two installations apart, and the check that
// the files an installation touches are the user's own.
#include "guard.h"

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "users.h"

int lock_descriptor(int fd) {
    // The descriptor stays open, and so the lock held, until the program
    // ends; programs it starts don't inherit it.
    if (flock(fd, LOCK_EX | LOCK_NB) == 0)
        return 0;
    // The error is saved first because close may overwrite errno.
    int err = errno;
    close(fd);
    return err;
}

// An flock lock belongs to the open description, so a second call for the same folder in one run
// would get EWOULDBLOCK from the run's own lock. That is why the caller asks same_folder before it
// locks the destination.
int lock_folder(const char *path) {
    int fd = open(*path ? path : "/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // lock_descriptor takes over fd from here: it keeps it open on success and closes it on
    // failure.
    return fd < 0 ? errno : lock_descriptor(fd);
}

std::string lock_refusal(const std::string &shown, int err) {
    if (err == EWOULDBLOCK)
        return "Another installation is running in " + shown + "; try again when it has ended";
    return "Can't lock " + shown + ": " + strerror(err);
}

std::string belongs_elsewhere(const char *path, bool follow) {
    struct stat st;
    int r = follow ? stat(path, &st) : lstat(path, &st);
    uid_t me = geteuid();
    // A path that can't be looked at gives the same empty answer as one the user owns, so empty
    // doesn't prove that the file is there.
    if (r != 0 || st.st_uid == me)
        return "";
    char owner[256], user[256];
    user_name(st.st_uid, owner, sizeof owner);
    user_name(me, user, sizeof user);
    return std::string("belongs to ") + owner + ", not to " + user;
}

std::string foreign_owner(const char *path, bool follow, const char *verb) {
    std::string why = belongs_elsewhere(path, follow);
    return why.empty() ? "" : std::string("Refusing to ") + verb + ": " + path + " " + why;
}

std::string foreign_home(const char *verb) {
    const char *home = getenv("HOME");
    struct stat st;
    uid_t me = geteuid();
    if (!home || !*home || stat(home, &st) != 0 || st.st_uid == me)
        return "";
    char owner[256], user[256];
    user_name(st.st_uid, owner, sizeof owner);
    user_name(me, user, sizeof user);
    // Root gets two ways out, since HOME may be the wrong one or the user may be; anyone else can
    // only correct HOME.
    std::string how = me == 0 ? std::string("; run it as ") + owner + ", or as root with sudo -H"
                              : std::string("; run it with your own HOME");
    return std::string("Refusing to ") + verb + ": HOME (" + home + ") belongs to " + owner +
           ", not to " + user + how;
}

// Compares device and inode, so two spellings or a link to the folder count as the same. An empty
// path stands for the root, and a failed stat gives false.
bool same_folder(const char *a, const char *b) {
    struct stat sa, sb;
    return stat(*a ? a : "/", &sa) == 0 && stat(*b ? b : "/", &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}
