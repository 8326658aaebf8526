// distcheck.cpp -- the distribution archive's checks before anything changes:
// the file read once, copied into a file of the run's own while its SHA-256
// is taken (nettle), the checksum file's lines for it, and the list of its
// members (libarchive, from that copy) against its own headers.
#include "distcheck.h"

#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <nettle/sha2.h>
#include <set>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "files.h"
#include "status.h"
#include "reading.h"
#include "record.h"
#include "replace.h"
#include "signature.h"

// Said of a checksum file that the release key did not sign.
static const char not_signed[] =
    "quillma.sha256 is not signed by the Quillmate release key; download it again";

// The most entries an archive may list, which the run holds in memory, and
// the most files at its top level, which the record lists: with names of the
// longest a file system takes, the record of them all stays within the
// record's limit.
enum { entries_max = 10000, files_max = 1000, name_max = 255 };
static_assert(files_max * (2 * sha256_size + 2 + 251 + 1 + name_max + 1) < record_max,
              "the record of the largest archive fits its limit");

// Sets the failure of a check: status 2 and its message.
static void fail(archive_check &c, const std::string &message) {
    c.status = exit_unpacker;
    c.message = message;
}

// The current folder, for the messages.
static std::string here() {
    char buf[4096];
    return getcwd(buf, sizeof buf) ? buf : ".";
}

// The folder of the download as the messages name it.
static std::string shown(const std::string &folder) {
    return folder.empty() ? here() : folder;
}

// The path of a file of the download.
static std::string in_download(const std::string &folder, const char *name) {
    return folder.empty() ? name : folder + "/" + name;
}

// The first bytes of every RAR archive of the 1.5 to 4.x format.
static const unsigned char rar_marker[7] = {0x52, 0x61, 0x72, 0x21, 0x1a, 0x07, 0x00};

// The size of the blocks the archive is copied in.
enum { copy_step = 1 << 20 };

// Copies what fd holds into the run's copy c.fd, taking its SHA-256 on the
// way when there is a checksum to hold it to: the one reading of the
// archive. Without one, a first block that is no RAR archive ends it there,
// and no_rar says so. 0, or the error number.
static int copy_all(archive_check &c, int fd, bool hash, unsigned char digest[sha256_size],
                    bool &no_rar) {
    unsigned char *block = (unsigned char *)malloc(copy_step);
    if (!block)
        return ENOMEM;
    sha256_ctx ctx;
    sha256_init(&ctx);
    int err = 0;
    for (;;) {
        ssize_t got = read(fd, block, copy_step);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            err = got < 0 ? errno : 0;
            break;
        }
        if (c.size == 0 && !hash &&
            (size_t(got) < sizeof rar_marker || memcmp(block, rar_marker, sizeof rar_marker))) {
            no_rar = true;
            break;
        }
        if (hash)
            sha256_update(&ctx, size_t(got), block);
        if ((err = write_all(c.fd, block, size_t(got))) != 0)
            break;
        c.size += got;
    }
    free(block);
    sha256_digest(&ctx, sha256_size, digest);
    return err;
}

// The room the folder has for a file of this size; empty, or why there is not.
static std::string room_for(const char *folder, long long size) {
    struct statvfs fs;
    if (statvfs(folder, &fs) != 0)
        return "";
    unsigned long long free = (unsigned long long)fs.f_bavail * fs.f_frsize;
    if ((unsigned long long)size <= free)
        return "";
    auto mb = [](unsigned long long n) { return std::to_string((n + (1 << 20) - 1) >> 20); };
    return std::string(archive_name) + " (" + mb((unsigned long long)size) +
           " MB) is larger than the room left in " + folder + " (" + mb(free) +
           " MB); make room there and try again";
}

