// record.cpp -- the record of what installations put in place: read strictly
// (every line one the installer writes, or a checksum line), written whole,
// and carried from one installation to the next.
#include "record.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "guard.h"
#include "version.h"

// The record's own lines.
static const char head_lines[][80] = {
    "# What install put in place; check it with sha256sum -c or install --verify,",
    "# remove it with install --uninstall."};
static const char installed_mark[] = "# Installed: Quillmate ";
static const char folder_mark[] = "# Folder made: ";
static const char progress_line[] =
    "# In progress: this installation had not ended; install again to complete it.";
// The comment line above the files of earlier installations, each of
// whose lines is then a comment too.
static const char earlier_head[] =
    "# Files of earlier installations that install --uninstall removes too:";
static const char earlier_mark[] = "# ";

// True when s begins with the text of prefix.
static bool starts(const std::string &s, const char *prefix) {
    return s.compare(0, strlen(prefix), prefix) == 0;
}

// True for a path in the one spelling the installer writes: absolute, with
// no empty, "." or ".." name in it and no '/' at its end.
static bool one_spelling(const std::string &path) {
    if (path.size() < 2 || path[0] != '/' || path.back() == '/')
        return false;
    for (size_t start = 1; start < path.size();) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        std::string part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        start = end + 1;
    }
    return true;
}

// True for the time of an installation as this_installation writes it.
static bool a_time(const std::string &t) {
    static const char shape[] = "dddd-dd-dd dd:dd:dd UTC";
    if (t.size() != sizeof shape - 1)
        return false;
    for (size_t i = 0; i < t.size(); i++)
        if (shape[i] == 'd' ? !(t[i] >= '0' && t[i] <= '9') : t[i] != shape[i])
            return false;
    return true;
}

// Reads an installation's line: "# Installed: Quillmate VERSION, TIME".
static bool installed_line(const std::string &line, record_install &in) {
    if (!starts(line, installed_mark))
        return false;
    std::string rest = line.substr(sizeof installed_mark - 1);
    size_t comma = rest.find(", ");
    if (comma == 0 || comma == std::string::npos)
        return false;
    in.version = rest.substr(0, comma);
    in.when = rest.substr(comma + 2);
    for (char c : in.version)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              c == '.' || c == '-' || c == '+'))
            return false;
    return a_time(in.when);
}

// The state of reading a record's text, line by line.
struct record_reading {
    install_record &r;
    bool earlier;
    int unknown; // the group of earlier files whose installation is not named, or -1
    int group;   // the installation of the earlier files that follow
    sum_reader now, before;
};

// The group of the earlier files whose installation is not named, made
// when the first of them is read.
static int unknown_group(record_reading &rd) {
    if (rd.unknown < 0) {
        rd.r.installs.push_back({});
        rd.unknown = int(rd.r.installs.size()) - 1;
    }
    return rd.unknown;
}

// Takes one line of the record; empty, or what is wrong with it.
static std::string take_line(record_reading &rd, std::string line) {
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    record_install in;
    if (!rd.earlier && rd.r.entries.empty() && installed_line(line, in)) {
        rd.r.installs[0] = in;
        return "";
    }
    if (!rd.earlier && rd.r.entries.empty() && line == progress_line) {
        rd.r.in_progress = true;
        return "";
    }
    if (!rd.earlier && line == earlier_head) {
        rd.earlier = true;
        return "";
    }
    if (starts(line, folder_mark)) {
        // A folder's name is escaped as sha256sum escapes names, a '\' in
        // front saying so.
        std::string path = line.substr(sizeof folder_mark - 1);
        if (!path.empty() && path[0] == '\\' && !(path.erase(0, 1), unescape_name(path)))
            return "names a folder it can't read";
        if (!one_spelling(path))
            return "names a folder not in one spelling";
        rd.r.folders.push_back({path, !rd.earlier     ? 0
                                      : rd.group >= 0 ? rd.group
                                                      : unknown_group(rd)});
        return "";
    }
    if (rd.earlier && installed_line(line, in)) {
        rd.r.installs.push_back(in);
        rd.group = int(rd.r.installs.size()) - 1;
        return "";
    }
    const size_t mark = sizeof earlier_mark - 1;
    bool comment = rd.earlier && line.compare(0, mark, earlier_mark) == 0;
    if (comment)
        line.erase(0, mark);
    record_entry e = {};
    if (!(comment || !rd.earlier) ||
        !sum_line(rd.earlier ? rd.before : rd.now, line.data(), line.size(), e.sha256, e.path))
        return "is not a line install writes";
    if (!one_spelling(e.path))
        return e.path.empty() || e.path[0] != '/' ? "names a relative path"
                                                  : "names a path not in one spelling";
    e.install = !rd.earlier ? 0 : rd.group >= 0 ? rd.group : unknown_group(rd);
    rd.r.entries.push_back(e);
    return "";
}

