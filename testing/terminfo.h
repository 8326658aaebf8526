// terminfo.h -- the key strings of a real terminal description, as infocmp
// lists them.
#pragma once

#include <map>
#include <string>

namespace qmtest {

// The bytes of every key capability (the names that begin with "k", the
// extended ones too) of the description, by capability name. Read by
// infocmp in a child process; empty when the description is not installed.
std::map<std::string, std::string> key_strings(const std::string &term);

// The bytes a terminfo string value stands for: \E, ^X, \072, \\, \, and
// the other escapes undone.
std::string terminfo_bytes(const std::string &value);

// A key string written readably for a failure message: ESC as \E, other
// control characters as ^X.
std::string printable(const std::string &bytes);

} // namespace qmtest
