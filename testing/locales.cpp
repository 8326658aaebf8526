// locales.cpp -- builds the tests' own locale once and keeps it in the build tree.
#include "locales.h"

#include "proc.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

namespace qmtest {

namespace {

bool has_ctype(const std::string &dir) {
    struct stat st;
    return stat((dir + "/" + TURKISH + "/LC_CTYPE").c_str(), &st) == 0;
}

} // namespace

std::string turkish_locpath() {
    const std::string dir = QM_TEST_LOCALES;
    if (has_ctype(dir))
        return dir;
    // Built aside and moved in whole, so that tests running side by side
    // never see half a locale.
    mkdir(dir.c_str(), 0755);
    std::string scratch = dir + "/build.XXXXXX";
    if (!mkdtemp(scratch.data()))
        return "";
    auto r = run_process({"localedef", "-i", "tr_TR", "-f", "UTF-8", scratch + "/" + TURKISH});
    if (r.status <= 1 && has_ctype(scratch))
        rename((scratch + "/" + TURKISH).c_str(), (dir + "/" + TURKISH).c_str());
    std::error_code ec;
    std::filesystem::remove_all(scratch, ec);
    return has_ctype(dir) ? dir : "";
}

} // namespace qmtest
