// distcheck.h -- the distribution archive: read once, into an unnamed copy
// of the run's own, checked against its checksum file, listed, and decoded
// with the checks of its own (each member's CRC-32) from that copy. Nothing
// later opens the archive's name again.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "names.h"
#include "sums.h"

// One entry of the archive's list.
struct member {
    std::string name;
    long long size;                    // -1 when the archive does not record it
    bool file;                         // a regular file, not a link, a directory or a device
    unsigned mode;                     // its permission bits as the archive records them
    unsigned long crc;                 // the CRC-32 its header records
    unsigned char sha256[sha256_size]; // of its bytes, once they are decoded
    bool decoded;
};

// The archive as the checks found it: status 0 when it can be unpacked,
// else the exit status with message telling why. fd is the run's own copy
// of the one reading of the archive, from which everything else is taken.
struct archive_check {
    int status;
    std::string message;
    bool checksum_found;   // a checksum file lies beside the archive
    bool signature_found;  // ... and its signature
    bool checksum_checked; // ... which is the release key's, and every file it lists matched
    std::string key;       // the number of the release key that signed it
    std::vector<member> members;
    int fd; // the copy, a file with no name; -1 when there is none
    long long size;
};

// Finds the download: the folder that holds the archive, the current one
// ("") or else the installer's own. Empty, or why it is not found.
std::string find_download(std::string &folder);

// Reads the archive in the download's folder (as find_download gives it)
// once, copying it into a file with no name in the folder copy_in (refused
// before the copy when it is larger than the room there) and taking its
// SHA-256 on the way: a readable regular file. When a checksum file lies
// beside it, so must its signature by the release key, and then every file
// it lists must hold its SHA-256: the archive, the installer itself
// (whatever folder it runs from) and the rest of the download. A checksum
// file without a signature is not used. The archive's list must read to its
// end, agree with its headers, and hold the reader and both language files
// as regular files, each name once, and no file under a name the
// installation keeps for the user's own (reserved). The members' bytes are
// not decoded yet.
archive_check check_archive(const char *const reserved[], const char *copy_in,
                            const std::string &folder);

// The folder the copy of the archive goes in: ~/.quillmate where it is a
// folder, else the home, else the folder for temporary files.
std::string copy_folder();

// The checks of check_archive that take the reading alone (its list, its
// headers, its members), on a copy already made, open at fd, which the
// result owns from then on (release_archive closes it). No checksum file is
// looked for.
archive_check check_reading(int fd, const char *const reserved[]);

// Closes the copy of the reading.
void release_archive(archive_check &c);

// The member of that name, or null.
const member *find_member(const archive_check &c, const char *name);

// True for a member that lies at the archive's top level under a plain name.
bool top_level(const member &m);

// What is done with the members' bytes while the archive is decoded. Each
// function returns an empty text to go on, or the failure, which ends the
// decoding with that message.
struct member_sink {
    void *ctx;
    // True when the member's bytes go to the sink (they are decoded and
    // checked in any case).
    bool (*wants)(void *ctx, const member &m);
    std::string (*begin)(void *ctx, const member &m);
    std::string (*take)(void *ctx, const unsigned char *p, size_t n);
    std::string (*end)(void *ctx, const member &m);
    // Bytes decoded so far of all the files' bytes; may be null.
    void (*progress)(void *ctx, long long done, long long total);
};

// Decodes every regular file of the archive from its one reading, checks
// each against the CRC-32 its header records, keeps each one's SHA-256,
// and hands the bytes the sink wants to it. Empty, or the failure: a member
// that does not match its check (the archive's message, "download it
// again"), or the sink's own.
std::string decode_members(archive_check &c, const member_sink &sink);

// The CRC-32 of every file header of a RAR archive (the 1.5 to 4.x block
// format), in the order of the headers; the library that reads the list
// does not check them for stored members. Empty, or why the blocks can't be
// walked to their end: cut, more than most files, or no end-of-archive
// block (what follows that block is not read).
struct header_crc {
    unsigned long crc;
    long long size; // the unpacked size the header records
};
std::string rar_header_crcs(int fd, long long size, size_t most, std::vector<header_crc> &out);
