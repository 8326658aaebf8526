// uninstall.h -- the commands that read the record: install --verify, which
// changes nothing, and install --uninstall, which removes each recorded file
// while it is still as it was installed.
#pragma once

// install --verify: every recorded file against the record, by installation.
int verify_command();

// install --uninstall [--dest=DIR]: removes what the record lists
// while it is as installed; dest (or null) limits it to a reader in that
// folder.
int uninstall_command(const char *dest);
