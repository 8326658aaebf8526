// status.h -- the installer's exit statuses, which every layer of the
// installer may give back: its steps, its checks of the archive, the
// commands that read the record.
#pragma once

enum {
    exit_ok = 0,         // the reader is in place (or the help or version printed)
    exit_setup = 1,      // no terminal, no ~/.quillmate, no destination, a usage error
    exit_unpacker = 2,   // the download, the archive or the unpacker failed; nothing changed
    exit_incomplete = 3, // a step of putting things in place failed; the report says
                         // what was done (or that nothing was)
};
