// scenario.h -- test scenarios that run in a child process on a pseudo-
// terminal: the test binary starts itself with --scenario NAME, the child
// drives the screen and keys for real and writes what it saw to a report
// file, and the parent reads the terminal back through libvterm.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "proc.h"
#include "term.h"

namespace qmtest {

using ScenarioFn = void (*)();

struct ScenarioReg {
    ScenarioReg(const char *name, ScenarioFn fn);
};

#define QM_SCENARIO(name)                                                                          \
    static void name##_scenario();                                                                 \
    static qmtest::ScenarioReg name##_reg(#name, name##_scenario);                                 \
    static void name##_scenario()

// Child side: appends one line to the report file.
void report(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Parent side: starts the scenario in a pseudo-terminal of 80x25 (TERM=xterm);
// its report goes to a file in dir.
std::unique_ptr<Term> start_scenario(const std::string &name, const TempDir &dir,
                                     std::vector<std::string> env = {});
// The report's lines so far.
std::vector<std::string> report_lines(const TempDir &dir);

} // namespace qmtest
