// users_test.cpp -- names and homes of users as the dynamically linked
// programs find them: the system's name service first, /etc/passwd where it
// knows nothing, and the number of an id known nowhere. The name service is
// a module of the tests' own, named in an nsswitch.conf that a private mount
// namespace lays over the system's, with an /etc/passwd of the tests' own.
#include "proc.h"

#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace qmtest;

namespace {

// A home directory of exactly len characters.
std::string home_of(size_t len) {
    std::string h = "/home/";
    return h + std::string(len - h.size(), 'h');
}

// The accounts file: ann's id belongs here to ann-local, and the name ann
// to another id with another home, so that an answer shows where it came
// from; bobby comes before bob; the last two homes take the probe's
// 256-byte buffer to its last byte and one past it.
std::string passwd_file() {
    return "root:x:0:0:root:/root:/bin/sh\n"
           "ann-local:x:1000:1000::/home/ann-local:/bin/sh\n"
           "ann:x:1005:1005::/home/ann:/bin/sh\n"
           "bobby:x:3001:3001::/home/bobby:/bin/sh\n"
           "bob:x:3002:3002::/home/bob:/bin/sh\n"
           "long:x:3003:3003::" +
           home_of(255) + ":/bin/sh\nlonger:x:3004:3004::" + home_of(256) + ":/bin/sh\n";
}

struct UserCase {
    const char *name;
    std::string sources; // the passwd line of nsswitch.conf
    std::vector<std::string> args;
    int status;
    std::string out;
};

void PrintTo(const UserCase &c, std::ostream *os) {
    *os << "\"" << c.sources << "\":";
    for (const auto &a : c.args)
        *os << " " << a;
}

const std::string service = "passwd: qmtest", both = "passwd: qmtest files";

const UserCase user_cases[] = {
    // The service's answer wins where both know the user.
    {"ServiceHomeOverPasswd", service, {"home", "ann"}, 0, "/srv/directory/ann\n"},
    {"ServiceNameOverPasswd", service, {"name", "1000"}, 0, "ann\n"},
    {"ServiceHomeBeforeFiles", both, {"home", "ann"}, 0, "/srv/directory/ann\n"},
    {"ServiceNameBeforeFiles", both, {"name", "1000"}, 0, "ann\n"},
    // A user the service alone knows.
    {"HomeOfServiceOnly", service, {"home", "svc"}, 0, "/srv/directory/svc\n"},
    {"NameOfServiceOnly", service, {"name", "2000"}, 0, "svc\n"},
    // Where the service knows nothing, /etc/passwd answers: the whole name.
    {"PasswdHomeOfBob", service, {"home", "bob"}, 0, "/home/bob\n"},
    {"PasswdHomeOfBobby", service, {"home", "bobby"}, 0, "/home/bobby\n"},
    {"PasswdNameOfBob", service, {"name", "3002"}, 0, "bob\n"},
    {"PasswdNameOfRoot", service, {"name", "0"}, 0, "root\n"},
    {"FilesHomeOfBob", both, {"home", "bob"}, 0, "/home/bob\n"},
    // A home that fills the buffer, and one a byte too long for it.
    {"HomeFillingTheBuffer", service, {"home", "long"}, 0, home_of(255) + "\n"},
    {"HomeOneByteTooLong", service, {"home", "longer"}, 1, "unknown\n"},
    // Known nowhere: the number, or no home.
    {"UnknownIdAsNumber", service, {"name", "4242"}, 0, "4242\n"},
    {"HighIdAsNumber", service, {"name", "4294967294"}, 0, "4294967294\n"},
    {"HomeOfUnknown", service, {"home", "nobody-here"}, 1, "unknown\n"},
    {"HomeOfAPrefix", service, {"home", "bo"}, 1, "unknown\n"},
};

class UsersDynamic : public ::testing::TestWithParam<UserCase> {};

TEST_P(UsersDynamic, ServiceFirstThenPasswdThenTheNumber) {
    if (geteuid() != 0 || !can_unshare_mounts())
        GTEST_SKIP() << "needs root and private mount namespaces";
    const UserCase &c = GetParam();
    TempDir dir;
    write_file(dir.file("nsswitch.conf"), c.sources + "\n");
    write_file(dir.file("passwd"), passwd_file());
    // A name service cache daemon would answer before the modules: its
    // socket's folder is hidden too.
    const std::string lay_over = "set -e\n"
                                 "mount --bind \"$1\" /etc/nsswitch.conf\n"
                                 "mount --bind \"$2\" /etc/passwd\n"
                                 "for d in /run/nscd /var/run/nscd; do\n"
                                 "  if [ -d \"$d\" ]; then mount -t tmpfs qmnscd \"$d\"; fi\n"
                                 "done\n"
                                 "shift 2\n"
                                 "exec \"$@\"\n";
    std::vector<std::string> argv = {"unshare",
                                     "-m",
                                     "--propagation",
                                     "private",
                                     "sh",
                                     "-c",
                                     lay_over,
                                     "sh",
                                     dir.file("nsswitch.conf"),
                                     dir.file("passwd"),
                                     USERS_PROBE_PATH};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ProcOptions opt;
    opt.env = {std::string("LD_LIBRARY_PATH=") + NSS_MODULE_DIR};
    auto r = run_process(argv, opt);
    check_sanitizer_report(r.err, "users_probe");
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, UsersDynamic, ::testing::ValuesIn(user_cases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
