// commit.cpp -- staging and putting in place: the new reader written whole
// into the destination under a temporary name, the files bound for
// ~/.quillmate made lasting, the plan of the renames made once and both
// records written from it (the journal and the final one), then the renames
// in the plan's order, each checked, between the two records.
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "folders.h"
#include "names.h"
#include "palette.h"
#include "run.h"

static const char cant_finish[] = " * Can't put the new files in place in ~/.quillmate!";

static const char cant_copy[] = " * Can't copy Quillmate executable to destination directory!";

// The report's words for the steps of putting in place made so far, from
// the plan: "STEP, STEP, ...".
static std::string steps_done(const install_run &run) {
    std::string done;
    for (const put_step &st : run.plan)
        if (st.made)
            done += (done.empty() ? "" : ", ") + st.done;
    if (run.record_rewritten)
        done += (done.empty() ? "" : ", ") + std::string("the record of that written");
    return done;
}

// The ends of a run whose step of putting in place failed: the log line,
// and the message naming what failed and what was done.
static int incomplete(const frontend &fe, install_run &run, const char *log,
                      const std::string &what, int err) {
    fe.log(log, LOG_RED);
    fe.pause();
    std::string done = steps_done(run);
    return fail(run, exit_incomplete,
                "Installation incomplete: " + what + ": " + strerror(err) + "; " +
                    (done.empty() ? "nothing was changed" : "done: " + done));
}

// The new reader written whole into the destination under a temporary name:
// inside the user's home it may be run by the user and his group, anywhere
// else by everyone, and written by no one but its owner.
int stage_reader(const frontend &fe, install_run &run) {
    std::string src = std::string(run.unpack.files) + "/" + reader_name;
    std::string rest;
    mode_t mode = inside_home(run.dir, rest) ? 0770 : 0755;
    int err = stage_file(run.reader, src.c_str(), run.dir, reader_name, mode);
    if (err)
        return incomplete(fe, run, cant_copy,
                          "the executable could not be copied to " + dest_shown(run), err);
    return exit_ok;
}

// True when the member is a file of the user's that stays: a current
// colors.cfg or language.dat.
static bool user_keeps(const install_run &run, const std::string &name) {
    return (name == run.colors.name && run.colors.current) ||
           (name == run.language.name && run.language.current);
}

// The members that go into ~/.quillmate: the top-level files but the reader
// and the user's own.
static bool goes_home(const install_run &run, const member &m) {
    return m.file && top_level(m) && m.name != reader_name && !user_keeps(run, m.name);
}

// The language file chosen, which becomes language.dat.
static const char *chosen_language(const install_run &run) {
    return run.language_choice == 0 ? english_name : finnish_name;
}

// The path of a name in ~/.quillmate as the kernel names it, for the record.
static std::string recorded_in_home(const install_run &run, const std::string &name) {
    return run.real_home + "/" + name;
}

// The file a step puts in place, for the record.
static record_entry entry(const std::string &path, const member &m) {
    record_entry e = {path, {}, 0};
    memcpy(e.sha256, m.sha256, sha256_size);
    return e;
}

// Adds a step to the plan.
static void plan_step(install_run &run, put_kind kind, const std::string &from,
                      const std::string &to, const std::string &done, const std::string &failed,
                      const member *m, const std::string &recorded) {
    put_step st = {kind, from, to, done, failed, false, {}, m != nullptr, -1};
    if (m)
        st.entry = entry(recorded, *m);
    run.plan.push_back(st);
}

// The plan of putting in place, made once, in the order the renames are
// made: the stale files to their backups, the new files into ~/.quillmate,
// the language file, and the reader in the destination. The journal, the
// record, and the report of a failure among the renames all come from it.
static void make_plan(install_run &run) {
    for (const user_file *uf : {&run.colors, &run.language})
        if (uf->there && !uf->current)
            plan_step(run, put_rename, in_home(run, uf->name), in_home(run, uf->backup),
                      std::string(uf->name) + " renamed to " + uf->backup,
                      std::string("~/.quillmate/") + uf->name + " could not be renamed to " +
                          uf->backup,
                      nullptr, "");
    for (const member &m : run.archive.members)
        if (goes_home(run, m))
            plan_step(run, put_rename, std::string(run.unpack.files) + "/" + m.name,
                      in_home(run, m.name), m.name + " put in ~/.quillmate",
                      m.name + " could not be put in ~/.quillmate", &m,
                      recorded_in_home(run, m.name));
    if (!run.language.current) {
        const char *chosen = chosen_language(run);
        size_t from = 0;
        while (from < run.plan.size() && run.plan[from].to != in_home(run, chosen))
            from++;
        plan_step(run, put_rename, in_home(run, chosen), in_home(run, run.language.name),
                  std::string(chosen) + " renamed to " + language_name,
                  std::string(chosen) + " could not be renamed to " + language_name,
                  find_member(run.archive, chosen), recorded_in_home(run, run.language.name));
        run.plan.back().moves = int(from);
    }
    plan_step(run, put_reader, "", "", "the executable put in " + dest_shown(run),
              "the executable could not be put in " + dest_shown(run),
              find_member(run.archive, reader_name), run.real_dir + "/" + reader_name);
}

