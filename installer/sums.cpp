// sums.cpp -- SHA-256 digests (nettle) and the lines of checksum files in
// the forms sha256sum reads and writes.
#include "sums.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <nettle/sha2.h>
#include <unistd.h>

// The length of a digest in hexadecimal digits.
enum { hex_size = 2 * sha256_size };

static int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

static bool blank(char c) {
    return c == ' ' || c == '\t';
}

// Reads exactly the digits of a digest; false for anything else.
static bool read_hex(const char *p, size_t len, unsigned char digest[sha256_size]) {
    if (len != hex_size)
        return false;
    for (int i = 0; i < sha256_size; i++) {
        int hi = hex_value(p[2 * i]), lo = hex_value(p[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        digest[i] = (unsigned char)(hi << 4 | lo);
    }
    return true;
}

// Undoes the escapes of a name (\\, \n, \r); false for any other use of '\'.
bool unescape_name(std::string &name) {
    std::string out;
    for (size_t i = 0; i < name.size(); i++) {
        if (name[i] != '\\') {
            out += name[i];
            continue;
        }
        char next = i + 1 < name.size() ? name[i + 1] : 0;
        if (next == '\\')
            out += '\\';
        else if (next == 'n')
            out += '\n';
        else if (next == 'r')
            out += '\r';
        else
            return false;
        i++;
    }
    name = out;
    return true;
}

// The name as it is opened: up to its first NUL.
static std::string as_opened(const char *p, size_t len) {
    const void *nul = memchr(p, 0, len);
    return std::string(p, nul ? size_t((const char *)nul - p) : len);
}

// "SHA256 (NAME) = HEX", from just after the opening parenthesis: the name
// runs to the last ')'.
static bool tag_line(const char *s, size_t len, bool escaped, unsigned char digest[sha256_size],
                     std::string &name) {
    size_t close = len;
    while (close > 0 && s[close - 1] != ')')
        close--;
    if (close == 0)
        return false;
    name = as_opened(s, close - 1);
    if (escaped && !unescape_name(name))
        return false;
    size_t i = close;
    while (i < len && blank(s[i]))
        i++;
    if (i >= len || s[i] != '=')
        return false;
    i++;
    while (i < len && blank(s[i]))
        i++;
    return read_hex(s + i, len - i, digest);
}

bool sum_line(sum_reader &r, const char *line, size_t len, unsigned char digest[sha256_size],
              std::string &name) {
    if (len > 0 && line[0] == '#')
        return false;
    if (len > 0 && line[len - 1] == '\r')
        len--;
    size_t i = 0;
    while (i < len && blank(line[i]))
        i++;
    bool escaped = i < len && line[i] == '\\';
    if (escaped)
        i++;
    static const char tag[] = "SHA256";
    const size_t taglen = sizeof tag - 1;
    if (len - i >= taglen && memcmp(line + i, tag, taglen) == 0) {
        i += taglen;
        if (i < len && line[i] == ' ')
            i++;
        if (i < len && line[i] == '(')
            return tag_line(line + i + 1, len - i - 1, escaped, digest, name);
        return false;
    }
    // The digits, a blank or tab, and a name of at least one character.
    if (len - i < hex_size + 2)
        return false;
    const char *hex = line + i;
    i += hex_size;
    if (!blank(line[i]))
        return false;
    i++;
    // The first line of these forms decides between one blank and two
    // characters ("  " or " *"); a line of the other form is refused, so
    // that a name can't be made to begin with a blank.
    if (len - i == 1 || (line[i] != ' ' && line[i] != '*')) {
        if (r.one_blank == 0)
            return false;
        r.one_blank = 1;
    } else if (r.one_blank != 1) {
        r.one_blank = 0;
        i++;
    }
    if (!read_hex(hex, hex_size, digest))
        return false;
    name = as_opened(line + i, len - i);
    return !escaped || unescape_name(name);
}

std::string sum_hex(const unsigned char digest[sha256_size]) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (int i = 0; i < sha256_size; i++) {
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 15];
    }
    return hex;
}

std::string escape_name(const std::string &name, bool &escaped) {
    std::string shown;
    escaped = false;
    for (char c : name) {
        const char *e = c == '\\' ? "\\\\" : c == '\n' ? "\\n" : c == '\r' ? "\\r" : nullptr;
        escaped = escaped || e;
        shown += e ? std::string(e) : std::string(1, c);
    }
    return shown;
}

std::string sum_text(const unsigned char digest[sha256_size], const std::string &name) {
    bool escaped;
    std::string shown = escape_name(name, escaped);
    std::string line = escaped ? "\\" : "";
    line += sum_hex(digest);
    line += "  ";
    line += shown;
    line += '\n';
    return line;
}

int open_regular(const char *path, bool follow, struct stat *st) {
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
    if (fd < 0)
        return -1;
    if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

int read_sums_file(const char *path, bool follow, std::string &text) {
    struct stat st;
    int fd = open_regular(path, follow, &st);
    if (fd < 0)
        return errno;
    int err = st.st_size > sums_file_max ? EFBIG : 0;
    char block[4096];
    while (!err) {
        ssize_t got = read(fd, block, sizeof block);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            err = got < 0 ? errno : 0;
            break;
        }
        text.append(block, size_t(got));
        if (text.size() > sums_file_max)
            err = EFBIG;
    }
    close(fd);
    return err;
}

int fd_sha256(int fd, unsigned char digest[sha256_size]) {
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
