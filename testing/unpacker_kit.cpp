// unpacker_kit.cpp -- helpers of the installer's tests: the stand-in
// unpacker, background processes, folder listings and the tests' RAR writer.
#include "unpacker_kit.h"

#include "signing_kit.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <cctype>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace qmtest {

// The script; its lines are described in the header.
static const char unpacker_script[] = "#!/bin/sh\n"
                                      "echo \"unrar $*\" >> \"$QM_UNRAR_LOG\"\n"
                                      "[ \"$1 $2\" = \"x quillma.rar\" ] || exit 9\n"
                                      "mkdir -p \"$3\"\n"
                                      "bsdtar -xf quillma.rar -C \"$3\" || exit 8\n"
                                      "echo unpacking done\n"
                                      "if [ -n \"$QM_UNRAR_GO\" ]; then\n"
                                      "  echo unpacker waiting\n"
                                      "  while [ ! -e \"$QM_UNRAR_GO\" ]; do sleep 0.05; done\n"
                                      "  touch \"$QM_UNRAR_GO.done\"\n"
                                      "fi\n"
                                      "exit ${QM_UNRAR_EXIT:-0}\n";

void write_unpacker(const std::string &bin) {
    write_file(bin + "/unrar", unpacker_script);
    // The script is run as a program by its name, so it needs the execute bits.
    chmod((bin + "/unrar").c_str(), 0755);
}

// Returns as soon as the child is forked, perhaps before it has become the new program;
// wait_running closes that gap. The caller owns the pid and must collect it with end_process, or a
// zombie stays behind.
pid_t start_process(const std::vector<std::string> &argv_in, const ProcOptions &opt) {
    std::vector<std::string> argv = argv_in;
    std::vector<std::string> env = child_env(opt.env, opt.unset);
    // Both arrays are built before fork, so the child need not allocate memory between fork and
    // exec, where a lock held by another thread would never be released.
    auto cargv = c_array(argv);
    auto cenv = c_array(env);
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        // An ignored signal stays ignored across exec, so the default is put back in case the test
        // process ignores SIGPIPE.
        signal(SIGPIPE, SIG_DFL);
        // Exit code 126 tells a failed chdir from 127, a failed exec. _exit leaves the parent's
        // copied stdio buffers unflushed and its exit handlers unrun.
        if (!opt.cwd.empty() && chdir(opt.cwd.c_str()) != 0)
            _exit(126);
        // The program is looked up on the PATH of the calling process, not on the one in cenv.
        execvpe(cargv[0], cargv.data(), cenv.data());
        _exit(127);
    }
    return pid;
}

