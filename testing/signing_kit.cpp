// signing_kit.cpp -- signify-openbsd run for the tests: key pairs, detached
// signatures and their checks.
#include "signing_kit.h"

#include <gtest/gtest.h>

namespace qmtest {

// Runs the signify program for the tests and hands its results back. Signing and key generation go
// through one helper that turns a nonzero exit into a test failure, while verification returns the
// raw result for the caller to judge. Paths of the build's keys are fixed at compile time by
// macros.
std::string build_public_key_path() {
    return QM_RELEASE_PUBKEY;
}

std::string build_secret_key_path() {
    return QM_SIGNING_KEY;
}

// Runs signify-openbsd; a failure fails the test with what it said.
static void signify(const std::vector<std::string> &args, const std::string &what) {
    std::vector<std::string> argv = {QM_SIGNIFY};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcResult r = run_process(argv);
    if (r.status != 0)
        ADD_FAILURE() << "signify-openbsd " << what << " failed (" << r.status << "): " << r.err;
}

void sign_file(const std::string &path, const std::string &secret_key) {
    signify({"-S", "-s", secret_key, "-m", path, "-x", path + ".sig"}, "-S of " + path);
}

void make_key_pair(const std::string &base, const std::string &comment) {
    // Without -n signify would ask for a passphrase, which an unattended test can't answer.
    signify({"-G", "-n", "-c", comment, "-p", base + ".pub", "-s", base + ".sec"}, "-G of " + base);
}

std::string key_number_of(const std::string &public_key) {
    ProcResult r = run_shell("sed -n 2p '" + public_key +
                             "' | base64 -d | od -An -tx1 -j2 -N8 | tr -d ' \\n'");
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

std::string build_key_number() {
    return key_number_of(build_public_key_path());
}

// A bad signature doesn't fail the test here, so callers can expect a rejection.
ProcResult signify_verify(const std::string &path, const std::string &public_key) {
    return run_process({QM_SIGNIFY, "-V", "-p", public_key, "-m", path, "-x", path + ".sig"});
}

} // namespace qmtest
