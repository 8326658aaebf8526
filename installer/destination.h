// destination.h -- the folder that receives the reader: its name expanded
// as the shell would, made when it is missing, and checked that it can take
// the reader; and the one table of the refusals, with what each front end
// says of each.
#pragma once

#include <string>

// Size of the destination buffer, its end included.
enum { destsize = 256 };

// The longest destination, and home folder, after names are expanded: the
// directory test and the path maker build their names in 256 bytes.
enum { pathmax = 251 };

// What a destination that can't be used is found to be.
enum dest_kind {
    dest_unusable,   // neither a folder nor one that can be made
    dest_too_long,   // longer than pathmax once expanded
    dest_unwritable, // a folder in which no file can be made
    dest_qml_folder, // its qml is a folder
    dest_qml_foreign // its qml can't be replaced: another user's, in a sticky folder
};

// One refusal of a destination, and its words in each front end.
struct dest_refusal {
    dest_kind kind;
    const char *popup;  // the full screen's pop-up
    const char *reason; // the batch run's, after the folder's name; "" for none
    bool there;         // the folder is there: the batch run can't install into it
    bool with_error;    // the system's text for the error follows the reason
};

// The rules a destination passes: one trailing '/' dropped, '~' and '~user'
// expanded into dir (PATHBUF bytes), no longer than pathmax, then a directory
// that is there or can be made, in which the reader can be put. Null when it
// can be used; else the refusal, with errno the error of one with_error.
const dest_refusal *usable_destination(char *dest, char *dir);

// The row of the refusal table for a kind of refusal.
const dest_refusal *refused(dest_kind kind);

// The batch run's message for a refusal of the destination as given, with
// the error number of one with_error.
std::string destination_message(const dest_refusal &r, const char *given, int err);

// Expands a leading '~user' as the shell does, then the '~' rule, into dir
// (PATHBUF bytes): 0, or the error number (ENOENT: the user is unknown;
// ENAMETOOLONG: the result does not fit).
int expand_destination(const char *dest, char *dir);
