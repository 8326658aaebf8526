// users.h -- names and home directories of the system's users, for the
// messages that name an owner and for '~user' names.
#pragma once

#include <cstddef>
#include <sys/types.h>

// Writes the login name of the user with this id into buf, or the id as a
// number when no name is known; buf always ends up holding some text.
void user_name(uid_t uid, char *buf, size_t size);

// Writes the home directory of the named user into buf: true, or false when
// the user is unknown or the directory does not fit.
bool user_home(const char *name, char *buf, size_t size);
