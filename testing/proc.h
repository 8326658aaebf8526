// proc.h -- test helpers: run a program with pipes, and scratch directories.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace qmtest {

struct ProcResult {
    int status = -1; // exit code, or 128 + signal number
    std::string out; // everything written to standard output
    std::string err; // everything written to standard error
};

struct ProcOptions {
    std::string input;              // bytes fed to standard input
    std::vector<std::string> env;   // NAME=value pairs added (or replacing)
    std::vector<std::string> unset; // names removed from the environment
    std::string cwd;                // working directory, empty for ours
};

// Our environment with the NAME=value pairs of set added (or replacing) and
// the names in unset removed.
std::vector<std::string> child_env(const std::vector<std::string> &set,
                                   const std::vector<std::string> &unset);
// Pointers to the strings, null-terminated, for the exec functions.
std::vector<char *> c_array(std::vector<std::string> &v);

// Runs argv[0] (looked up on PATH when it has no slash) and waits for it.
ProcResult run_process(const std::vector<std::string> &argv, const ProcOptions &opt = {});

// The path of the running test binary, for a copy of it started as a child.
std::string self_path();

// Runs a command line through /bin/sh -c.
ProcResult run_shell(const std::string &cmd, const ProcOptions &opt = {});

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it
// when the object goes.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const {
        return path_;
    }
    std::string file(const std::string &name) const {
        return path_ + "/" + name;
    }

  private:
    std::string path_;
};

std::string read_file(const std::string &path);
// The lines of a text, without their line feeds; a last line without one counts.
std::vector<std::string> lines_of(const std::string &text);
void write_file(const std::string &path, const std::string &data);
// True when anything, a dangling link too, stands at path.
bool exists(const std::string &path);
// The permission bits of what path names; 0 when nothing is there.
mode_t mode_of(const std::string &path);

// Fails the running test when a program's output holds a sanitizer's report,
// so that no test passes over one whatever it checks itself.
void check_sanitizer_report(const std::string &output, const std::string &what);

// True when this process may use private mount namespaces (unshare -m):
// tests that need a fixed system path to look different skip without it.
bool can_unshare_mounts();

} // namespace qmtest
