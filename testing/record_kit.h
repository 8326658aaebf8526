// record_kit.h -- helpers of the tests of the installation's record: the
// record's own lines, the lines sha256sum writes and install --verify
// prints, and a scratch installation with the real unpacker and a user of
// the mail reader. Included by test files that define INSTALL_PATH.
#pragma once

#include <chrono>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "proc.h"
#include "product.h"
#include "unpacker_kit.h"

namespace qmtest {

inline const char *const install_path = INSTALL_PATH;

// The record's own lines: its head, and the line above the files of
// earlier installations, each of whose lines is a comment.
inline const std::string head =
    "# What install put in place; check it with sha256sum -c or install --verify,\n"
    "# remove it with install --uninstall.\n";
inline const std::string earlier_head =
    "# Files of earlier installations that install --uninstall removes too:\n";
// The line naming an installation, its time masked, and --verify's heading
// of its files.
inline const std::string installed =
    std::string("# Installed: Quillmate ") + QM_VERSION + ", TIME\n";
inline const std::string heading = std::string("Quillmate ") + QM_VERSION + ", installed TIME:\n";
inline const std::string earlier_heading = "Earlier: " + heading;

// A record or a report with every time of an installation shown as "TIME".
inline std::string masked(const std::string &text) {
    static const std::string shape = "dddd-dd-dd dd:dd:dd UTC";
    auto fits = [&](size_t at) {
        for (size_t i = 0; i < shape.size(); i++) {
            char c = text[at + i];
            if (shape[i] == 'd' ? !(c >= '0' && c <= '9') : c != shape[i])
                return false;
        }
        return true;
    };
    std::string out;
    for (size_t i = 0; i < text.size();) {
        if (i + shape.size() <= text.size() && fits(i)) {
            out += "TIME";
            i += shape.size();
        } else {
            out += text[i++];
        }
    }
    return out;
}

// The lines sha256sum itself writes for these files, in their order.
inline std::string sums(const std::vector<std::string> &paths) {
    std::vector<std::string> argv = {"sha256sum", "--"};
    argv.insert(argv.end(), paths.begin(), paths.end());
    ProcResult r = run_process(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// The same lines as comments, as the record lists earlier installations' files.
inline std::string earlier_sums(const std::vector<std::string> &paths) {
    std::string text;
    for (const auto &p : paths)
        text += "# " + sums({p});
    return text;
}

// The lines install --verify prints for the installation's files: its
// heading, then each file's word and path.
inline std::string verify_lines(const std::vector<std::pair<std::string, std::string>> &files,
                                const std::string &above = heading) {
    std::string text = above;
    for (const auto &[word, path] : files) {
        char start[16];
        snprintf(start, sizeof start, "%-7s ", word.c_str());
        text += start + path + "\n";
    }
    return text;
}

// Every file listed with the same word.
inline std::string verify_lines(const std::string &word, const std::vector<std::string> &paths,
                                const std::string &above = heading) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto &p : paths)
        files.push_back({word, p});
    return verify_lines(files, above);
}

// The lines of an uninstall that removed each of these.
inline std::string removed_lines(const std::vector<std::string> &paths) {
    std::string text;
    for (const auto &p : paths)
        text += "removed " + p + "\n";
    return text;
}

// A snapshot without the entries whose keys start with one of these.
inline std::map<std::string, std::string> without(std::map<std::string, std::string> all,
                                                  const std::vector<std::string> &gone) {
    std::erase_if(all, [&](const auto &e) {
        for (const auto &g : gone)
            if (e.first == g || e.first.rfind(g + "/", 0) == 0)
                return true;
        return false;
    });
    return all;
}

// A scratch installation with the real unpacker and a user of the mail
// reader: its own data in ~/.quillmate (a mailbox file and a folder of its
// own), older backups, a current colour file and a stale language file.
// The archive's language files are as current as the reader reads them.
class Recorded : public ScratchInstall {
  protected:
    void SetUp() override {
        ScratchInstall::SetUp();
        ASSERT_NO_FATAL_FAILURE(use_real_unpacker());
        dest = dir.file("dest");
        q = home + "/.quillmate";
        record = q + "/installed.sha256";
        write_release(1);
        make_user();
        // The destination is the user's folder: no installation made it.
        mkdir(dest.c_str(), 0755);
    }

    // The archive of release n.
    void write_release(int n) {
        write_archive(dist + "/quillma.rar", {{"qml", "reader " + std::to_string(n) + "\n"},
                                              {"language.eng", language("english", n)},
                                              {"language.fin", language("finnish", n)}});
    }

    // A language file of release n with the lines the reader counts.
    static std::string language(const std::string &name, int n) {
        return "; " + name + " " + std::to_string(n) + "\n" + counted_file(323);
    }

    void make_user() {
        mkdir(q.c_str(), 0700);
        write_file(q + "/mail.db", "the user's mail\n");
        mkdir((q + "/folders").c_str(), 0700);
        write_file(q + "/folders/inbox", "a message\n");
        write_file(q + "/colors.cfg", counted_file(126));
        write_file(q + "/colors.bak", "older colours\n");
        write_file(q + "/language.dat", counted_file(5));
        write_file(q + "/language.bak", "older language\n");
    }

