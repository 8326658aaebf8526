// users.cpp -- names and home directories of users, from the system's name
// service or, where that knows nothing, from /etc/passwd itself.
//
// Built with QM_STANDALONE (the statically linked installer) it reads
// /etc/passwd alone: a static C library's name service loads the host's
// modules at run time, which may belong to another version of the library.
#include "users.h"

#include <cstdio>
#include <cstring>
#include <pwd.h>
#include <vector>

// Where the accounts are read when the name service gives no answer.
static const char passwd_file[] = "/etc/passwd";

// What is asked of one account: its login name or its home directory.
enum field { login_name, home_dir };

// Copies the asked field of an account into buf; false when it does not fit.
static bool put_field(const passwd &pw, field what, char *buf, size_t size) {
    const char *text = what == login_name ? pw.pw_name : pw.pw_dir;
    return size_t(snprintf(buf, size, "%s", text)) < size;
}

// Finds an account by name (when name is not null) or by id, through the
// name service and then in the accounts file, and copies its field.
static bool lookup(uid_t uid, const char *name, field what, char *buf, size_t size) {
#ifndef QM_STANDALONE
    std::vector<char> work(16384);
    passwd pw, *hit = nullptr;
    if (name)
        getpwnam_r(name, &pw, work.data(), work.size(), &hit);
    else
        getpwuid_r(uid, &pw, work.data(), work.size(), &hit);
    if (hit)
        return put_field(*hit, what, buf, size);
#endif
    FILE *f = fopen(passwd_file, "re");
    if (!f)
        return false;
    bool ok = false;
    while (const passwd *e = fgetpwent(f)) {
        if (name ? strcmp(e->pw_name, name) == 0 : e->pw_uid == uid) {
            ok = put_field(*e, what, buf, size);
            break;
        }
    }
    fclose(f);
    return ok;
}

void user_name(uid_t uid, char *buf, size_t size) {
    if (size && !lookup(uid, nullptr, login_name, buf, size))
        snprintf(buf, size, "%u", unsigned(uid));
}

bool user_home(const char *name, char *buf, size_t size) {
    return size && lookup(0, name, home_dir, buf, size);
}