// Makes the run's copy of the archive open at fd in the folder copy_in, and
// its digest: empty, or why it can't be made.
static std::string make_copy(archive_check &c, int fd, const struct stat &st, const char *copy_in,
                             bool hash, unsigned char digest[sha256_size]) {
    std::string why = room_for(copy_in, st.st_size);
    if (!why.empty())
        return why;
    bool no_rar = false;
    c.fd = unnamed_file(copy_in);
    int err = c.fd < 0 ? errno : copy_all(c, fd, hash, digest, no_rar);
    if (err)
        return std::string(archive_name) + " could not be copied into " + copy_in + ": " +
               strerror(err);
    if (no_rar)
        return std::string(archive_name) +
               " is damaged (it is not a RAR archive); download it again";
    // Nothing writes the copy any more: unrar reads it under a name.
    fchmod(c.fd, 0400);
    return "";
}

// Reads the checksum file, when there is one, into text: empty, or why it
// can't be.
static std::string read_checksum_file(archive_check &c, const std::string &folder,
                                      std::string &text) {
    int err = read_sums_file(in_download(folder, checksum_name).c_str(), true, text);
    if (err == ENOENT)
        return "";
    if (err == EINVAL)
        return std::string(checksum_name) + " in " + shown(folder) + " is not a file";
    if (err)
        return std::string(checksum_name) + " can't be read: " + strerror(err);
    c.checksum_found = true;
    return "";
}

// True when a line of the checksum file names the archive: by its name, or
// by another name of the same file, as sha256sum -c would open it.
static bool names_archive(const std::string &folder, const std::string &name,
                          const struct stat &archive) {
    if (name == archive_name)
        return true;
    struct stat st;
    return !name.empty() && stat(in_download(folder, name.c_str()).c_str(), &st) == 0 &&
           st.st_dev == archive.st_dev && st.st_ino == archive.st_ino;
}

// The SHA-256 of a file of the download other than the archive: the
// installer's own bytes for its name, whatever folder it runs from. 0, or
// the error number (ENOENT: not there).
static int listed_digest(const std::string &folder, const std::string &name,
                         unsigned char digest[sha256_size]) {
    std::string path =
        name == installer_name ? "/proc/self/exe" : in_download(folder, name.c_str());
    struct stat st;
    int fd = open_regular(path.c_str(), true, &st);
    if (fd < 0)
        return errno;
    int err = fd_sha256(fd, digest);
    close(fd);
    return err;
}

// Checks one line of the signed list that names another file than the
// archive, as sha256sum -c would in the download's folder: the file is
// there, with these bytes.
static void check_listed(archive_check &c, const std::string &folder, const std::string &name,
                         const unsigned char want[sha256_size]) {
    unsigned char got[sha256_size];
    int err = listed_digest(folder, name, got);
    if (err == ENOENT || err == EINVAL)
        fail(c, name + " is not in " + shown(folder) + ", though " + checksum_name +
                    " lists it; download it again");
    else if (err)
        fail(c, name + " can't be read: " + strerror(err));
    else if (memcmp(want, got, sha256_size) != 0)
        fail(c, name + " is damaged (its SHA-256 does not match); download it again");
}

// Checks every line of the signed checksum file: first those that name the
// archive, against the digest of the one reading; then the others, against
// the files of the download they name.
static void check_sum(archive_check &c, const std::string &folder, const std::string &text,
                      const struct stat &archive, const unsigned char got[sha256_size]) {
    int named = 0;
    for (bool archive_lines : {true, false}) {
        sum_reader r = {-1};
        for (size_t start = 0; !c.status && start < text.size();) {
            size_t nl = text.find('\n', start);
            size_t end = nl == std::string::npos ? text.size() : nl;
            unsigned char want[sha256_size];
            std::string name;
            if (sum_line(r, text.data() + start, end - start, want, name) &&
                names_archive(folder, name, archive) == archive_lines) {
                named += archive_lines;
                if (!archive_lines)
                    check_listed(c, folder, name, want);
                else if (memcmp(want, got, sha256_size) != 0)
                    fail(c, std::string(archive_name) +
                                " is damaged (its SHA-256 does not match); download it again");
            }
            start = end + 1;
        }
        if (archive_lines && !c.status && named == 0)
            fail(c, std::string(checksum_name) + " holds no SHA-256 of " + archive_name +
                        "; download both again");
    }
    c.checksum_checked = !c.status;
}

