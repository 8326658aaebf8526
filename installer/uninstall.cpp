// uninstall.cpp -- install --verify and install --uninstall: each path the
// record lists is reached through held folders and looked at there; the
// removal unlinks, by the folder's descriptor, only the very file that was
// found as installed, and the record is written anew before anything goes.
#include "uninstall.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "files.h"
#include "guard.h"
#include "held.h"
#include "names.h"
#include "status.h"
#include "record.h"
#include "replace.h"

// One path of the record, and what was found there.
struct recorded_path {
    std::string path;
    std::vector<const record_entry *> entries; // its lines in the record
    held_file held;
    held_state state;
    int matched; // the entry whose bytes were found, or -1
    struct stat seen;
};

// The record read, its paths held and looked at.
struct record_look {
    char home[PATHBUF];
    install_record record;
    std::vector<recorded_path> paths;
    dev_t home_dev;
    ino_t home_ino;
};

// The user's ~/.quillmate, expanded: empty, or why there is none.
static std::string quillmate_home(const char *command, char *home) {
    if (!GetHome("~/.quillmate", home, PATHBUF))
        return std::string("install: ") + command + ": HOME is not set";
    return "";
}

// Reads the record and holds the folder of every path it lists, in the
// order of the record: empty, or why the record can't be used.
static std::string hold_record(record_look &look) {
    std::string why;
    if (int err = read_record(look.home, look.record, why))
        return record_refusal(look.home, err, why);
    struct stat st;
    if (stat(look.home, &st) == 0) {
        look.home_dev = st.st_dev;
        look.home_ino = st.st_ino;
    }
    std::map<std::string, size_t> at;
    for (const record_entry &e : look.record.entries) {
        if (!at.count(e.path)) {
            at[e.path] = look.paths.size();
            look.paths.push_back({e.path, {}, hold_path(e.path), held_missing, -1, {}});
        }
        look.paths[at[e.path]].entries.push_back(&e);
    }
    return "";
}

// Looks at every held path: what is there, and which of its recorded bytes.
static void look_at_paths(record_look &look) {
    for (recorded_path &p : look.paths) {
        std::vector<const unsigned char *> digests;
        for (const record_entry *e : p.entries)
            digests.push_back(e->sha256);
        p.state = look_held(p.held, digests, p.matched, p.seen);
    }
}

static void let_go(record_look &look) {
    for (recorded_path &p : look.paths)
        drop_held(p.held);
}

// The installation a path is counted under: the one whose bytes are there,
// else the first that lists it.
static int install_of(const recorded_path &p) {
    return p.entries[p.matched >= 0 ? p.matched : 0]->install;
}

// The heading of an installation's files in --verify's report.
static std::string heading(const install_record &r, int i) {
    const record_install &in = r.installs[i];
    std::string name = in.version.empty() ? "an installation whose version is not recorded"
                                          : "Quillmate " + in.version + ", installed " + in.when;
    if (i > 0)
        return "Earlier: " + name + ":";
    if (in.version.empty())
        name[0] = 'A';
    return name + (r.in_progress ? " (it had not ended; install again to complete it):" : ":");
}

int verify_command() {
    record_look look = {};
    if (std::string why = quillmate_home("--verify", look.home); !why.empty()) {
        fprintf(stderr, "%s\n", why.c_str());
        return exit_setup;
    }
    if (std::string why = hold_record(look); !why.empty()) {
        printf("%s\n", why.c_str());
        return exit_setup;
    }
    look_at_paths(look);
    static const char *const words[] = {"OK", "changed", "missing", "changed", "changed"};
    bool all = true;
    for (size_t i = 0; i < look.record.installs.size(); i++) {
        bool headed = false;
        for (const recorded_path &p : look.paths) {
            if (install_of(p) != int(i))
                continue;
            if (!headed)
                printf("%s\n", heading(look.record, int(i)).c_str());
            headed = true;
            all = all && p.state == held_ok;
            printf("%-7s %s\n", words[p.state], p.path.c_str());
        }
    }
    let_go(look);
    return all ? exit_ok : exit_incomplete;
}

// True when the held file's folder is ~/.quillmate.
static bool held_in_home(const record_look &look, const recorded_path &p) {
    dev_t dev;
    ino_t ino;
    return held_folder_id(p.held, dev, ino) && dev == look.home_dev && ino == look.home_ino;
}

// True for a file an installation puts in place: a reader, or a file in
// ~/.quillmate itself that is not one of the user's own. Nothing else is
// removed, whatever the record says.
static bool installed_kind(const record_look &look, const recorded_path &p) {
    if (p.held.name == reader_name)
        return true;
    if (!held_in_home(look, p))
        return false;
    for (const char *const *name = kept_names; *name; name++)
        if (p.held.name == *name)
            return false;
    return true;
}

