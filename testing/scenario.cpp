// scenario.cpp -- the registry of child scenarios and the test binaries' main.
#include "scenario.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <map>

namespace qmtest {

namespace {

// Keeps a table of named scenarios and lets the test binary play two roles. Static ScenarioReg
// objects fill the table before main runs, and the function-local map is ready whichever of them
// comes first. start_scenario launches the same binary with --scenario, main there calls the
// matching function, and report appends to the file named by QM_REPORT, which report_lines reads
// in the parent.
std::map<std::string, ScenarioFn> &registry() {
    static std::map<std::string, ScenarioFn> r;
    return r;
}

std::string report_path(const TempDir &dir) {
    return dir.file("report");
}

} // namespace

// A name registered twice keeps the later function.
ScenarioReg::ScenarioReg(const char *name, ScenarioFn fn) {
    registry()[name] = fn;
}

void report(const char *fmt, ...) {
    const char *path = getenv("QM_REPORT");
    if (!path)
        return;
    // Opening and closing the file for each line lets the parent read finished lines while the
    // scenario still runs.
    FILE *f = fopen(path, "a");
    if (!f)
        return;
    va_list ap;
    va_start(ap, fmt);
    vfprintf(f, fmt, ap);
    va_end(ap);
    fputc('\n', f);
    fclose(f);
}

std::unique_ptr<Term> start_scenario(const std::string &name, const TempDir &dir,
                                     std::vector<std::string> env) {
    TermOptions opt;
    opt.argv = {self_path(), "--scenario", name};
    env.push_back("QM_REPORT=" + report_path(dir));
    opt.env = env;
    opt.cwd = dir.path();
    return std::make_unique<Term>(opt);
}

std::vector<std::string> report_lines(const TempDir &dir) {
    std::vector<std::string> lines;
    std::ifstream f(report_path(dir));
    std::string line;
    while (std::getline(f, line))
        lines.push_back(line);
    return lines;
}

} // namespace qmtest

int main(int argc, char **argv) {
    if (argc == 3 && strcmp(argv[1], "--scenario") == 0) {
        auto &r = qmtest::registry();
        auto it = r.find(argv[2]);
        if (it == r.end()) {
            fprintf(stderr, "no scenario %s\n", argv[2]);
            return 99;
        }
        it->second();
        return 0;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
