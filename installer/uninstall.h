// uninstall.h -- the commands that read the record: install --verify, which
// changes nothing, and install --uninstall, which removes each recorded file
// while it is still as it was installed.
#pragma once

// install --verify: every recorded file against the record, by installation.
int verify_command();

// install --uninstall [--dest=DIR] [--purge]: removes what the record lists
// while it is as installed, and then the folders the installations made
// that are empty; dest (or null) limits it to a reader in that folder;
// purge removes the recorded files the user changed too.
int uninstall_command(const char *dest, bool purge);
