// distcheck.cpp -- the distribution archive's checks before anything changes:
// the file itself, its SHA-256 against the checksum file (nettle), and the
// list of its members (libarchive).
#include "distcheck.h"

#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <nettle/sha2.h>
#include <sys/stat.h>
#include <unistd.h>

#include "install.h"

const char archive_name[] = "quillma.rar";
const char checksum_name[] = "quillma.sha256";

// The members the installation needs, each a regular file.
static const char *const needed[] = {"qml", "language.eng", "language.fin"};

// A checksum file larger than this is not one of ours.
enum { checksum_max = 65536 };

static int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads one line of a checksum file: the digest and where its name starts;
// false for a line of another form.
static bool sum_line(const char *line, size_t len, unsigned char digest[sha256_size],
                     size_t *name_at) {
    if (len < 2 * sha256_size + 2)
        return false;
    for (int i = 0; i < sha256_size; i++) {
        int hi = hex_value(line[2 * i]), lo = hex_value(line[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        digest[i] = (unsigned char)(hi << 4 | lo);
    }
    size_t p = 2 * sha256_size;
    if (line[p] != ' ' || (line[p + 1] != ' ' && line[p + 1] != '*'))
        return false;
    *name_at = p + 2;
    return true;
}

bool sha256_for(const char *text, size_t len, const char *name, unsigned char digest[sha256_size]) {
    size_t namelen = strlen(name);
    for (size_t start = 0; start < len;) {
        const char *nl = (const char *)memchr(text + start, '\n', len - start);
        size_t end = nl ? size_t(nl - text) : len;
        size_t n = end - start;
        if (n > 0 && text[start + n - 1] == '\r')
            n--;
        const char *line = text + start;
        size_t at = 0;
        if (sum_line(line, n, digest, &at)) {
            if (n - at >= 2 && line[at] == '.' && line[at + 1] == '/')
                at += 2;
            if (n - at == namelen && memcmp(line + at, name, namelen) == 0)
                return true;
        }
        start = end + 1;
    }
    return false;
}

// The SHA-256 of an open file, read to its end: 0, or the error number.
static int file_sha256(int fd, unsigned char digest[sha256_size]) {
    static unsigned char block[1 << 16];
    sha256_ctx ctx;
    sha256_init(&ctx);
    for (;;) {
        ssize_t got = read(fd, block, sizeof block);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return errno;
        if (got == 0)
            break;
        sha256_update(&ctx, size_t(got), block);
    }
    sha256_digest(&ctx, sha256_size, digest);
    return 0;
}

// Sets the failure of a check: status 2 and its message.
static void fail(archive_check &c, const std::string &message) {
    c.status = exit_unpacker;
    c.message = message;
}

// The folder the archive is looked for in, for the messages.
static std::string here() {
    char buf[4096];
    return getcwd(buf, sizeof buf) ? buf : ".";
}

// Opens the archive: a regular file that can be read; -1 after the failure is set.
static int open_archive(archive_check &c) {
    int fd = open(archive_name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd < 0 && errno == ENOENT) {
        fail(c, std::string(archive_name) + " not found in " + here());
        return -1;
    }
    if (fd < 0) {
        fail(c, std::string(archive_name) + " can't be read: " + strerror(errno));
        return -1;
    }
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        fail(c, std::string(archive_name) + " in " + here() + " is not a file");
        close(fd);
        return -1;
    }
    return fd;
}

// Compares the archive's SHA-256 with the checksum file's, when there is one.
static void check_sum(archive_check &c, int fd) {
    FILE *f = fopen(checksum_name, "re");
    if (!f && errno == ENOENT)
        return;
    if (!f) {
        fail(c, std::string(checksum_name) + " can't be read: " + strerror(errno));
        return;
    }
    std::vector<char> text(checksum_max);
    size_t len = fread(text.data(), 1, text.size(), f);
    bool bad = ferror(f);
    fclose(f);
    unsigned char want[sha256_size], got[sha256_size];
    if (bad) {
        fail(c, std::string(checksum_name) + " can't be read");
        return;
    }
    if (!sha256_for(text.data(), len, archive_name, want)) {
        fail(c, std::string(checksum_name) + " holds no SHA-256 of " + archive_name +
                    "; download both again");
        return;
    }
    int err = file_sha256(fd, got);
    if (err) {
        fail(c, std::string(archive_name) + " can't be read: " + strerror(err));
        return;
    }
    if (memcmp(want, got, sha256_size) != 0) {
        fail(c, std::string(archive_name) +
                    " is damaged (its SHA-256 does not match); download it again");
        return;
    }
    c.checksum_checked = true;
}

// Reads the archive's list of members to its end.
static void list_members(archive_check &c) {
    archive *a = archive_read_new();
    archive_read_support_format_rar(a);
    int r = archive_read_open_filename(a, archive_name, 1 << 16);
    archive_entry *e;
    while (r == ARCHIVE_OK && (r = archive_read_next_header(a, &e)) == ARCHIVE_OK) {
        const char *name = archive_entry_pathname(e);
        c.members.push_back({name ? name : "",
                             archive_entry_size_is_set(e) ? (long long)archive_entry_size(e) : -1,
                             archive_entry_filetype(e) == AE_IFREG});
        r = archive_read_data_skip(a);
    }
    if (r != ARCHIVE_EOF) {
        const char *why = archive_error_string(a);
        fail(c, std::string(archive_name) + " is damaged (" + (why ? why : "unreadable") +
                    "); download it again");
    }
    archive_read_free(a);
}

// The member of that name, or null.
static const member *find_member(const archive_check &c, const char *name) {
    for (const member &m : c.members)
        if (m.name == name)
            return &m;
    return nullptr;
}

// The members the installation needs are there, each as a file.
static void check_members(archive_check &c) {
    for (const char *name : needed) {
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
}

archive_check check_archive() {
    archive_check c{0, "", false, {}};
    int fd = open_archive(c);
    if (fd < 0)
        return c;
    check_sum(c, fd);
    close(fd);
    if (!c.status)
        list_members(c);
    if (!c.status)
        check_members(c);
    return c;
}
