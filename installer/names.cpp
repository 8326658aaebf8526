// names.cpp -- the names of the installer's files, and the lists made of them.
#include "names.h"

// Namespace-scope const arrays are local to their file by default; the extern declarations in
// names.h give these the linkage other files need.
const char archive_name[] = "quillma.rar";
const char checksum_name[] = "quillma.sha256";
const char signature_name[] = "quillma.sha256.sig";
const char installer_name[] = "install";
const char reader_name[] = "qml";
const char colors_name[] = "colors.cfg";
const char colors_backup[] = "colors.bak";
const char language_name[] = "language.dat";
const char language_backup[] = "language.bak";
const char english_name[] = "language.eng";
const char finnish_name[] = "language.fin";
const char record_name[] = "installed.sha256";

const char *const needed_members[] = {reader_name, english_name, finnish_name, nullptr};
// colors.cfg is in neither this list nor needed_members, so an archive may hold it or lack it.
const char *const reserved_members[] = {language_name, colors_backup, language_backup, record_name,
                                        nullptr};
// Unlike reserved_members this leaves out language.dat, so this list does not keep that file from
// removal.
const char *const kept_names[] = {colors_backup, language_backup, record_name, nullptr};
// Every needed and reserved name, plus colors.cfg.
const char *const touched_names[] = {colors_name,     colors_backup, language_name,
                                     language_backup, english_name,  finnish_name,
                                     reader_name,     record_name,   nullptr};