std::string parse_record(const std::string &text, install_record &r) {
    r = {false, {{}}, {}, {}};
    record_reading rd = {r, false, -1, -1, {-1}, {-1}};
    size_t start = 0;
    for (int n = 1; start < text.size(); n++) {
        size_t nl = text.find('\n', start);
        size_t end = nl == std::string::npos ? text.size() : nl;
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (n <= 2) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line != head_lines[n - 1])
                return "it has no head";
            continue;
        }
        std::string why = take_line(rd, line);
        if (!why.empty())
            return "line " + std::to_string(n) + " " + why;
    }
    if (start == 0)
        return "it is empty";
    return r.entries.empty() ? "it lists no file" : "";
}

// Opens the record for reading when it is safe to use: a regular file of the
// user's that no one else may write, not a link. The descriptor, or -1 with
// errno (EPERM with why set when it is not safe).
static int open_record(const std::string &path, std::string &why) {
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd < 0) {
        if (errno != ELOOP)
            return -1;
        why = "is a link";
        errno = EPERM;
        return -1;
    }
    if (fstat(fd, &st) != 0) {
        int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    if (!S_ISREG(st.st_mode))
        why = "is not a regular file";
    else if (st.st_uid != geteuid())
        why = belongs_elsewhere(path.c_str(), false);
    else if (st.st_mode & 022)
        why = "can be written by others";
    if (why.empty())
        return fd;
    close(fd);
    errno = EPERM;
    return -1;
}

int read_record(const char *home, install_record &r, std::string &why) {
    r = {false, {{}}, {}, {}};
    why.clear();
    std::string path = std::string(home) + "/" + record_name;
    int fd = open_record(path, why);
    if (fd < 0)
        return errno;
    std::string text;
    int err = 0;
    char block[65536];
    for (;;) {
        ssize_t got = read(fd, block, sizeof block);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            err = got < 0 ? errno : 0;
            break;
        }
        text.append(block, size_t(got));
        if (text.size() > record_max) {
            why = "it is larger than " + std::to_string(record_max / 1024) + " KiB";
            err = EBADMSG;
            break;
        }
    }
    close(fd);
    if (err)
        return err;
    why = parse_record(text, r);
    return why.empty() ? 0 : EBADMSG;
}

// The line of an installation.
static std::string installed_text(const record_install &in) {
    return installed_mark + in.version + ", " + in.when + "\n";
}

// The line of a folder made, its name escaped as a checksum line's.
static std::string folder_text(const std::string &path) {
    bool escaped;
    std::string shown = escape_name(path, escaped);
    return folder_mark + std::string(escaped ? "\\" : "") + shown + "\n";
}

// The lines of the folders an installation made.
static std::string folder_lines(const install_record &r, int install) {
    std::string text;
    for (const record_folder &f : r.folders)
        if (f.install == install)
            text += folder_text(f.path);
    return text;
}

// The lines of an earlier installation's folders and files, as comments.
static std::string group_lines(const install_record &r, int install) {
    std::string text = folder_lines(r, install);
    for (const record_entry &e : r.entries)
        if (e.install == install)
            text += earlier_mark + sum_text(e.sha256, e.path);
    return text;
}

std::string record_text(const install_record &r) {
    std::string text = std::string(head_lines[0]) + "\n" + head_lines[1] + "\n";
    if (!r.installs.empty() && !r.installs[0].version.empty())
        text += installed_text(r.installs[0]);
    if (r.in_progress)
        text += std::string(progress_line) + "\n";
    text += folder_lines(r, 0);
    for (const record_entry &e : r.entries)
        if (e.install == 0)
            text += sum_text(e.sha256, e.path);
    // The earlier files whose installation is not named come first, before
    // any installation's line.
    std::string earlier;
    for (size_t i = 1; i < r.installs.size(); i++)
        if (r.installs[i].version.empty())
            earlier += group_lines(r, int(i));
    for (size_t i = 1; i < r.installs.size(); i++) {
        std::string group = r.installs[i].version.empty() ? "" : group_lines(r, int(i));
        if (!group.empty())
            earlier += installed_text(r.installs[i]) + group;
    }
    if (!earlier.empty())
        text += std::string(earlier_head) + "\n" + earlier;
    return text;
}

