// unpack.h -- the private folder the archive is unpacked into, inside
// ~/.quillmate, and what is checked of it before anything is put in place.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "distcheck.h"

// Makes a new private folder (mode 0700) inside the folder home and keeps
// its name in path (size bytes). From then on it is removed when the program
// ends, by a signal too. 0, or the error number.
int make_unpack_dir(const char *home, char *path, size_t size);

// Removes the private folder and all it holds, if there is one. Safe inside
// a signal handler.
void remove_unpack_dir();

// Removes the private folders that earlier runs left in home. Only to be
// called while holding the lock of home: no running installation owns one then.
void remove_abandoned(const char *home);

// Checks that each regular file the archive lists at its top level was
// unpacked into dir whole: empty, or the message naming the first member
// missing or cut short. code is the unpacker's exit code, for the message.
std::string check_unpacked(const char *dir, const std::vector<member> &members, int code);

// True for a member that lies at the archive's top level under a plain name.
bool top_level(const member &m);