// The folders locked, each once, by device and inode.
typedef std::set<std::pair<dev_t, ino_t>> lock_set;

// Takes the lock of the folder open at fd (which it keeps open, and so the
// lock held, until the program ends, or closes); empty, or why not.
static std::string lock_once(lock_set &locked, int fd, const std::string &shown) {
    struct stat st;
    if (fd < 0)
        return lock_refusal(shown, errno);
    if (fstat(fd, &st) != 0 || !locked.insert({st.st_dev, st.st_ino}).second) {
        close(fd);
        return "";
    }
    int err = lock_descriptor(fd);
    return err ? lock_refusal(shown, err) : "";
}

// Takes the lock of the folder of every recorded path that can be reached,
// each folder once; empty, or why not.
static std::string lock_folders(lock_set &locked, const record_look &look) {
    for (const recorded_path &p : look.paths) {
        if (p.held.dirfd < 0)
            continue;
        std::string folder = p.path.substr(0, p.path.rfind('/'));
        std::string why =
            lock_once(locked, openat(p.held.dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC),
                      folder.empty() ? "/" : folder);
        if (!why.empty())
            return why;
    }
    return "";
}

// What is to become of one path: the line that says it, and whether it goes.
struct removal {
    const recorded_path *p;
    std::string line;
    bool remove; // it is as installed: to be removed
    bool gone;   // nothing of it is left (removed, or missing)
};

// Decides what becomes of a recorded path, before anything is removed; with
// purge, a file the user changed goes too.
static removal decide(const record_look &look, const recorded_path &p, bool purge) {
    const std::string &path = p.path;
    if (!installed_kind(look, p))
        return {&p, "kept    " + path + ": not a file an installation puts in place", false, false};
    switch (p.state) {
    case held_missing:
        return {&p, "missing " + path, false, true};
    case held_changed:
        if (purge)
            return {&p, "removed " + path + " (changed since it was installed)", true, true};
        return {&p, "kept    " + path + ": changed since it was installed", false, false};
    case held_not_file:
        return {&p,
                "kept    " + path + ": " + (p.held.why.empty() ? "no longer a file" : p.held.why),
                false, false};
    case held_foreign:
        return {&p, "kept    " + path + ": " + belongs_elsewhere(path.c_str(), false), false,
                false};
    case held_ok:
        break;
    }
    return {&p, "removed " + path, true, true};
}

// The record of what is left once these removals are made.
static install_record what_is_left(const install_record &r, const std::vector<removal> &plan) {
    std::set<std::string> gone;
    for (const removal &m : plan)
        if (m.gone)
            gone.insert(m.p->path);
    install_record left = {r.in_progress, r.installs, {}, r.folders};
    for (const record_entry &e : r.entries)
        if (!gone.count(e.path))
            left.entries.push_back(e);
    return left;
}

// Writes the record of what is left beside the old one, to take its place
// once the files are gone: 0 or the error number.
static int stage_left(staged_file &s, const char *home, const install_record &left) {
    std::string text = record_text(left);
    if (text.size() > record_max)
        return EFBIG;
    return stage_text(s, text, home, record_name, 0600);
}

// The paths the uninstall works on: every one, or the recorded readers in
// the folder dest alone.
static std::vector<const recorded_path *> chosen(const record_look &look, const char *dest) {
    std::vector<const recorded_path *> out;
    struct stat want;
    bool folder = dest && stat(*dest ? dest : "/", &want) == 0;
    for (const recorded_path &p : look.paths) {
        dev_t dev;
        ino_t ino;
        if (!dest || (folder && p.held.name == reader_name && held_folder_id(p.held, dev, ino) &&
                      dev == want.st_dev && ino == want.st_ino))
            out.push_back(&p);
    }
    return out;
}

// The end of an uninstall: the last line and the status.
static int finish(const char *dest, const std::vector<std::string> &kept,
                  const std::string &record_failure) {
    if (kept.empty() && record_failure.empty()) {
        printf("%s\n", dest ? "The reader was removed." : "Quillmate was removed.");
        return exit_ok;
    }
    std::string names;
    for (const std::string &k : kept)
        names += (names.empty() ? "" : ", ") + k;
    if (!record_failure.empty())
        names += (names.empty() ? "" : "; ") + record_failure;
    printf("Removal incomplete: %s%s\n", kept.empty() ? "" : "kept ", names.c_str());
    return exit_incomplete;
}

