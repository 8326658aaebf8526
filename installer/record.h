// record.h -- the record of an installation, ~/.quillmate/installed.sha256:
// one line per file an installation put in place, in the form sha256sum
// writes and `sha256sum -c` checks, and below a comment line the files of
// earlier installations that are still there; and the commands that read
// it: install --verify and install --uninstall.
#pragma once

#include <string>
#include <vector>

#include "sums.h"

extern const char record_name[]; // "installed.sha256"

// One file of the record, by its absolute path.
struct record_entry {
    std::string path;
    unsigned char sha256[sha256_size];
    bool earlier; // put in place by an earlier installation
};

// Reads the record in the folder home into entries: 0, or the error number
// (ENOENT: there is none).
int read_record(const char *home, std::vector<record_entry> &entries);

// The record of an installation that put these files in place, after the
// one before: the new files first, then those of the record before that
// this one does not put there, as long as they are still there.
std::vector<record_entry> next_record(const std::vector<record_entry> &now,
                                      const std::vector<record_entry> &before);

// The text of a record.
std::string record_text(const std::vector<record_entry> &entries);

// install --verify: each file of the installation against the record.
int verify_command();

// install --uninstall [--dest=DIR]: removes what the record lists while it
// is as installed; dest (or null) limits it to a reader in that folder.
int uninstall_command(const char *dest);