// Reads the checksum file's signature, when it is there, and checks it
// against the release key the installer carries: empty, or why it fails.
static std::string check_signature_file(archive_check &c, const std::string &folder,
                                        const std::string &sums) {
    std::string sig;
    int err = read_sums_file(in_download(folder, signature_name).c_str(), true, sig);
    if (err == ENOENT)
        return "";
    if (err == EINVAL || err == EFBIG)
        return not_signed;
    if (err)
        return std::string(signature_name) + " can't be read: " + strerror(err);
    c.signature_found = true;
    release_key key;
    if (!read_public_key(release_public_key, key).empty() ||
        !check_signature(sums, sig, key).empty())
        return not_signed;
    c.key = key_number_hex(key);
    return "";
}

// Reads the archive's list of members from the one reading, to its end.
static void list_members(archive_check &c) {
    archive *a = archive_read_new();
    copy_source src;
    int r = open_copy(a, src, c.fd, c.size) == 0 ? ARCHIVE_OK : ARCHIVE_FATAL;
    archive_entry *e;
    while (r == ARCHIVE_OK && (r = archive_read_next_header(a, &e)) == ARCHIVE_OK) {
        if (c.members.size() == entries_max) {
            fail(c, std::string(archive_name) + " lists more than " + std::to_string(entries_max) +
                        " entries; it is not installed");
            archive_read_free(a);
            close_copy(src);
            return;
        }
        const char *name = archive_entry_pathname(e);
        member m = {};
        m.name = name ? name : "";
        m.size = archive_entry_size_is_set(e) ? (long long)archive_entry_size(e) : -1;
        m.file = archive_entry_filetype(e) == AE_IFREG;
        m.mode = unsigned(archive_entry_perm(e)) & 0777;
        c.members.push_back(m);
        r = archive_read_data_skip(a);
    }
    if (r != ARCHIVE_EOF) {
        const char *why = archive_error_string(a);
        fail(c, std::string(archive_name) + " is damaged (" + (why ? why : "unreadable") +
                    "); download it again");
    }
    archive_read_free(a);
    close_copy(src);
}

// Takes each member's CRC-32 from the headers; the list and the headers
// must agree on the members and their sizes.
static void header_checks(archive_check &c) {
    std::vector<header_crc> crcs;
    std::string why = rar_header_crcs(c.fd, c.size, entries_max, crcs);
    bool agree = why.empty() && crcs.size() == c.members.size();
    for (size_t i = 0; agree && i < crcs.size(); i++) {
        agree = !c.members[i].file || crcs[i].size == c.members[i].size;
        c.members[i].crc = crcs[i].crc;
    }
    if (!agree)
        fail(c, std::string(archive_name) + " is damaged (" +
                    (why.empty() ? "its list does not agree with its headers" : why) +
                    "); download it again");
}

const member *find_member(const archive_check &c, const char *name) {
    for (const member &m : c.members)
        if (m.name == name)
            return &m;
    return nullptr;
}

// The members the installation needs are there, each as a file; no name
// at the top level comes twice, and none is one the installation keeps for
// the user's own files.
// True when each name along the member's path is one a file system takes.
static bool names_fit(const member &m) {
    for (size_t start = 0; start <= m.name.size();) {
        size_t end = m.name.find('/', start);
        if (end == std::string::npos)
            end = m.name.size();
        if (end - start > name_max)
            return false;
        start = end + 1;
    }
    return true;
}

