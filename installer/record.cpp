// record.cpp -- the record of what an installation put in place, and the two
// commands that read it: --verify, which changes nothing, and --uninstall,
// which removes each recorded file while it is still as it was installed.
#include "record.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "files.h"
#include "guard.h"
#include "install.h"
#include "replace.h"

const char record_name[] = "installed.sha256";

static const char record_head[] =
    "# What install put in place; check it with sha256sum -c or install --verify,\n"
    "# remove it with install --uninstall.\n";
// The comment line above the files of earlier installations, each of
// whose lines is then a comment too.
static const char earlier_head[] =
    "# Files of earlier installations that install --uninstall removes too:";
static const char earlier_mark[] = "# ";

int read_record(const char *home, std::vector<record_entry> &entries) {
    std::string text;
    if (int err = read_sums_file((std::string(home) + "/" + record_name).c_str(), false, text))
        return err;
    sum_reader now = {-1}, before = {-1};
    bool earlier = false;
    for (size_t start = 0; start < text.size();) {
        size_t nl = text.find('\n', start);
        size_t end = nl == std::string::npos ? text.size() : nl;
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line == earlier_head) {
            earlier = true;
            continue;
        }
        const size_t mark = sizeof earlier_mark - 1;
        if (earlier) {
            if (line.compare(0, mark, earlier_mark) != 0)
                continue;
            line.erase(0, mark);
        }
        record_entry e = {};
        e.earlier = earlier;
        if (sum_line(earlier ? before : now, line.data(), line.size(), e.sha256, e.path) &&
            !e.path.empty() && e.path[0] == '/')
            entries.push_back(e);
    }
    return 0;
}

std::vector<record_entry> next_record(const std::vector<record_entry> &now,
                                      const std::vector<record_entry> &before) {
    std::vector<record_entry> next = now;
    std::set<std::string> listed;
    for (record_entry &e : next) {
        e.earlier = false;
        listed.insert(e.path);
    }
    for (const record_entry &e : before) {
        struct stat st;
        if (listed.count(e.path) || lstat(e.path.c_str(), &st) != 0)
            continue;
        listed.insert(e.path);
        next.push_back(e);
        next.back().earlier = true;
    }
    return next;
}

std::string record_text(const std::vector<record_entry> &entries) {
    std::string text = record_head, earlier;
    for (const record_entry &e : entries) {
        std::string line = sum_text(e.sha256, e.path);
        if (e.earlier)
            earlier += earlier_mark + line;
        else
            text += line;
    }
    if (!earlier.empty())
        text += std::string(earlier_head) + "\n" + earlier;
    return text;
}

// What a recorded file is found to be.
enum file_state { state_ok, state_changed, state_missing, state_not_file, state_foreign };

// Looks at a recorded file: a regular file of the user's (not a link) whose
// bytes are those recorded, or what else.
static file_state look_at(const record_entry &e) {
    int fd = open(e.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd < 0) {
        if (errno == ENOENT)
            return state_missing;
        return lstat(e.path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) ? state_not_file
                                                                       : state_changed;
    }
    file_state state = state_changed;
    unsigned char digest[sha256_size];
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        state = state_not_file;
    else if (st.st_uid != geteuid())
        state = state_foreign;
    else if (fd_sha256(fd, digest) == 0 && memcmp(digest, e.sha256, sha256_size) == 0)
        state = state_ok;
    close(fd);
    return state;
}

// The user's ~/.quillmate, expanded; false after saying why not.
static bool quillmate_home(const char *command, char *home) {
    if (!GetHome("~/.quillmate", home, PATHBUF)) {
        fprintf(stderr, "install: %s: HOME is not set\n", command);
        return false;
    }
    return true;
}

// The record of the user's installation; false after saying why there is none.
static bool the_record(const char *home, std::vector<record_entry> &entries) {
    int err = read_record(home, entries);
    if (err == ENOENT) {
        printf("No installation is recorded: %s/%s is not there\n", home, record_name);
        return false;
    }
    if (err) {
        printf("The record %s/%s can't be read: %s\n", home, record_name, strerror(err));
        return false;
    }
    return true;
}

int verify_command() {
    char home[PATHBUF];
    std::vector<record_entry> entries;
    if (!quillmate_home("--verify", home) || !the_record(home, entries))
        return exit_setup;
    static const char *const words[] = {"OK", "changed", "missing", "changed", "changed"};
    bool all = true;
    for (const record_entry &e : entries) {
        if (e.earlier)
            continue;
        file_state s = look_at(e);
        all = all && s == state_ok;
        printf("%-7s %s\n", words[s], e.path.c_str());
    }
    return all ? exit_ok : exit_incomplete;
}

