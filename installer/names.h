// names.h -- the names of the files the installer reads, makes and keeps:
// the download's, the reader's in ~/.quillmate, the record; each written
// once, here, and the lists made of them.
#pragma once

// The download: the archive, its checksum file and that file's signature,
// and the installer's own name in the checksum file's list.
extern const char archive_name[];   // "quillma.rar"
extern const char checksum_name[];  // "quillma.sha256"
extern const char signature_name[]; // "quillma.sha256.sig"
extern const char installer_name[]; // "install"

// The reader's executable, in the archive and in the destination.
extern const char reader_name[]; // "qml"

// The reader's own files in ~/.quillmate and their backups.
extern const char colors_name[];     // "colors.cfg"
extern const char colors_backup[];   // "colors.bak"
extern const char language_name[];   // "language.dat", the language file in use
extern const char language_backup[]; // "language.bak"
extern const char english_name[];    // "language.eng"
extern const char finnish_name[];    // "language.fin"

// The record of the installations, in ~/.quillmate.
extern const char record_name[]; // "installed.sha256"

// The members the archive must hold, each a regular file; null-ended.
extern const char *const needed_members[];

// The names in ~/.quillmate that the installation makes itself or keeps for
// the user whatever the archive holds: a member of these names is refused;
// null-ended.
extern const char *const reserved_members[];

// The names in ~/.quillmate the user keeps whatever a record says: never
// removed; null-ended.
extern const char *const kept_names[];

// The files of ~/.quillmate that an installation reads, renames or
// replaces; null-ended.
extern const char *const touched_names[];
