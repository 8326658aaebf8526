// guard.h -- what keeps one installation from meeting another or from
// working in someone else's files: locks on folders and owners of files.
#pragma once

#include <string>
#include <sys/types.h>

// Takes the lock of the folder at path for the rest of the run, without
// waiting: 0, EWOULDBLOCK when another installation holds it, or the error
// number of what failed.
int lock_folder(const char *path);

// The same for a folder already open at fd (O_RDONLY), which stays open
// while the lock is held and is closed when it can't be taken.
int lock_descriptor(int fd);

// What is said of a lock on the folder shown that could not be taken (err
// as lock_folder gives it): another installation's, or why not.
std::string lock_refusal(const std::string &shown, int err);

// When what path names (the link itself with follow false) is there and
// belongs to another user than the one running: "belongs to OWNER, not to
// YOU". Otherwise empty.
std::string belongs_elsewhere(const char *path, bool follow);

// The same as a refusal of what verb names ("install"): "Refusing to VERB:
// PATH belongs to ...". Otherwise empty.
std::string foreign_owner(const char *path, bool follow, const char *verb);

// When HOME is there and belongs to another user than the one running (as
// with sudo -E): the refusal, which names the owner and how to run instead.
// Otherwise empty. verb is what is refused ("install").
std::string foreign_home(const char *verb);

// True when both paths name the same folder.
bool same_folder(const char *a, const char *b);
