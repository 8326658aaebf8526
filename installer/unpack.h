// unpack.h -- the private folder the archive is unpacked into, inside
// ~/.quillmate, the two ways of unpacking into it (unrar, or the installer's
// own from the one reading of the archive), and the check of what they left
// against the archive's own bytes.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "distcheck.h"

// The private folder: PATH holds the archive's members in files/ and, for
// unrar, the copy of the reading it unpacks from.
struct unpack_dir {
    char path[4096];  // ~/.quillmate/.unpacking.XXXXXX, expanded
    char files[4096]; // path + "/files"
};

// Makes a new private folder (mode 0700) inside the folder home. From then
// on it is removed when the program ends, by a signal too. 0, or the error
// number.
int make_unpack_dir(const char *home, unpack_dir &dir);

// Removes the private folder and all it holds: empty, or the message that
// names what could not be removed (the run goes on).
std::string remove_unpack_dir(unpack_dir &dir);

// Removes the private folders that earlier runs left in home; the messages
// of those that could not be removed whole. Only to be called while holding
// the lock of home: no running installation owns one then.
std::vector<std::string> remove_abandoned(const char *home);

// Writes the reading of the archive into the private folder as
// "quillma.rar", for unrar to read there: 0 or the error number.
int write_private_copy(const archive_check &c, const unpack_dir &dir);

// Progress of the installer's own unpacking: bytes done of all to do.
typedef void (*unpack_progress)(long long done, long long total);

// Unpacks the archive's regular files at its top level into files/ from the
// one reading, checking each against its own CRC-32; nothing else is
// written, and nothing outside files/. Empty, or the failure.
std::string unpack_members(archive_check &c, const unpack_dir &dir, unpack_progress progress);

// Checks that unrar left in files/ each regular file the archive holds at
// its top level, byte for byte as decoded from the one reading (which is
// checked against its own CRC-32s on the way): empty, or the message naming
// the first member missing, cut short or other. code is the unpacker's exit
// code, for the message.
std::string check_unpacked(archive_check &c, const unpack_dir &dir, int code);

// Makes a member's file in files/ last, before it is renamed into place:
// 0 or the error number.
int sync_member(const unpack_dir &dir, const std::string &name);

// Removes the tree name inside the open folder parent, of any depth; links
// are removed, never followed. 0, or the error number of the entry that
// could not be removed, named in stuck (NAME_MAX + 1 bytes). Uses only
// calls safe in a signal handler.
int remove_tree(int parent, const char *name, char *stuck);