// What the steps put in place, made or all: the files a record lists, and
// the paths of the record before that they take over. A file that a later
// step moves on (the chosen language file) counts only as long as that
// step is not made; the journal, with every, lists each.
static void planned_files(const install_run &run, bool only_made, bool moved_too,
                          std::vector<record_entry> &files, std::vector<std::string> &paths) {
    std::vector<bool> moved(run.plan.size(), false);
    for (const put_step &st : run.plan)
        if (st.moves >= 0 && (!only_made || st.made))
            moved[size_t(st.moves)] = true;
    for (size_t i = 0; i < run.plan.size(); i++) {
        const put_step &st = run.plan[i];
        if (!st.recorded || (only_made && !st.made))
            continue;
        paths.push_back(st.entry.path);
        if (moved_too || !moved[i])
            files.push_back(st.entry);
    }
}

// The text of a record of the plan: the journal written before the first
// rename, the record once all are made, or the record of those made.
static std::string plan_record(const install_run &run, bool journal, bool only_made) {
    std::vector<record_entry> files;
    std::vector<std::string> paths;
    planned_files(run, only_made, journal, files, paths);
    install_record r =
        next_record(run.now, files, journal ? std::vector<std::string>{} : paths, run.before);
    r.in_progress = journal;
    for (const std::string &f : run.made)
        r.folders.push_back({f, 0});
    return record_text(r);
}

// The files that go into ~/.quillmate made lasting before they are renamed
// there; the reader goes by its copy, which is synced where it is written.
int sync_members(const frontend &fe, install_run &run) {
    for (const member &m : run.archive.members)
        if (goes_home(run, m))
            if (int err = sync_member(run.unpack, m.name))
                return incomplete(fe, run, cant_finish,
                                  m.name + " could not be written in ~/.quillmate", err);
    return exit_ok;
}

// Writes a record's text whole beside the record, under a name of its own:
// 0 or the error number. The writer keeps to the limit its reader has.
static int stage_record_text(staged_file &s, const install_run &run, const std::string &text) {
    if (text.size() > record_max)
        return EFBIG;
    return stage_text(s, text, run.home, record_name, 0600);
}

// The plan, and both records made from it written before anything changes:
// the journal, which says what is about to be put in place, and the record
// that replaces it at the end.
int stage_records(const frontend &fe, install_run &run) {
    run.now = this_installation();
    make_plan(run);
    // The folders made for the destination, which an uninstall removes once
    // they are empty; ~/.quillmate goes when it is empty in any case.
    for (const std::string &f : made_folder_paths()) {
        std::string real;
        if (real_folder(f.c_str(), real) == 0 && !real.empty() && real != run.real_home)
            run.made.push_back(real);
    }
    int err = stage_record_text(run.journal, run, plan_record(run, true, false));
    if (!err)
        err = stage_record_text(run.record, run, plan_record(run, false, false));
    if (err)
        return incomplete(fe, run, cant_finish, "the record could not be written in ~/.quillmate",
                          err);
    return exit_ok;
}

// The first change: from here on, the folders the run made stay, and
// neither a signal nor a lost report line stops the run or changes what
// its status says. Held, a SIGPIPE only waits: the write that met a pipe
// whose reader has gone fails, and the report says so.
static void begin_changes() {
    keep_folders();
    sigset_t all;
    sigfillset(&all);
    sigdelset(&all, SIGSEGV);
    sigdelset(&all, SIGBUS);
    sigdelset(&all, SIGFPE);
    sigdelset(&all, SIGILL);
    sigdelset(&all, SIGABRT);
    sigprocmask(SIG_BLOCK, &all, nullptr);
}

// Makes one step of the plan: 0 or the error number.
static int make_step(install_run &run, put_step &st) {
    int err = 0;
    if (st.kind == put_reader)
        err = commit_file(run.reader);
    else if (renameat(AT_FDCWD, st.from.c_str(), AT_FDCWD, st.to.c_str()) != 0)
        err = errno;
    st.made = err == 0;
    return err;
}

// After a failure among the renames, the journal gives way to the record of
// what was done; when none of the steps put a recorded file in place, to
// the record before, or to none.
static void record_what_was_done(install_run &run) {
    drop_file(run.record);
    std::vector<record_entry> files;
    std::vector<std::string> paths;
    planned_files(run, true, false, files, paths);
    staged_file s = {-1, 0, "", ""};
    if (files.empty() && run.before.entries.empty()) {
        unlink(in_home(run, record_name).c_str());
        return;
    }
    std::string text = files.empty() ? record_text(run.before) : plan_record(run, false, true);
    if (stage_record_text(s, run, text) == 0 && commit_file(s) == 0)
        run.record_rewritten = !files.empty();
}

// The stop of the renames: what failed, and the record of what was done.
static int stopped(const frontend &fe, install_run &run, const std::string &what, int err) {
    drop_file(run.reader);
    record_what_was_done(run);
    return incomplete(fe, run, cant_finish, what, err);
}

// Everything in place, one rename at a time, each checked, in the plan's
// order, between the journal, put in place first, and the record that
// replaces it last.
int commit(const frontend &fe, install_run &run) {
    begin_changes();
    if (int err = commit_file(run.journal))
        return incomplete(fe, run, cant_finish, "the record could not be put in ~/.quillmate", err);
    for (put_step &st : run.plan)
        if (int err = make_step(run, st))
            return stopped(fe, run, st.failed, err);
    if (int err = commit_file(run.record))
        return incomplete(fe, run, cant_finish, "the record could not be put in ~/.quillmate", err);
    return exit_ok;
}
