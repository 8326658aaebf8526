// proc.cpp -- runs programs for the tests and keeps their scratch directories.
#include "proc.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Starts child programs with pipes on their three standard streams, gathers output and exit
// status, and handles scratch directories and small file chores. run_process is the core:
// child_env and c_array prepare its arguments before the fork, one poll loop feeds and drains the
// pipes, and check_sanitizer_report looks over the error text at the end. run_shell and
// can_unshare_mounts go through it too.
extern char **environ;

namespace qmtest {

// Names are compared whole, up to the first '='. With PATH=/a inherited and PATH=/b in set, the
// old entry is dropped and only PATH=/b remains. A name in both lists ends up set, since unset
// filters inherited entries alone.
std::vector<std::string> child_env(const std::vector<std::string> &set,
                                   const std::vector<std::string> &unset) {
    std::vector<std::string> env;
    for (char **e = environ; *e; e++) {
        std::string s = *e;
        std::string name = s.substr(0, s.find('='));
        bool drop = false;
        for (const auto &u : unset)
            drop = drop || u == name;
        for (const auto &kv : set)
            drop = drop || kv.substr(0, kv.find('=')) == name;
        if (!drop)
            env.push_back(s);
    }
    for (const auto &kv : set)
        env.push_back(kv);
    return env;
}

// The pointers lead into the strings of v, so v must outlive the result and stay unchanged while
// it is in use.
std::vector<char *> c_array(std::vector<std::string> &v) {
    std::vector<char *> a;
    for (auto &s : v)
        a.push_back(s.data());
    a.push_back(nullptr);
    return a;
}

ProcResult run_process(const std::vector<std::string> &argv_in, const ProcOptions &opt) {
    std::vector<std::string> argv = argv_in;
    std::vector<std::string> env = child_env(opt.env, opt.unset);
    auto cargv = c_array(argv);
    auto cenv = c_array(env);

    int in[2], out[2], err[2];
    // dup2 clears close-on-exec on descriptors 0, 1 and 2, so the program gets just those. A stray
    // write end of its own input pipe would keep it from ever seeing end of file.
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
        throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // An ignored signal stays ignored across exec, so the default is put back first.
        signal(SIGPIPE, SIG_DFL);
        if (!opt.cwd.empty() && chdir(opt.cwd.c_str()) != 0)
            _exit(126);
        execvpe(cargv[0], cargv.data(), cenv.data());
        _exit(127);
    }
    // The parent must drop its copies of the child's ends: with a write end still open here, the
    // reads below would never reach end of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);

    ProcResult r;
    size_t sent = 0;
    int infd = in[1];
    if (opt.input.empty()) {
        close(infd);
        infd = -1;
    } else {
        // A blocking write of a large input could stall while the child is itself stuck writing
        // output that nobody drains.
        fcntl(infd, F_SETFL, O_NONBLOCK);
    }
    int outfd = out[0], errfd = err[0];
    char buf[65536];
    // End of file on both outputs ends the loop, even with input left unsent.
    while (outfd >= 0 || errfd >= 0) {
        pollfd p[3];
        int n = 0;
        if (outfd >= 0)
            p[n++] = {outfd, POLLIN, 0};
        if (errfd >= 0)
            p[n++] = {errfd, POLLIN, 0};
        if (infd >= 0)
            p[n++] = {infd, POLLOUT, 0};
        if (poll(p, n, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < n; i++) {
            // A hang-up counts as an event too: read then returns 0 and the stream is closed.
            if (!p[i].revents)
                continue;
            if (p[i].fd == infd) {
                ssize_t w = write(infd, opt.input.data() + sent, opt.input.size() - sent);
                if (w > 0)
                    sent += size_t(w);
                if (w < 0 || sent == opt.input.size()) {
                    close(infd);
                    infd = -1;
                }
                continue;
            }
            ssize_t k = read(p[i].fd, buf, sizeof buf);
            if (k <= 0) {
                close(p[i].fd);
                (p[i].fd == outfd ? outfd : errfd) = -1;
                continue;
            }
            (p[i].fd == outfd ? r.out : r.err).append(buf, size_t(k));
        }
    }
    if (infd >= 0)
        close(infd);
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    // Exit code 3 stays 3, while death by SIGKILL, signal 9, gives 137.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    check_sanitizer_report(r.err, argv_in.empty() ? "" : argv_in[0]);
    return r;
}

std::string self_path() {
    char self[4096];
    // readlink adds no terminating null, so the string is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    return n > 0 ? std::string(self, size_t(n)) : "/proc/self/exe";
}

ProcResult run_shell(const std::string &cmd, const ProcOptions &opt) {
    return run_process({"/bin/sh", "-c", cmd}, opt);
}

TempDir::TempDir() {
    const char *base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/qmtest.XXXXXX";
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Give back any permission a test took away, so that everything goes.
    for (auto it = std::filesystem::recursive_directory_iterator(
             path_, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // The walk enters a directory only on the next increment, so the permission is back in
        // time. Links are left out because changing permissions through one would reach its
        // target, perhaps outside the scratch directory.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    }
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

// A file that can't be opened reads as an empty string.
std::string read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// "a\n\nb" gives "a", "" and "b"; "a\n" gives just "a", and an empty text gives no lines.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> v;
    size_t at = 0, nl;
    while ((nl = text.find('\n', at)) != std::string::npos) {
        v.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    if (at < text.size())
        v.push_back(text.substr(at));
    return v;
}

void write_file(const std::string &path, const std::string &data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(data.data(), std::streamsize(data.size()));
}

bool exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

mode_t mode_of(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

void check_sanitizer_report(const std::string &output, const std::string &what) {
    for (const char *mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"})
        if (output.find(mark) != std::string::npos)
            ADD_FAILURE() << "sanitizer report from " << what << ":\n" << output;
}

bool can_unshare_mounts() {
    // -1 means not tried yet; the first call's answer, 0 or 1, holds for the rest of the process.
    // A missing unshare program ends with 127 and so counts as no.
    static int known = -1;
    if (known < 0)
        known = run_process({"unshare", "-m", "true"}).status == 0;
    return known == 1;
}

} // namespace qmtest
