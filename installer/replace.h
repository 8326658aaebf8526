// replace.h -- puts a file in place the way package managers do: written
// whole to a new file beside the old one and made lasting (staged), then
// renamed over it in one step (committed), so that the name always holds
// either the whole old file or the whole new one.
#pragma once

#include <climits>
#include <string>
#include <sys/types.h>

// A new file staged in a folder under a temporary name of ours
// (".NAME.installing.XXXXXX"); its folder stays open until it is committed
// or dropped.
struct staged_file {
    int dirfd; // -1 when nothing is staged
    int slot;  // its name's place among those removed when the run ends
    char name[NAME_MAX + 1];
    char temp[NAME_MAX + 1];
};

// Stages a copy of the file src (or the text) in the folder dir under
// name, with mode: written to an anonymous file where the file system
// allows (a kill leaves nothing), made lasting, then given the temporary
// name, which is removed on every road out of the program until the file
// is committed. Temporary files of ours for name that a killed run left are
// removed first: the caller holds the folder's lock. Names are taken as
// they are (no '~'); an empty dir is the root. 0, or the error number of
// what failed (nothing is left then).
int stage_file(staged_file &s, const char *src, const char *dir, const char *name, mode_t mode);
int stage_text(staged_file &s, const std::string &text, const char *dir, const char *name,
               mode_t mode);

// Renames the staged file over its name and makes the folder's new entry
// last: 0, or the error number (the temporary file is removed then).
int commit_file(staged_file &s);

// Removes a staged file that is not to be committed.
void drop_file(staged_file &s);

// Writes all n bytes to fd, again after a write that took fewer: 0 or the
// error number.
int write_all(int fd, const void *data, size_t n);

// Stages and commits in one: 0 or the error number.
int replace_file(const char *src, const char *dir, const char *name, mode_t mode);
