// file_kit.h -- helpers of the file layer's tests: a driver process with its
// own HOME and home cache, long-path fixtures and a run as an unprivileged user.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace fu {

// Runs the commands, one a line ("cmd|arg|arg"), in a fresh copy of the test
// binary with the given environment, and returns one output line per command.
std::vector<std::string> drive(const std::vector<std::string> &cmds,
                               const std::vector<std::string> &env = {},
                               const std::vector<std::string> &unset = {},
                               const std::string &cwd = "");

// A path of exactly len characters below base: directories of at most 200
// characters filled with c, the last component at least 8 characters long.
std::string long_path(const std::string &base, size_t len, char c);

// Creates the parents of path, then path as a file holding data.
void make_file(const std::string &path, const std::string &data);
// Creates path and its parents as directories.
void make_dir(const std::string &path);
bool is_dir(const std::string &path);
bool is_file(const std::string &path);

// Runs fn in a child process as uid and gid 65534 when we are root (as
// ourselves otherwise); returns fn's result, or -1 when the child failed.
int as_nobody(const std::function<bool()> &fn);

} // namespace fu
