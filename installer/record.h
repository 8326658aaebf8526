// record.h -- the record of an installation, ~/.quillmate/installed.sha256:
// one line per file an installation put in place, in the form sha256sum
// writes and `sha256sum -c` checks, under a line naming the installation;
// below a comment line the files of earlier installations that are still
// there, each as a comment that carries its SHA-256. A record written before
// the first rename of a run says so (the journal); the run's last step
// replaces it with the record of what was done.
#pragma once

#include <string>
#include <vector>

#include "names.h"
#include "sums.h"

// The one limit of a record, for its writer and its reader alike.
enum { record_max = sums_file_max };

// An installation the record names.
struct record_install {
    std::string version; // "1.00b"; empty when the record does not say
    std::string when;    // "2027-01-04 14:05:09 UTC"
};

// One file of the record, by its absolute path as the kernel names it.
struct record_entry {
    std::string path;
    unsigned char sha256[sha256_size];
    int install; // the installation it belongs to: 0 the latest, then earlier ones
};

// A folder an installation made, which the uninstall removes once it is empty.
struct record_folder {
    std::string path;
    int install;
};

struct install_record {
    bool in_progress; // written before the run's renames, which may not all have been made
    std::vector<record_install> installs; // [0] the latest installation
    std::vector<record_entry> entries;    // the latest installation's first
    std::vector<record_folder> folders;
};

// Reads the record in the folder home: 0; ENOENT when there is none; EPERM
// when it is not safe to use (a link, not a regular file, another user's, or
// writable by others) and EBADMSG when it is damaged, why then saying what
// is wrong; or the error number of the reading.
int read_record(const char *home, install_record &r, std::string &why);

// Reads the text of a record: empty, or why it is damaged ("line 3 is not
// a line install writes"), as read_record says it.
std::string parse_record(const std::string &text, install_record &r);

// The text of a record; parse_record reads it back to the same record.
std::string record_text(const install_record &r);

// The record of an installation that puts these files in place (its
// installation 0), after the record before: the files of the record before
// that are still there at paths this one does not put anything at follow as
// earlier installations' files, and the folders they made that are still
// there. Of several entries for one path (a record written in progress),
// the one whose bytes are there is kept.
install_record next_record(const record_install &now, const std::vector<record_entry> &files,
                           const std::vector<std::string> &replaced, const install_record &before);

// Negative, 0 or positive as version a is older than, the same as or newer
// than b: runs of digits compare as numbers, the rest character by character.
int version_order(const std::string &a, const std::string &b);

// The installation of this run: the version and the time, in UTC, now.
record_install this_installation();

// The message of a record that can't be used, as --verify, --uninstall and
// an installation say it.
std::string record_refusal(const char *home, int err, const std::string &why);