    // The home again as the user had it, and no reader in the destination.
    void fresh_user() {
        ASSERT_EQ(
            run_shell("rm -rf '" + home + "' '" + dest + "' && mkdir '" + home + "' '" + dest + "'")
                .status,
            0);
        make_user();
    }

    // Runs the installer in the distribution folder with no terminal;
    // prefix is a command that ends by running its arguments.
    ProcResult run(std::vector<std::string> args, std::vector<std::string> env = {},
                   const std::string &prefix = "") {
        ProcOptions opt;
        opt.cwd = dist;
        opt.unset = {"TERM", "LINES", "COLUMNS"};
        opt.env = {"PATH=" + bin + ":" + getenv("PATH"), "HOME=" + home, "SHELL=/bin/sh",
                   "QM_UNRAR_LOG=" + dir.file("unrar.log")};
        opt.env.insert(opt.env.end(), env.begin(), env.end());
        std::vector<std::string> argv = {
            "sh", "-c", "exec " + prefix + "/usr/bin/setsid \"$0\" \"$@\" </dev/null",
            install_path};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_process(argv, opt);
    }

    ProcResult install(const std::string &into) {
        return run({"--batch", "--dest=" + into});
    }

    // sha256sum -c on the record, from a folder of its own: the paths are
    // absolute.
    ProcResult check_record() {
        ProcOptions opt;
        opt.cwd = dir.path();
        return run_process({"sha256sum", "-c", record}, opt);
    }

    // The key of a path in snapshot(dir.path()).
    std::string key(const std::string &path) const {
        return path.substr(dir.path().size() + 1);
    }

    std::string dest, q, record;
};

// The state letter of a process (R, S, T, t, ...), 0 when it is gone.
inline char proc_state(pid_t pid) {
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

// The environment of a run under a tracer: the sanitizers' leak check
// can't run there.
inline std::string untraced_leaks() {
    const char *asan = getenv("ASAN_OPTIONS");
    return "ASAN_OPTIONS=" + std::string(asan ? asan : "") + ":detect_leaks=0";
}

// True when strace can trace here; the tests that need it skip otherwise.
inline bool can_trace() {
    return run_shell("strace -o /dev/null true").status == 0;
}

// The child of the process parent, or 0.
inline pid_t child_of(pid_t parent) {
    for (const std::string &name : names_in("/proc")) {
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string stat = read_file("/proc/" + name + "/stat");
        size_t close = stat.rfind(')');
        if (close != std::string::npos &&
            atoi(stat.c_str() + stat.find(' ', close + 2) + 1) == int(parent))
            return pid_t(atoi(name.c_str()));
    }
    return 0;
}

// True when the process runs the program at path.
inline bool runs(pid_t pid, const std::string &path) {
    char exe[4096];
    ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), exe, sizeof exe);
    return n > 0 && std::string(exe, size_t(n)) == path;
}

// Runs the program argv (its standard input /dev/null) under strace,
// which stops it (SIGSTOP) just after its when-th call of syscall. Once it
// stands still there (and ready holds), in_between runs; then it goes on to
// its end. held tells whether it stood still there. The tracer stops the
// program too, for moments that a busy machine makes long, at its start and
// at each call it traces: ready must hold only once the program has passed
// what comes before the stop looked for.
inline ProcResult run_stopped_at(
    const std::vector<std::string> &argv, ProcOptions opt, const std::string &syscall, int when,
    const std::function<void()> &in_between, bool &held,
    const std::function<bool()> &ready = [] { return true; }) {
    TempDir t;
    opt.env.push_back("QM_OUT=" + t.file("out"));
    opt.env.push_back("QM_ERR=" + t.file("err"));
    opt.env.push_back(untraced_leaks());
    std::vector<std::string> cmd = {"sh", "-c",
                                    "exec strace -qq -o /dev/null -e trace=" + syscall +
                                        " -e inject=" + syscall +
                                        ":signal=SIGSTOP:when=" + std::to_string(when) +
                                        " \"$0\" \"$@\" >\"$QM_OUT\" 2>\"$QM_ERR\" </dev/null"};
    cmd.insert(cmd.end(), argv.begin(), argv.end());
    pid_t tracer = start_process(cmd, opt);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    pid_t pid = 0;
    held = false;
    while (still_running(tracer) && std::chrono::steady_clock::now() < deadline) {
        // The tracer's first children are probes of its own, which end at
        // once: the one looked for runs the program.
        if (pid && proc_state(pid) == 0)
            pid = 0;
        if (!pid)
            pid = child_of(tracer);
        // A tracer's stop at each traced call is brief: the stop of the
        // signal is the one that is still there a moment later.
        auto stopped = [&] {
            char s = pid ? proc_state(pid) : 0;
            return (s == 't' || s == 'T') && runs(pid, argv[0]);
        };
        if (stopped() && ready()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (stopped()) {
                held = true;
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (held)
        in_between();

    // SIGCONT again at each look: one that came in the moment before the
    // stop took hold is not lost.
    while (still_running(tracer) && std::chrono::steady_clock::now() < deadline) {
        if (pid)
            kill(pid, SIGCONT);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (still_running(tracer))
        kill(tracer, SIGKILL);
    ProcResult r;
    r.status = end_process(tracer);
    r.out = read_file(t.file("out"));
    r.err = read_file(t.file("err"));
    return r;
}

} // namespace qmtest
