// folders.h -- the folders a run makes (the destination's, the home's and
// ~/.quillmate): removed again, while they are empty, when the run ends
// without having put anything in place; and the umask a run works under.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// Makes every missing folder along path, an expanded name (mkpath, mode
// 0755 less the group's and others' part of the umask): 0 when the whole
// path is a folder afterwards, else the error number. The folders it made are removed again when
// the run ends unless keep_folders was called; so are those it made before
// it failed.
int make_folders(const char *path);

// Keeps of the umask only what it takes from the group and others, for the
// rest of the run: the owner always has the rights to what the run makes.
void owner_safe_umask();

// Removes the folders made so far, each while it is empty, the deepest
// first. Safe inside a signal handler.
void remove_made_folders();

// True when path names one of the folders this run made.
bool made_folder(const char *path);

// The folders this run made, the deepest of each chain first, by the names
// it made them under.
std::vector<std::string> made_folder_paths();

// The run has begun to put things in place: the folders it made stay.
void keep_folders();
