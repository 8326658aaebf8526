// file_kit.cpp -- the driver process and fixtures of the file layer's tests.
#include "file_kit.h"

#include "files.h"
#include "proc.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace fu {

// The failure marker every driver command appends: the error of a refused
// name, so that a refusal can't pass for a missing file.
static std::string why() {
    // Depends on drive_stdin clearing errno before each command; a leftover ENAMETOOLONG would
    // mark a plain failure as a refusal.
    return errno == ENAMETOOLONG ? " toolong" : "";
}

static std::string status(int r) {
    if (r == -1) {
        return "-1 " + std::string(strerrorname_np(errno));
    }
    return std::to_string(r);
}

static std::string truth(bool b) {
    // The + binds tighter than ?:, so the marker joins only the "0"; success stays a bare "1"
    // whatever errno holds.
    return b ? "1" : "0" + why();
}

// Reads and closes a stream the layer opened.
static std::string stream(FILE *fp) {
    if (!fp) {
        return "null" + why();
    }
    std::string data;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, fp)) > 0) {
        data.append(buf, n);
    }
    fclose(fp);
    // The prefix keeps an empty file, "ok:", apart from a failed open.
    return "ok:" + data;
}

static std::string find_all(const std::string &path, unsigned mask) {
    find_t f;
    if (_dos_findfirst(path.c_str(), mask, &f) != 0) {
        return "none" + why();
    }
    std::string names = f.name;
    while (_dos_findnext(&f) == 0) {
        names += " " + std::string(f.name);
    }
    _dos_findclose(&f);
    return names;
}

static std::string gethome(const std::string &name, size_t size) {
    // One byte more than GetHome is told of: with size 4, buf[4] holds '#' and must still hold it
    // after the call.
    std::vector<char> buf(size + 1, '#');
    if (!GetHome(name.c_str(), buf.data(), size)) {
        return "null" + why();
    }
    if (buf[size] != '#') {
        return "overrun";
    }
    return buf.data();
}

static std::string search(const std::string &name, size_t size) {
    std::vector<char> buf(size);
    // The buffer is both input and result, so size must leave room for the name and its
    // terminating zero.
    strcpy(buf.data(), name.c_str());
    if (!search_ign_file(buf.data(), size)) {
        // With a std::string on one side, == compares the text, not the pointers.
        return "null" + why() + (buf.data() == name ? "" : " changed");
    }
    return buf.data();
}

// One driver command, its arguments separated by '|'.
static std::string run_command(const std::vector<std::string> &a) {
    const std::string &c = a[0];
    auto arg = [&](size_t i) { return i < a.size() ? a[i] : std::string(); };
    const char *x = a.size() > 1 ? a[1].c_str() : "";
    const char *y = a.size() > 2 ? a[2].c_str() : "";
    struct stat st;
    struct utimbuf t = {1000000000, 1000000000};
    if (c == "home") {
        return gethome(arg(1), a.size() > 2 ? std::stoul(a[2]) : 4096);
    } else if (c == "open") {
        return stream(FileOpen(x, "rb"));
    } else if (c == "stat") {
        return status(FileStat(x, &st));
    } else if (c == "rename") {
        return status(FileRename(x, y));
    } else if (c == "remove") {
        return status(FileRemove(x));
    } else if (c == "chdir") {
        return status(ChangeDir(x));
    } else if (c == "cwd") {
        return fs::current_path().string();
    } else if (c == "time") {
        return status(FileTime(x, &t));
    } else if (c == "setenv") {
        // Changes the driver's own environment, so it holds for the later commands of the same
        // drive() call.
        setenv("HOME", x, 1);
        return "-";
    } else if (c == "unsetenv") {
        unsetenv("HOME");
        return "-";
    } else if (c == "find") {
        return find_all(x, std::stoul(a[2]));
    } else if (c == "exists") {
        return truth(exists(x));
    } else if (c == "isdir") {
        return truth(isdir(x));
    } else if (c == "mkpath") {
        return truth(mkpath(x));
    } else if (c == "copy") {
        return truth(copyfile(x, y));
    } else if (c == "cmp") {
        return truth(cmpfile(x, y));
    } else if (c == "fopenign") {
        return stream(fopen_ign(x, "rb"));
    } else if (c == "search") {
        return search(arg(1), a.size() > 2 ? std::stoul(a[2]) : 1024);
    }
    return "unknown command " + c;
}

