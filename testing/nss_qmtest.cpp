// nss_qmtest.cpp -- a name service module for the tests of user lookups
// ("passwd: qmtest" in nsswitch.conf, found as libnss_qmtest.so.2 on the
// library path). It knows a few users of its own, answers "not found" for
// everyone else, and builds its records in the caller's buffer, asking for
// a larger one when they don't fit, as the system's own modules do.
#include <cerrno>
#include <cstring>
#include <nss.h>
#include <pwd.h>

namespace {

struct account {
    const char *name;
    uid_t uid;
    const char *dir;
};

// Users of the directory service: ann has an id and a home that /etc/passwd
// of the tests gives to others, svc is known here alone.
const account accounts[] = {
    {"ann", 1000, "/srv/directory/ann"},
    {"svc", 2000, "/srv/directory/svc"},
};

// Copies s into the buffer and moves past it; null when it does not fit.
char *put(const char *s, char **buf, size_t *left) {
    size_t n = strlen(s) + 1;
    if (n > *left)
        return nullptr;
    char *at = *buf;
    memcpy(at, s, n);
    *buf += n;
    *left -= n;
    return at;
}

nss_status fill(const account &a, passwd *pw, char *buf, size_t len, int *err) {
    pw->pw_name = put(a.name, &buf, &len);
    pw->pw_passwd = put("x", &buf, &len);
    pw->pw_gecos = put("from the directory service", &buf, &len);
    pw->pw_dir = put(a.dir, &buf, &len);
    pw->pw_shell = put("/bin/sh", &buf, &len);
    if (!pw->pw_name || !pw->pw_passwd || !pw->pw_gecos || !pw->pw_dir || !pw->pw_shell) {
        *err = ERANGE;
        return NSS_STATUS_TRYAGAIN;
    }
    pw->pw_uid = a.uid;
    pw->pw_gid = a.uid;
    return NSS_STATUS_SUCCESS;
}

nss_status not_found(int *err) {
    *err = ENOENT;
    return NSS_STATUS_NOTFOUND;
}

} // namespace

extern "C" nss_status _nss_qmtest_getpwnam_r(const char *name, passwd *pw, char *buf, size_t len,
                                             int *err) {
    for (const account &a : accounts)
        if (strcmp(a.name, name) == 0)
            return fill(a, pw, buf, len, err);
    return not_found(err);
}

extern "C" nss_status _nss_qmtest_getpwuid_r(uid_t uid, passwd *pw, char *buf, size_t len,
                                             int *err) {
    for (const account &a : accounts)
        if (a.uid == uid)
            return fill(a, pw, buf, len, err);
    return not_found(err);
}
