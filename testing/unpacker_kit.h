// unpacker_kit.h -- helpers of the installer's tests: the stand-in unpacker
// (a shell script named unrar that writes what the archive would hold), an
// old reader that runs in the background, what a folder holds, and RAR
// archives of any shape from the tests' own writer.
#pragma once

#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

#include "proc.h"
#include "term.h"

namespace qmtest {

// Writes the stand-in unrar into the folder bin, ready to run. Called as
// "unrar x quillma.rar DIR" it logs its command line to $QM_UNRAR_LOG, makes
// DIR and unpacks quillma.rar there whole (with bsdtar), prints
// "unpacking done" and ends with the code in $QM_UNRAR_EXIT (0 when unset).
// Any other command line ends it with 9. With $QM_UNRAR_GO set it prints
// "unpacker waiting", waits until that file is there, then makes
// $QM_UNRAR_GO.done before it ends.
void write_unpacker(const std::string &bin);

// Content that write_archive leaves out of the archive.
inline const std::string absent = "\x01(absent)";

// Writes a RAR archive at path with the real archive writer (mkrar): qml
// ("reader\n"), language.eng ("english\n") and language.fin ("finnish\n"),
// each replaced or added by files (name and content; absent leaves it out).
void write_archive(const std::string &path, const std::map<std::string, std::string> &files = {});

// True when the peer program at path (a reader the tests check archives
// with) is installed; otherwise fails the test with a hint to install package.
bool have_peer(const std::string &path, const std::string &package);

// What a member of write_rar's archive is. deep is a file `depth` folders
// deep: the folders `folder`, `folder/folder`, ... each an entry of its own,
// then the file `folder/.../folder/name`.
enum class rar_kind { file, dir, link, deep };

// One entry of write_rar's archive, stored as given (no compression). The
// damage applies to this entry alone; for deep, to the file at the bottom.
struct rar_entry {
    rar_kind kind = rar_kind::file;
    std::string name;          // as stored, any bytes but NUL: "a/b", "../x", "/abs"
    std::string data;          // a file's content, a link's target
    int mode = -1;             // permission bits; -1: 0644 file, 0755 folder, 0777 link
    int depth = 0;             // deep: the number of folders above the file
    std::string folder = "d";  // deep: the name of each of those folders
    bool bad_crc = false;      // the stored CRC-32 is the data's with every bit inverted
    long flip = -1;            // this byte of the data inverted after its CRC-32 is taken
    bool bad_head_crc = false; // the header's own check inverted
    long attr = -1;            // the attribute word as stored (type bits too) in place of
                               // kind and mode; the header's folder flag follows kind
};

// The entries of each kind, the damage then set on them by name. (GCC 12
// warns of a designated initializer that skips a member, so these read better.)
rar_entry rar_file(const std::string &name, const std::string &data, int mode = -1);
rar_entry rar_dir(const std::string &name, int mode = -1);
rar_entry rar_link(const std::string &name, const std::string &target);
rar_entry rar_deep(int depth, const std::string &name, const std::string &data,
                   const std::string &folder = "d");

// Writes a RAR archive at path with the tests' own writer (rarwrite, written
// apart from mkrar): the entries in order, from a Unix host, at the fixed
// time 2001-02-03 04:05:06 local; with end false, no end-of-archive block.
// Throws std::runtime_error with rarwrite's message when it refuses.
void write_rar(const std::string &path, const std::vector<rar_entry> &entries, bool end = true);

// A scratch installation for the installer's tests: a home, a distribution
// folder to run in holding the archive that write_archive makes by default,
// and a folder bin holding the stand-in unpacker, to go first on the search
// path.
class ScratchInstall : public ::testing::Test {
  protected:
    void SetUp() override;
    // Writes the checksum file of the archive that is there now, signed by
    // the build's key, as the distribution ships it.
    void write_sum();
    // Takes the stand-in unpacker away, so that the real one on the search
    // path (unrar-free) runs; fails the test when there is none.
    void use_real_unpacker();

    TempDir dir;
    std::string home, dist, bin;
};

// The files of a user who installed before, in the ~/.quillmate q and the
// destination dest, both there: a stale colour file (3 counted lines) with
// an older backup, a stale language file (5) with an older backup, the last
// release's language files, and an old reader (mode 0770).
void write_earlier_installation(const std::string &q, const std::string &dest);

// Waits for the installer's destination prompt, empties the field (it
// holds "/usr/local/bin" with the cursor on its first character) and enters
// dest; false when the prompt never came.
bool enter_destination(Term &term, const std::string &dest);

// Starts an old reader that really runs: /bin/sleep copied to qml and run
// from there for a minute. Its process id once it runs that file, or -1.
pid_t start_old_reader(const std::string &qml);

// Starts argv in the background (argv[0] looked up on PATH), its standard
// input and output on /dev/null; its process id. Ended with end_process.
pid_t start_process(const std::vector<std::string> &argv, const ProcOptions &opt = {});
// True when the process is there and has not ended.
bool still_running(pid_t pid);
// Waits for the process to end: its exit code, or 128 + the signal's number.
int end_process(pid_t pid);
// Waits, within ms milliseconds, until the process runs the program at path
// (it has exec'd it); false when it doesn't.
bool wait_running(pid_t pid, const std::string &path, int ms = 10000);

// A language or colour file with n counted lines among lines that don't
// count: comments (indented too) and blank lines.
std::string counted_file(int n);

// Writes into the folder q the ~/.quillmate of a user who installed before:
// a stale colors.cfg (3 counted lines) with an older colors.bak, a stale
// language.dat (5 counted lines) with an older language.bak, and the last
// release's language.eng and language.fin.
void write_stale_files(const std::string &q);

// The lines of a run's output, the random part of the private folder's name
// in them shown as "XXXXXX".
std::vector<std::string> masked_lines(const std::string &out);

// The log lines of the unpacking by unrar, the stand-in's own output among
// them, as a batch run prints them.
inline const std::string unpacking_with_unrar = " * Unpacking with unrar";
inline const std::string running_unrar =
    "Running: unrar x quillma.rar ~/.quillmate/.unpacking.XXXXXX/files";
inline const std::string unpacking_done = "unpacking done";
inline const std::string builtin_unpacking =
    " * Unpacking with the installer's own unpacker (no unrar found)";

// The lines that say where the reader went, the record is, and that dest
// (a folder not on the search path) is not on it, for HOME home; and the
// last lines of a batch run that installed the reader into the folder dest:
// those, then the final line.
std::vector<std::string> where_lines(const std::string &dest, const std::string &home);
std::vector<std::string> installed_lines(const std::string &dest, const std::string &home);

// The names in a folder, "." and ".." left out, in order; empty when it can't be read.
std::vector<std::string> names_in(const std::string &dir);
// Everything under dir, by path: the type, the owner, the mode and the
// content of each entry (a link's target), so that two snapshots are equal
// only when nothing at all changed.
std::map<std::string, std::string> snapshot(const std::string &dir);
// The last line of a program's output, without its line feed; empty for none.
std::string last_line(const std::string &out);
// The private unpacking folders in a ~/.quillmate.
std::vector<std::string> private_folders(const std::string &quillmate);
// Writes a checksum file (or any file) at path and signs it with the
// build's key, as the release signs its list.
void write_signed(const std::string &path, const std::string &text);

// What the installer at program says, run in the folder dist, when neither
// dist nor its own folder holds quillma.rar.
std::string archive_not_found(const std::string &dist, const std::string &program);

// A pattern of the given number of bytes; patterns of one length made with
// different values of `seed` differ.
std::string pattern(size_t bytes, unsigned seed);

} // namespace qmtest