// Removes what the plan says goes, each line said as it is done; the paths
// kept are added to kept. False when a removal that was to be made failed.
static bool remove_planned(std::vector<removal> &plan, std::vector<std::string> &kept) {
    bool as_planned = true;
    for (removal &m : plan) {
        if (m.remove) {
            int err = remove_held(m.p->held, m.p->seen);
            if (err == ENOENT) {
                m.line = "missing " + m.p->path;
            } else if (err) {
                m.line = "kept    " + m.p->path + ": " +
                         (err == ESTALE ? "replaced while it was being removed" : strerror(err));
                m.gone = m.remove = false;
                as_planned = false;
            }
        }
        if (!m.gone)
            kept.push_back(m.p->path);
        printf("%s\n", m.line.c_str());
        fflush(stdout);
    }
    return as_planned;
}

// The record once the removals are made: the staged one put in place, or
// the record removed when nothing is left of it. Empty, or the failure.
static std::string put_record(const record_look &look, staged_file &s, bool staged) {
    std::string path = std::string(look.home) + "/" + record_name;
    if (!staged) {
        if (unlink(path.c_str()) == 0 || errno == ENOENT) {
            printf("removed %s\n", path.c_str());
            return "";
        }
        printf("kept    %s: %s\n", path.c_str(), strerror(errno));
        return "the record could not be removed: " + std::string(strerror(errno));
    }
    int err = commit_file(s);
    return err ? "the record could not be written anew: " + std::string(strerror(err)) : "";
}

// Removes each folder an installation recorded as made that is empty now,
// the deepest first, through its parent's descriptor and never through a
// link; a folder that holds anything stays.
static void remove_folders(const install_record &r) {
    std::vector<std::string> folders;
    for (const record_folder &f : r.folders)
        if (std::find(folders.begin(), folders.end(), f.path) == folders.end())
            folders.push_back(f.path);
    std::sort(folders.begin(), folders.end(),
              [](const std::string &a, const std::string &b) { return a.size() > b.size(); });
    for (const std::string &f : folders) {
        held_file h = hold_path(f);
        struct stat st;
        if (h.dirfd >= 0 && fstatat(h.dirfd, h.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
            unlinkat(h.dirfd, h.name.c_str(), AT_REMOVEDIR) == 0)
            printf("removed %s\n", f.c_str());
        drop_held(h);
    }
}

// The end of an uninstall refused before anything is done: the line that
// says why, and status 1.
static int refuse(record_look &look, const std::string &why) {
    printf("%s\n", why.c_str());
    let_go(look);
    return exit_setup;
}

int uninstall_command(const char *dest, bool purge) {
    record_look look = {};
    std::string why = quillmate_home("--uninstall", look.home);
    if (!why.empty()) {
        fprintf(stderr, "%s\n", why.c_str());
        return exit_setup;
    }
    why = foreign_home("uninstall");
    if (why.empty())
        why = foreign_owner(look.home, true, "uninstall");
    if (!why.empty())
        return refuse(look, why);
    // ~/.quillmate is locked before its record is read: no installation
    // writes it meanwhile.
    lock_set locked;
    int home_fd = open(look.home, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (home_fd >= 0 || errno != ENOENT)
        why = lock_once(locked, home_fd, look.home);
    if (why.empty())
        why = hold_record(look);
    if (!why.empty())
        return refuse(look, why);
    why = lock_folders(locked, look);
    look_at_paths(look);
    std::vector<const recorded_path *> paths = chosen(look, dest);
    if (why.empty() && dest && paths.empty())
        why = std::string("No reader is recorded in ") + (*dest ? dest : "/");
    if (!why.empty())
        return refuse(look, why);
    std::vector<removal> plan;
    for (const recorded_path *p : paths)
        plan.push_back(decide(look, *p, purge));
    // The record of what will be left is written before the first removal:
    // a full disk is met while nothing is gone yet.
    install_record left = what_is_left(look.record, plan);
    staged_file s = {-1, 0, "", ""};
    bool staged = !left.entries.empty();
    if (staged) {
        if (int err = stage_left(s, look.home, left)) {
            let_go(look);
            return finish(dest, {},
                          "the record could not be written anew: " + std::string(strerror(err)) +
                              "; nothing was removed");
        }
    }
    std::vector<std::string> kept;
    std::string failure;
    if (!remove_planned(plan, kept)) {
        // Something that was to go stays: the record says so, or the old one,
        // which lists it too, stays in place.
        drop_file(s);
        left = what_is_left(look.record, plan);
        staged = !left.entries.empty();
        if (staged && stage_left(s, look.home, left) != 0)
            failure = "the record could not be written anew; it still lists what was removed";
    }
    if (!dest && failure.empty())
        remove_folders(look.record);
    if (failure.empty())
        failure = put_record(look, s, staged);
    else
        drop_file(s);
    if (!staged && failure.empty() && rmdir(look.home) == 0)
        printf("removed %s\n", look.home);
    let_go(look);
    return finish(dest, kept, failure);
}