// True when the file at path holds the bytes of the digest.
static bool holds(const std::string &path, const unsigned char digest[sha256_size]) {
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    unsigned char got[sha256_size];
    bool same = fd_sha256(fd, got) == 0 && memcmp(got, digest, sha256_size) == 0;
    close(fd);
    return same;
}

install_record next_record(const record_install &now, const std::vector<record_entry> &files,
                           const std::vector<std::string> &replaced, const install_record &before) {
    install_record next = {false, {now}, files, {}};
    for (record_entry &e : next.entries)
        e.install = 0;
    std::set<std::string> gone(replaced.begin(), replaced.end());
    // The entries of each path of the record before, in the order they come.
    std::vector<std::string> paths;
    std::map<std::string, std::vector<const record_entry *>> of;
    for (const record_entry &e : before.entries) {
        if (gone.count(e.path))
            continue;
        if (of[e.path].empty())
            paths.push_back(e.path);
        of[e.path].push_back(&e);
    }
    // Each earlier installation that keeps a file gets a place of its own.
    std::map<int, int> moved;
    for (const std::string &p : paths) {
        struct stat st;
        if (lstat(p.c_str(), &st) != 0)
            continue;
        const std::vector<const record_entry *> &all = of[p];
        const record_entry *kept = all[0];
        for (size_t i = 0; all.size() > 1 && i < all.size(); i++)
            if (holds(p, all[i]->sha256)) {
                kept = all[i];
                break;
            }
        if (!moved.count(kept->install)) {
            moved[kept->install] = int(next.installs.size());
            next.installs.push_back(before.installs[kept->install]);
        }
        next.entries.push_back(*kept);
        next.entries.back().install = moved[kept->install];
    }
    // The folders earlier installations made go on while they are there.
    std::set<std::string> folders;
    for (const record_folder &f : before.folders) {
        struct stat st;
        if (lstat(f.path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
            !folders.insert(f.path).second)
            continue;
        if (!moved.count(f.install)) {
            moved[f.install] = int(next.installs.size());
            next.installs.push_back(before.installs[f.install]);
        }
        next.folders.push_back({f.path, moved[f.install]});
    }
    return next;
}

int version_order(const std::string &a, const std::string &b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        bool da = a[i] >= '0' && a[i] <= '9', db = b[j] >= '0' && b[j] <= '9';
        if (da && db) {
            size_t ei = a.find_first_not_of("0123456789", i),
                   ej = b.find_first_not_of("0123456789", j);
            std::string na = a.substr(i, ei == std::string::npos ? std::string::npos : ei - i);
            std::string nb = b.substr(j, ej == std::string::npos ? std::string::npos : ej - j);
            na.erase(0, std::min(na.find_first_not_of('0'), na.size()));
            nb.erase(0, std::min(nb.find_first_not_of('0'), nb.size()));
            if (na.size() != nb.size())
                return na.size() < nb.size() ? -1 : 1;
            if (na != nb)
                return na < nb ? -1 : 1;
            i += ei == std::string::npos ? a.size() - i : ei - i;
            j += ej == std::string::npos ? b.size() - j : ej - j;
            continue;
        }
        if (a[i] != b[j])
            return (unsigned char)a[i] < (unsigned char)b[j] ? -1 : 1;
        i++;
        j++;
    }
    return i < a.size() ? 1 : j < b.size() ? -1 : 0;
}

record_install this_installation() {
    time_t t = time(nullptr);
    struct tm utc;
    char when[64] = "";
    if (gmtime_r(&t, &utc))
        strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S UTC", &utc);
    return {QM_VERSION, when};
}

std::string record_refusal(const char *home, int err, const std::string &why) {
    std::string path = std::string(home) + "/" + record_name;
    if (err == ENOENT)
        return "No installation is recorded: " + path + " is not there";
    if (err == EPERM)
        return "Refusing to use the record " + path + ": it " + why;
    if (err == EBADMSG)
        return "The record " + path + " is damaged (" + why +
               "); it was left as it is: mend it or move it away";
    return "The record " + path + " can't be read: " + strerror(err);
}