// WNOWAIT leaves an ended child uncollected, so end_process can still fetch its status. With
// WNOHANG a child that still runs gives 0 and no pid, which is why info starts zeroed. Once the
// child has been collected, waitid fails and the answer is false.
bool still_running(pid_t pid) {
    siginfo_t info{};
    return waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

// Sends no signal and has no deadline: a process that would not end by itself must be killed
// first. One ended by SIGKILL (9) gives 137.
int end_process(pid_t pid) {
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// Until exec happens, the exe link of the child still names the test program, so the link is
// polled until it names path. The kernel gives the resolved name, so path must be absolute and
// free of symbolic links. A child that ends early stops the wait before the deadline.
bool wait_running(pid_t pid, const std::string &path, int ms) {
    const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline && still_running(pid)) {
        char target[4096];
        ssize_t n = readlink(exe.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, size_t(n)) == path)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// Exactly n lines are entries, whatever surrounds them: counted_file(3) has nine lines, of which "
// entry 0", "entry 1" and "entry 2" count. Every third entry is indented.
std::string counted_file(int n) {
    std::string s = "; a comment\n\n   \n  ; an indented comment\n";
    for (int i = 0; i < n; i++)
        s += (i % 3 == 0 ? "   entry " : "entry ") + std::to_string(i) + "\n";
    return s + "\n;\n";
}

// The two counted files hold different numbers of entries, 3 and 5, so a count reported for one
// cannot pass for the other.
void write_stale_files(const std::string &q) {
    write_file(q + "/colors.cfg", counted_file(3));
    write_file(q + "/colors.bak", "older colours\n");
    write_file(q + "/language.dat", counted_file(5));
    write_file(q + "/language.bak", "older language\n");
    write_file(q + "/language.eng", "last release's english\n");
    write_file(q + "/language.fin", "last release's finnish\n");
}

// Makes lines with a random folder name comparable with fixed text: ".unpacking.a1B2c3/qml"
// becomes ".unpacking.XXXXXX/qml". A name followed by fewer than six letters or digits stays as it
// is.
std::vector<std::string> masked_lines(const std::string &out) {
    static const std::string name = ".unpacking.";
    std::vector<std::string> lines = lines_of(out);
    for (auto &l : lines)
        for (size_t p = l.find(name); p != std::string::npos; p = l.find(name, p + 1)) {
            // The mask is as long as what it replaces, so the search can go on from p + 1 and find
            // further names on the same line.
            size_t r = p + name.size();
            size_t n = 0;
            while (r + n < l.size() && n < 6 && std::isalnum((unsigned char)l[r + n]))
                n++;
            if (n == 6)
                l.replace(r, 6, "XXXXXX");
        }
    return lines;
}

std::vector<std::string> where_lines(const std::string &dest, const std::string &home) {
    std::string shown = dest;
    // The slash keeps a sibling from matching: with home /t/home, /t/home/bin is shown as ~/bin,
    // but /t/homework stays whole. Only the PATH line uses the short form.
    if (dest.rfind(home + "/", 0) == 0)
        shown = "~" + dest.substr(home.size());
    return {" * Quillmate's reader is " + dest + "/qml",
            " * What was installed is recorded in " + home + "/.quillmate/installed.sha256",
            " * " + shown + " is not on your PATH: start Quillmate with " + shown +
                "/qml, or add " + shown + " to PATH"};
}

std::vector<std::string> installed_lines(const std::string &dest, const std::string &home) {
    std::vector<std::string> lines = where_lines(dest, home);
    lines.push_back("Installation successful.");
    return lines;
}

// Sorted, because readdir gives names in no fixed order. Hidden names are included, and a folder
// that cannot be opened gives an empty list.
std::vector<std::string> names_in(const std::string &dir) {
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (!d)
        return names;
    while (const dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..")
            names.push_back(n);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// Maps each path below dir to its mode, owner and content, so comparing two snapshots shows what
// was added, removed or changed. A folder a holding b gives the keys "a" and "a/b". Times are not
// recorded, so rewriting a file with the same content does not show.
std::map<std::string, std::string> snapshot(const std::string &dir) {
    std::map<std::string, std::string> all;
    for (const auto &name : names_in(dir)) {
        const std::string path = dir + "/" + name;
        struct stat st;
        // lstat describes a link itself, so links are recorded by their target and never followed
        // out of the tree.
        if (lstat(path.c_str(), &st) != 0)
            continue;
        // The mode is in decimal and includes the file type: a regular file with 0644 starts with
        // 33188.
        std::string what = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + " ";
        if (S_ISDIR(st.st_mode)) {
            for (const auto &[sub, v] : snapshot(path))
                all[name + "/" + sub] = v;
            what += "dir";
        } else if (S_ISLNK(st.st_mode)) {
            char target[4096];
            ssize_t n = readlink(path.c_str(), target, sizeof target);
            what += "-> " + std::string(target, n > 0 ? size_t(n) : 0);
        } else if (S_ISREG(st.st_mode)) {
            std::string content = read_file(path);
            // Short content is kept whole so that a failed comparison can be read. std::hash is
            // only sure to repeat within one run, so snapshots must not be stored for a later one.
            what += content.size() <= 100 ? content
                                          : std::to_string(content.size()) + " bytes, hash " +
                                                std::to_string(std::hash<std::string>{}(content));
        }
        all[name] = what;
    }
    return all;
}

std::string last_line(const std::string &text) {
    auto v = lines_of(text);
    return v.empty() ? "" : v.back();
}

std::vector<std::string> private_folders(const std::string &quillmate) {
    std::vector<std::string> v;
    for (const auto &n : names_in(quillmate))
        if (n.rfind(".unpacking.", 0) == 0)
            v.push_back(n);
    return v;
}

// The same size and seed give the same bytes in every run, and a shorter pattern is the beginning
// of a longer one with the same seed.
std::string pattern(size_t bytes, unsigned seed) {
    std::string s(bytes, '\0');
    unsigned x = seed * 2654435761u + 1;
    for (size_t i = 0; i < bytes; i++) {
        x = x * 1103515245u + 12345u;
        // The top byte is taken because the low bits of such a generator repeat after short
        // periods.
        s[i] = char(x >> 24);
    }
    return s;
}

// Starts from three default files; an entry in files replaces the default of that name or adds a
// file, and the content absent leaves the name out.
void write_archive(const std::string &path, const std::map<std::string, std::string> &files) {
    std::map<std::string, std::string> all = {
        {"qml", "reader\n"}, {"language.eng", "english\n"}, {"language.fin", "finnish\n"}};
    for (const auto &[name, content] : files)
        all[name] = content;
    TempDir src;
    std::string cmd = std::string("'") + QM_MKRAR + "' '" + path + "'";
    for (const auto &[name, content] : all) {
        if (content == absent)
            continue;
        write_file(src.file(name), content);
        // The shell sees each path in single quotes, so neither path nor the names may contain
        // one.
        cmd += " '" + src.file(name) + "'";
    }
    ProcResult r = run_shell(cmd);
    if (r.status != 0)
        throw std::runtime_error("mkrar failed: " + r.err);
}

bool have_peer(const std::string &path, const std::string &package) {
    if (access(path.c_str(), X_OK) == 0)
        return true;
    // Records a failure without ending the test, so the caller must return when the answer is
    // false.
    ADD_FAILURE() << path << " is missing: install the Debian package " << package
                  << " (scripts/deps.sh does)";
    return false;
}

rar_entry rar_file(const std::string &name, const std::string &data, int mode) {
    rar_entry e;
    e.name = name;
    e.data = data;
    e.mode = mode;
    return e;
}

rar_entry rar_dir(const std::string &name, int mode) {
    rar_entry e;
    e.kind = rar_kind::dir;
    e.name = name;
    e.mode = mode;
    return e;
}

rar_entry rar_link(const std::string &name, const std::string &target) {
    rar_entry e;
    e.kind = rar_kind::link;
    e.name = name;
    e.data = target;
    return e;
}

rar_entry rar_deep(int depth, const std::string &name, const std::string &data,
                   const std::string &folder) {
    rar_entry e;
    e.kind = rar_kind::deep;
    e.depth = depth;
    e.name = name;
    e.data = data;
    e.folder = folder;
    return e;
}

// 64 bits take at most 22 octal digits, which fit with the terminator.
static std::string octal(unsigned long v) {
    char s[24];
    snprintf(s, sizeof s, "%lo", v);
    return s;
}

// The words that change the entry after them on rarwrite's command line.
static void add_changes(std::vector<std::string> &argv, const rar_entry &e) {
    // Indexed by the value of rar_kind, so the order here must follow that enum. A negative mode
    // picks the default; 0 is a mode of its own.
    static const int default_mode[] = {0644, 0755, 0777, 0644};
    argv.push_back("--mode=" + octal(unsigned(e.mode >= 0 ? e.mode : default_mode[int(e.kind)])));
    if (e.attr >= 0)
        argv.push_back("--attr=" + octal(static_cast<unsigned long>(e.attr)));
    if (e.flip >= 0)
        argv.push_back("--flip=" + std::to_string(e.flip));
    if (e.bad_crc)
        argv.push_back("--bad-crc");
    if (e.bad_head_crc)
        argv.push_back("--bad-head-crc");
}

void write_rar(const std::string &path, const std::vector<rar_entry> &entries, bool end) {
    TempDir src;
    std::vector<std::string> argv = {QM_RARWRITE};
    if (!end)
        argv.push_back("--no-end");
    argv.push_back(path);
    for (size_t i = 0; i < entries.size(); i++) {
        const rar_entry &e = entries[i];
        add_changes(argv, e);
        // Content files are named by index, so an entry name with slashes, dots or a duplicate
        // never becomes a path on disk here.
        std::string content = src.file(std::to_string(i));
        if (e.kind == rar_kind::file || e.kind == rar_kind::deep)
            write_file(content, e.data);
        if (e.kind == rar_kind::file)
            argv.insert(argv.end(), {"file", e.name, content});
        else if (e.kind == rar_kind::dir)
            argv.insert(argv.end(), {"dir", e.name});
        else if (e.kind == rar_kind::link)
            argv.insert(argv.end(), {"link", e.name, e.data});
        else
            argv.insert(argv.end(), {"deep", std::to_string(e.depth), e.folder, e.name, content});
    }
    ProcResult r = run_process(argv);
    if (r.status != 0)
        throw std::runtime_error("rarwrite failed: " + r.err);
}

// Leaves the archive without a checksum file; a test that needs one calls write_sum once the
// archive is final.
void ScratchInstall::SetUp() {
    home = dir.file("home");
    dist = dir.file("dist");
    bin = dir.file("bin");
    for (const auto &d : {home, dist, bin})
        mkdir(d.c_str(), 0755);
    write_unpacker(bin);
    write_archive(dist + "/quillma.rar");
}

void ScratchInstall::write_sum() {
    // Run inside dist so that the sum file lists the bare name quillma.rar. A failed assertion
    // returns at once, and nothing is signed.
    ASSERT_EQ(run_shell("cd '" + dist + "' && sha256sum quillma.rar > quillma.sha256").status, 0);
    sign_file(dist + "/quillma.sha256");
}

void write_signed(const std::string &path, const std::string &text) {
    write_file(path, text);
    sign_file(path);
}

std::string archive_not_found(const std::string &dist, const std::string &program) {
    char real[4096];
    // Links are resolved first, so the message names the folder where the program really lies:
    // /t/bin/setup gives /t/bin.
    std::string own = realpath(program.c_str(), real) ? real : program;
    own.erase(own.rfind('/'));
    return "quillma.rar not found in " + dist + " or in " + own;
}

void write_earlier_installation(const std::string &q, const std::string &dest) {
    write_stale_files(q);
    write_file(dest + "/qml", "the old reader\n");
    chmod((dest + "/qml").c_str(), 0770);
}

void ScratchInstall::use_real_unpacker() {
    ::unlink((bin + "/unrar").c_str());
    ASSERT_EQ(run_shell("command -v unrar").status, 0) << "unrar (package unrar-free) is missing";
}

// Settling first means the program is blocked on input before the keys go out. True says only that
// they were sent; the caller waits for what follows.
bool enter_destination(Term &term, const std::string &dest) {
    if (!term.wait_text("Directory where to install Quillmate executable:") || !term.settle())
        return false;
    std::string keys;
    // Fourteen Delete keys clear up to fourteen characters from the cursor on, before the new path
    // is typed.
    for (int i = 0; i < 14; i++)
        keys += "\x1b[3~";
    term.send(keys + dest + "\r");
    return true;
}

// Runs a copy of sleep for 60 seconds, so that qml is the executable of a live process. On success
// the caller must kill and collect it; -1 means nothing is left running.
pid_t start_old_reader(const std::string &qml) {
    if (run_shell("cp /bin/sleep '" + qml + "'").status != 0)
        return -1;
    pid_t reader = start_process({qml, "60"});
    if (!wait_running(reader, qml)) {
        // The kill comes first because end_process would otherwise wait for the sleep to finish.
        kill(reader, SIGKILL);
        end_process(reader);
        return -1;
    }
    return reader;
}

} // namespace qmtest
