// users_probe.cpp -- the names of users as the installer finds them, built
// statically and dynamically for the tests: "name UID" prints the login name
// (or the number), "home NAME" the home directory, or "unknown" with status 1.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "users.h"

int main(int argc, char **argv) {
    char buf[256];
    if (argc == 3 && strcmp(argv[1], "name") == 0) {
        user_name(uid_t(strtoul(argv[2], nullptr, 10)), buf, sizeof buf);
        puts(buf);
        return 0;
    }
    if (argc == 3 && strcmp(argv[1], "home") == 0) {
        bool known = user_home(argv[2], buf, sizeof buf);
        puts(known ? buf : "unknown");
        return known ? 0 : 1;
    }
    fputs("usage: users_probe name UID | home NAME\n", stderr);
    return 2;
}
