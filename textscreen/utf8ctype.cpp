// utf8ctype.cpp -- the C library's UTF-8 character type, carried in the
// program for hosts whose locale files the C library can't load.
//
// Only the statically linked installer carries it (built with QM_STANDALONE):
// its C library may meet locale files of another version, or none at all,
// as in a minimal container. What it carries is the LC_CTYPE of C.UTF-8 of
// the very C library it was linked with. A dynamically linked build uses the
// system's locales and carries nothing.
#include "utf8ctype.h"

#ifndef QM_STANDALONE

bool carried_utf8() {
    return false;
}

#else

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// The LC_CTYPE file itself, in the program's read-only data.
extern "C" const unsigned char qm_ctype_start[], qm_ctype_end[];
asm(".section .rodata\n"
    ".balign 16\n"
    "qm_ctype_start:\n"
    ".incbin \"" QM_UTF8_CTYPE_FILE "\"\n"
    "qm_ctype_end:\n"
    ".previous\n");

// Writes all of the bytes to a new file; false when any of it failed.
static bool write_new(const std::string &path, const unsigned char *p, size_t n) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    while (n > 0) {
        ssize_t k = write(fd, p, n);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            break;
        p += k;
        n -= size_t(k);
    }
    return close(fd) == 0 && n == 0;
}

// A private folder of our own in the first of the usual places that takes
// one: the temporary folders, then the home, then the current folder.
static std::string private_folder() {
    const char *places[] = {getenv("TMPDIR"), "/tmp", "/var/tmp", "/dev/shm", getenv("HOME"), "."};
    for (const char *place : places) {
        if (!place || !*place)
            continue;
        std::string t = std::string(place) + "/.quillmate-ctype.XXXXXX";
        if (mkdtemp(t.data()))
            return t;
    }
    return "";
}

// The C library reads LOCPATH/C.utf8/LC_CTYPE when asked for C.UTF-8 with
// LOCPATH set, and keeps it mapped: the folder goes as soon as it is read.
// Programs started later get the LOCPATH we were given.
bool carried_utf8() {
    std::string dir = private_folder();
    if (dir.empty())
        return false;
    std::string sub = dir + "/C.utf8", file = sub + "/LC_CTYPE";
    bool ok = mkdir(sub.c_str(), 0700) == 0 &&
              write_new(file, qm_ctype_start, size_t(qm_ctype_end - qm_ctype_start));
    if (ok) {
        const char *old = getenv("LOCPATH");
        std::string saved = old ? old : "";
        setenv("LOCPATH", dir.c_str(), 1);
        ok = setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
        if (old)
            setenv("LOCPATH", saved.c_str(), 1);
        else
            unsetenv("LOCPATH");
    }
    unlink(file.c_str());
    rmdir(sub.c_str());
    rmdir(dir.c_str());
    return ok;
}

#endif