// Reads driver commands from standard input and answers each on a line.
static int drive_stdin() {
    std::string line;
    while (std::getline(std::cin, line)) {
        std::vector<std::string> a;
        std::stringstream ss(line);
        std::string part;
        // getline yields no empty last field: "open|" gives just "open", and an empty line gives
        // nothing at all, hence the check below.
        while (std::getline(ss, part, '|')) {
            a.push_back(part);
        }
        if (a.empty()) {
            a.push_back("");
        }
        errno = 0;
        std::cout << run_command(a) << "\n";
    }
    // The caller ends the process with _exit, which flushes nothing; answers still buffered would
    // be lost.
    std::cout.flush();
    return 0;
}

// The copy of the binary started by drive() answers commands instead of running tests.
static const int driver_hook = [] {
    // Runs during static initialisation, before main, so _exit here keeps the test runner from
    // starting in the driver.
    if (getenv("QM_FILEUTIL_DRIVER")) {
        _exit(drive_stdin());
    }
    return 0;
}();

std::vector<std::string> drive(const std::vector<std::string> &cmds,
                               const std::vector<std::string> &env,
                               const std::vector<std::string> &unset, const std::string &cwd) {
    (void)driver_hook;
    qmtest::ProcOptions opt;
    for (const auto &c : cmds) {
        opt.input += c + "\n";
    }
    opt.env = env;
    opt.env.push_back("QM_FILEUTIL_DRIVER=1");
    opt.unset = unset;
    opt.cwd = cwd;
    auto r = qmtest::run_process({qmtest::self_path()}, opt);
    std::vector<std::string> lines;
    std::stringstream ss(r.out);
    std::string line;
    while (std::getline(ss, line)) {
        lines.push_back(line);
    }
    // A failed driver adds one more line, so a comparison with the expected answers fails and
    // shows the reason.
    if (r.status != 0) {
        lines.push_back("driver status " + std::to_string(r.status) + ": " + r.err);
    }
    return lines;
}

std::string long_path(const std::string &base, size_t len, char c) {
    std::string p = base;
    // Each round adds 201 characters and leaves at least 10. From a base of 10 to len 500, two
    // rounds reach 412 and the last component gets 87. len must be at least base.size() + 9; below
    // base.size() the unsigned difference wraps.
    while (len - p.size() > 1 + 200 + 9) {
        p += "/" + std::string(200, c);
    }
    size_t left = len - p.size() - 1;
    // 201 to 209 characters are too many for one component: 205 becomes 105 and 99, the second
    // slash making up the total.
    if (left > 200) {
        p += "/" + std::string(left - 100, c);
        left = 99;
    }
    p += "/" + std::string(left, c);
    return p;
}

void make_file(const std::string &path, const std::string &data) {
    fs::create_directories(fs::path(path).parent_path());
    qmtest::write_file(path, data);
}

void make_dir(const std::string &path) {
    fs::create_directories(path);
}

bool is_dir(const std::string &path) {
    // symlink_status doesn't follow links, so a link to a directory is not counted as one.
    return fs::is_directory(fs::symlink_status(path));
}

bool is_file(const std::string &path) {
    return fs::is_regular_file(fs::symlink_status(path));
}

int as_nobody(const std::function<bool()> &fn) {
    pid_t pid = fork();
    if (pid == 0) {
        // The group goes first: once the user is no longer root, the process may not change its
        // group.
        if (geteuid() == 0 &&
            (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)) {
            _exit(3);
        }
        // _exit keeps the child from running the parent's exit handlers or writing its copied
        // output buffers again. Whatever fn changes in memory is lost; just the bool returns.
        _exit(fn() ? 1 : 0);
    }
    int st = 0;
    // A failed fork is tested first, because waitpid(-1) would wait for any child. Exit code 3 and
    // death by a signal both end as -1.
    if (pid < 0 || waitpid(pid, &st, 0) != pid || !WIFEXITED(st) || WEXITSTATUS(st) > 1) {
        return -1;
    }
    return WEXITSTATUS(st);
}

} // namespace fu
