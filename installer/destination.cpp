// destination.cpp -- the destination of the reader: expanded, made, checked
// that it can take the reader, and the table of its refusals.
#include "destination.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files.h"
#include "folders.h"
#include "names.h"
#include "users.h"

static_assert(pathmax == 251, "the refusals name the limit");

// Each refusal with the pop-up's text and the batch run's reason.
static const dest_refusal refusals[] = {
    {dest_unusable, "Could not create directory! Try again.", "", false, false},
    {dest_too_long, "Path longer than 251 characters! Try again.",
     "path longer than 251 characters", false, false},
    {dest_unwritable, "Can't write in that directory! Try again.", "can't write in it", true, true},
    {dest_qml_folder, "Its qml is a directory! Try again.", "its qml is a directory", true, false},
    {dest_qml_foreign, "Its qml belongs to another user! Try again.",
     "its qml belongs to another user", true, false},
};

const dest_refusal *refused(dest_kind kind) {
    for (const dest_refusal &r : refusals)
        if (r.kind == kind)
            return &r;
    return &refusals[0];
}

int expand_destination(const char *dest, char *dir) {
    if (dest[0] == '~' && dest[1] && dest[1] != '/') {
        size_t n = strcspn(dest + 1, "/");
        std::string user(dest + 1, n);
        char home[PATHBUF];
        if (!user_home(user.c_str(), home, sizeof home))
            return errno == ENAMETOOLONG ? ENAMETOOLONG : ENOENT;
        std::string full = std::string(home) + (dest + 1 + n);
        return snprintf(dir, PATHBUF, "%s", full.c_str()) < int(PATHBUF) ? 0 : ENAMETOOLONG;
    }
    errno = 0;
    if (GetHome(dest, dir, PATHBUF))
        return 0;
    return errno ? errno : ENOENT;
}

// Whether the reader can be put in the folder dir, which is there: a new
// file can be made in it, and its qml, if any, can be replaced. Null, or the
// refusal, errno telling why a folder can't be written.
static const dest_refusal *takes_reader(const char *dir) {
    int fd = open(*dir ? dir : "/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return refused(dest_unwritable);
    const dest_refusal *why = nullptr;
    int probe = openat(fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (probe >= 0)
        close(probe);
    else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        why = refused(dest_unwritable);
    else if (faccessat(fd, ".", W_OK | X_OK, AT_EACCESS) != 0)
        why = refused(dest_unwritable);
    int err = errno;
    struct stat qml, folder;
    if (!why && fstatat(fd, reader_name, &qml, AT_SYMLINK_NOFOLLOW) == 0) {
        uid_t me = geteuid();
        if (S_ISDIR(qml.st_mode))
            why = refused(dest_qml_folder);
        else if (me != 0 && fstat(fd, &folder) == 0 && (folder.st_mode & S_ISVTX) &&
                 qml.st_uid != me && folder.st_uid != me)
            why = refused(dest_qml_foreign);
    }
    close(fd);
    errno = err;
    return why;
}

const dest_refusal *usable_destination(char *dest, char *dir) {
    size_t n = strlen(dest);
    if (n > 0 && dest[n - 1] == '/')
        dest[n - 1] = 0;
    if (int err = expand_destination(dest, dir)) {
        *dir = 0;
        return refused(err == ENAMETOOLONG ? dest_too_long : dest_unusable);
    }
    if (strlen(dir) > pathmax)
        return refused(dest_too_long);
    if (!isdir(dir) && make_folders(dir) != 0)
        return refused(dest_unusable);
    return takes_reader(dir);
}

std::string destination_message(const dest_refusal &r, const char *given, int err) {
    std::string text = std::string(r.there ? "install: can't install into directory "
                                           : "install: could not create directory ") +
                       given;
    if (*r.reason)
        text += std::string(": ") + r.reason;
    if (r.with_error)
        text += std::string(": ") + strerror(err);
    return text;
}
