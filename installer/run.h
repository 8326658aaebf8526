// run.h -- one installation's state from the destination to the last step,
// the plan of putting in place, and the step convention, shared by the
// sequence and its staging and commit.
#pragma once

#include <string>
#include <vector>

#include "destination.h"
#include "distcheck.h"
#include "files.h"
#include "install.h"
#include "record.h"
#include "replace.h"
#include "status.h"
#include "unpack.h"

// One of the reader's own files in ~/.quillmate and what was found of it.
struct user_file {
    const char *name, *backup; // in ~/.quillmate
    int lines;                 // the counted lines of a current one
    const char *ok_text, *stale_text;
    bool there, current;
};

// What a step of putting in place does: a rename, or the staged reader's commit.
enum put_kind { put_rename, put_reader };

// One step of putting in place, planned before the first is made.
struct put_step {
    put_kind kind;
    std::string from, to;     // the rename's paths
    std::string done, failed; // the report's words for it made, and failed
    bool made;
    record_entry entry; // the file it puts in place, when recorded
    bool recorded;
    int moves; // the step whose file this one moves on, or -1
};

// One installation's state, from the destination to the last step.
struct install_run {
    char dest[destsize];   // the destination as typed
    char dir[PATHBUF];     // the destination with its names expanded
    char home[PATHBUF];    // ~/.quillmate after the '~' rule
    std::string real_home; // ~/.quillmate as the kernel names it, for the record
    std::string real_dir;  // the destination so, "" for the root
    unpack_dir unpack;
    archive_check archive;
    user_file colors, language;
    int language_choice;
    install_record before;         // the record of the installations before, read once
    std::vector<std::string> made; // the folders this run made, as the kernel names them
    record_install now;            // this installation, as the record names it
    std::vector<put_step> plan;
    staged_file reader, journal, record;
    bool record_rewritten; // after a failed step: the record of what was done written
    std::string message;   // why the run ended, when it failed
};

// A step of the installation. Each returns exit_ok to go on, or the
// program's exit status with the run's message saying why; the end of the
// run (end_run) then says it and removes what the run made.
typedef int (*step)(const frontend &fe, install_run &run);

// Sets the run's message and gives the status of a step that failed.
int fail(install_run &run, int status, const std::string &message);

// The path of a name in ~/.quillmate.
std::string in_home(const install_run &run, const std::string &name);

// The destination as the messages name it: the root is "/".
std::string dest_shown(const install_run &run);

// True when the folder dir lies inside the home of the user running, with
// rest what follows the home in its real path ("" for the home itself).
bool inside_home(const char *dir, std::string &rest);

// The folder as the kernel names it, "" for the root: the one spelling of
// the record. 0, or the error number.
int real_folder(const char *path, std::string &real);

// The steps of staging and putting in place (commit.cpp), in their order.
int stage_reader(const frontend &fe, install_run &run);
int sync_members(const frontend &fe, install_run &run);
int stage_records(const frontend &fe, install_run &run);
int commit(const frontend &fe, install_run &run);