static void check_members(archive_check &c, const char *const reserved[]) {
    size_t files = 0;
    for (const member &m : c.members)
        files += m.file && top_level(m);
    if (files > files_max) {
        fail(c, std::string(archive_name) + " holds more than " + std::to_string(files_max) +
                    " files; it is not installed");
        return;
    }
    for (const member &m : c.members)
        if (!names_fit(m)) {
            fail(c, std::string(archive_name) + " holds a name longer than the " +
                        std::to_string(name_max) +
                        " bytes a file name may have; it is not installed");
            return;
        }
    for (const char *const *n = needed_members; *n; n++) {
        const char *name = *n;
        const member *m = find_member(c, name);
        if (!m) {
            fail(c, std::string(archive_name) + " holds no " + name + "; download it again");
            return;
        }
        if (!m->file || m->size < 0) {
            fail(c, std::string(archive_name) + " holds " + name +
                        " but not as a file; download it again");
            return;
        }
    }
    std::set<std::string> seen;
    for (const member &m : c.members) {
        if (!top_level(m))
            continue;
        if (!seen.insert(m.name).second) {
            fail(c, std::string(archive_name) + " holds " + m.name + " twice; download it again");
            return;
        }
        for (const char *const *r = reserved; *r; r++)
            if (m.name == *r) {
                fail(c, std::string(archive_name) + " holds " + m.name +
                            ", a name kept for your own files; it is not installed");
                return;
            }
    }
}

// The checks of the reading itself: its list read to its end, against its
// headers, and the members it holds.
static void check_list(archive_check &c, const char *const reserved[]) {
    list_members(c);
    if (!c.status)
        header_checks(c);
    if (!c.status)
        check_members(c, reserved);
}

std::string find_download(std::string &folder) {
    struct stat st;
    folder.clear();
    if (lstat(archive_name, &st) == 0)
        return "";
    char exe[PATH_MAX];
    std::string where = here();
    if (realpath("/proc/self/exe", exe)) {
        std::string own(exe);
        own.erase(own.rfind('/'));
        if (own.empty())
            own = "/";
        if (own != where && lstat(in_download(own, archive_name).c_str(), &st) == 0) {
            folder = own;
            return "";
        }
        if (own != where)
            where += " or in " + own;
    }
    return std::string(archive_name) + " not found in " + where;
}

archive_check check_archive(const char *const reserved[], const char *copy_in,
                            const std::string &folder) {
    archive_check c = {};
    c.fd = -1;
    struct stat st;
    int fd = open_regular(in_download(folder, archive_name).c_str(), true, &st);
    if (fd < 0) {
        if (errno == ENOENT)
            fail(c, std::string(archive_name) + " not found in " + shown(folder));
        else if (errno == EINVAL)
            fail(c, std::string(archive_name) + " in " + shown(folder) + " is not a file");
        else
            fail(c, std::string(archive_name) + " can't be read: " + strerror(errno));
        return c;
    }
    unsigned char digest[sha256_size];
    std::string sums;
    // A checksum file counts only with the release key's signature.
    std::string why = read_checksum_file(c, folder, sums);
    if (why.empty() && c.checksum_found)
        why = check_signature_file(c, folder, sums);
    bool trusted = c.checksum_found && c.signature_found;
    if (why.empty())
        why = make_copy(c, fd, st, copy_in, trusted, digest);
    if (!why.empty())
        fail(c, why);
    close(fd);
    if (!c.status && trusted)
        check_sum(c, folder, sums, st, digest);
    if (!c.status)
        check_list(c, reserved);
    return c;
}

std::string copy_folder() {
    char path[PATHBUF];
    struct stat st;
    if (GetHome("~/.quillmate", path, sizeof path) && stat(path, &st) == 0 && S_ISDIR(st.st_mode) &&
        access(path, W_OK | X_OK) == 0)
        return path;
    const char *home = getenv("HOME");
    if (home && *home && stat(home, &st) == 0 && S_ISDIR(st.st_mode) &&
        access(home, W_OK | X_OK) == 0)
        return home;
    const char *tmp = getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

archive_check check_reading(int fd, const char *const reserved[]) {
    archive_check c = {};
    c.fd = fd;
    struct stat st;
    c.size = fstat(fd, &st) == 0 ? st.st_size : 0;
    check_list(c, reserved);
    return c;
}

void release_archive(archive_check &c) {
    if (c.fd >= 0)
        close(c.fd);
    c.fd = -1;
    c.size = 0;
}

bool top_level(const member &m) {
    return !m.name.empty() && m.name.find('/') == std::string::npos && m.name != "." &&
           m.name != "..";
}