// True for a path an installation puts files at: a reader, or a file in
// ~/.quillmate itself. Nothing else is removed, whatever the record says.
static bool installed_kind(const std::string &path, const char *home) {
    size_t slash = path.rfind('/');
    std::string folder = path.substr(0, slash), name = path.substr(slash + 1);
    return name == "qml" || folder == home;
}

// True when the file's folder is the folder dest names.
static bool in_folder(const std::string &path, const char *dest) {
    std::string folder = path.substr(0, path.rfind('/'));
    return same_folder(folder.c_str(), dest);
}

// The locks of ~/.quillmate and of every folder the removal works in; empty,
// or why not.
static std::string lock_for_removal(const char *home, const std::vector<record_entry> &entries) {
    std::set<std::string> folders = {home};
    for (const record_entry &e : entries)
        folders.insert(e.path.substr(0, e.path.rfind('/')));
    for (const std::string &f : folders) {
        struct stat st;
        if (stat(f.empty() ? "/" : f.c_str(), &st) != 0)
            continue;
        int err = lock_folder(f.c_str());
        if (err == EWOULDBLOCK)
            return "Another installation is running in " + (f.empty() ? "/" : f) +
                   "; try again when it has ended";
        if (err)
            return "Can't lock " + (f.empty() ? "/" : f) + ": " + strerror(err);
    }
    return "";
}

// Removes one recorded file while it is as installed; the line that says
// what became of it. gone is set when nothing of it is left.
static std::string remove_entry(const record_entry &e, const char *home, bool &gone) {
    gone = false;
    if (!installed_kind(e.path, home))
        return "kept    " + e.path + ": not a file an installation puts in place";
    switch (look_at(e)) {
    case state_missing:
        gone = true;
        return "missing " + e.path;
    case state_changed:
        return "kept    " + e.path + ": changed since it was installed";
    case state_not_file:
        return "kept    " + e.path + ": no longer a file";
    case state_foreign:
        return "kept    " + e.path + ": " + belongs_elsewhere(e.path.c_str(), false);
    case state_ok:
        break;
    }
    if (unlink(e.path.c_str()) != 0 && errno != ENOENT)
        return "kept    " + e.path + ": " + strerror(errno);
    gone = true;
    return "removed " + e.path;
}

// Writes the record anew with what is left of it, or removes it when
// nothing is; the line that says so, or empty.
static std::string rewrite_record(const char *home, const std::vector<record_entry> &left) {
    std::string path = std::string(home) + "/" + record_name;
    if (left.empty())
        return unlink(path.c_str()) == 0 || errno == ENOENT
                   ? "removed " + path
                   : "kept    " + path + ": " + strerror(errno);
    staged_file s;
    int err = stage_text(s, record_text(left), home, record_name, 0600);
    if (!err)
        err = commit_file(s);
    return err ? "install: the record could not be written anew: " + std::string(strerror(err))
               : "";
}

int uninstall_command(const char *dest) {
    char home[PATHBUF];
    std::vector<record_entry> entries;
    if (!quillmate_home("--uninstall", home))
        return exit_setup;
    std::string why = foreign_home("uninstall");
    if (why.empty())
        why = foreign_owner(home, true, "uninstall");
    if (!why.empty()) {
        printf("%s\n", why.c_str());
        return exit_setup;
    }
    if (!the_record(home, entries))
        return exit_setup;
    why = lock_for_removal(home, entries);
    if (!why.empty()) {
        printf("%s\n", why.c_str());
        return exit_setup;
    }
    std::vector<record_entry> left;
    std::vector<std::string> kept;
    size_t matched = 0;
    for (const record_entry &e : entries)
        matched += !dest || in_folder(e.path, dest);
    if (dest && matched == 0) {
        printf("No reader is recorded in %s\n", *dest ? dest : "/");
        return exit_setup;
    }
    for (const record_entry &e : entries) {
        if (dest && !in_folder(e.path, dest)) {
            left.push_back(e);
            continue;
        }
        bool gone = false;
        printf("%s\n", remove_entry(e, home, gone).c_str());
        fflush(stdout);
        if (!gone) {
            left.push_back(e);
            kept.push_back(e.path);
        }
    }
    std::string line = rewrite_record(home, left);
    if (!line.empty())
        printf("%s\n", line.c_str());
    if (left.empty() && rmdir(home) == 0)
        printf("removed %s\n", home);
    if (kept.empty()) {
        printf("%s\n", dest ? "The reader was removed." : "Quillmate was removed.");
        return exit_ok;
    }
    std::string names;
    for (const std::string &k : kept)
        names += (names.empty() ? "" : ", ") + k;
    printf("Removal incomplete: kept %s\n", names.c_str());
    return exit_incomplete;
}
