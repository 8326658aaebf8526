// held.h -- recorded files reached and removed through held folders: a path
// is walked from "/" one name at a time, never through a link, and the file
// is opened, checked and removed by its folder's descriptor, so that nothing
// swapped in along the way or in the meantime is ever what is removed.
#pragma once

#include <string>
#include <sys/stat.h>
#include <vector>

#include "sums.h"

// The folder of a recorded file, held open, and the file's name in it.
struct held_file {
    int dirfd;        // the folder (O_PATH), or -1 when it can't be reached
    std::string name; // the file's name in it
    bool missing;     // a folder along the path is not there
    std::string why;  // when it can't be reached otherwise: why ("/x/A is a link")
};

// Walks to the folder of path (absolute, in the spelling the record keeps)
// from "/", refusing a link or a non-folder anywhere along it. The result's
// folder stays open until drop_held.
held_file hold_path(const std::string &path);
void drop_held(held_file &h);

// What a held file is found to be.
enum held_state {
    held_ok,       // a regular file of the user's with one of the bytes looked for
    held_changed,  // a regular file of the user's with other bytes
    held_missing,  // not there, or a folder along the way is not
    held_not_file, // a link, a folder, a device, or a folder along the way is none
    held_foreign,  // a regular file of another user
};

// Looks at the held file without following a link or waiting on it: its
// state, which of the digests its bytes match (-1 for none), and what it is
// (device and inode), for the removal.
held_state look_held(const held_file &h, const std::vector<const unsigned char *> &digests,
                     int &matched, struct stat &seen);

// Removes the held file only while its name is still the file looked at
// (seen): 0, or the error number (ESTALE when something else now has the name).
int remove_held(const held_file &h, const struct stat &seen);

// The device and inode of the held file's folder; false when it isn't held.
bool held_folder_id(const held_file &h, dev_t &dev, ino_t &ino);
