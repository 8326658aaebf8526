// decode.cpp -- the members of the distribution archive decoded from the
// run's copy of its one reading (libarchive), each checked against the CRC-32 of its header (zlib)
// and its SHA-256 kept (nettle), the bytes handed to what unpacks or
// compares them.
#include "distcheck.h"

#include <archive.h>
#include <archive_entry.h>
#include <nettle/sha2.h>
#include <zlib.h>

#include "reading.h"

// One member's running checks.
struct running {
    uLong crc;
    sha256_ctx sha;
    long long at;
};

// Hands n bytes to the checks and, where it wants them, to the sink.
static std::string feed(running &r, const member_sink &sink, bool wanted, const unsigned char *p,
                        size_t n) {
    r.crc = crc32(r.crc, p, uInt(n));
    sha256_update(&r.sha, n, p);
    r.at += (long long)n;
    return wanted ? sink.take(sink.ctx, p, n) : "";
}

// The message of a member whose bytes do not match its own checks.
static std::string damaged(const member &m, const char *why) {
    return std::string(archive_name) + " is damaged (" + m.name + ": " + why +
           "); download it again";
}

// Decodes one regular file, which the library has just listed.
static std::string decode_one(archive *a, member &m, const member_sink &sink, long long &done,
                              long long total) {
    bool wanted = sink.wants(sink.ctx, m);
    std::string why = wanted ? sink.begin(sink.ctx, m) : "";
    running r = {crc32(0, nullptr, 0), {}, 0};
    sha256_init(&r.sha);
    static const unsigned char zeros[4096] = {};
    const void *block;
    size_t n;
    la_int64_t offset;
    int got = ARCHIVE_OK;
    while (why.empty() && (got = archive_read_data_block(a, &block, &n, &offset)) == ARCHIVE_OK) {
        // Nothing beyond the size the list gives is taken: a header that
        // understates its data can't fill the home before it is refused.
        if (offset < 0 || offset > m.size || (long long)n > m.size - offset)
            return damaged(m, "its size is not what its header says");
        // A block further on leaves a hole of zeros before it.
        while (why.empty() && r.at < offset) {
            size_t z = size_t(offset - r.at) < sizeof zeros ? size_t(offset - r.at) : sizeof zeros;
            why = feed(r, sink, wanted, zeros, z);
        }
        if (why.empty())
            why = feed(r, sink, wanted, (const unsigned char *)block, n);
        if (sink.progress)
            sink.progress(sink.ctx, done + r.at, total);
    }
    if (!why.empty())
        return why;
    if (got != ARCHIVE_EOF) {
        const char *err = archive_error_string(a);
        return damaged(m, err ? err : "unreadable");
    }
    if (r.at != m.size)
        return damaged(m, "its size is not what its header says");
    if ((r.crc & 0xffffffffu) != (m.crc & 0xffffffffu))
        return damaged(m, "its CRC-32 does not match");
    sha256_digest(&r.sha, sha256_size, m.sha256);
    m.decoded = true;
    done += r.at;
    return wanted ? sink.end(sink.ctx, m) : "";
}

std::string decode_members(archive_check &c, const member_sink &sink) {
    long long total = 0, done = 0;
    for (const member &m : c.members)
        if (m.file && m.size > 0)
            total += m.size;
    archive *a = archive_read_new();
    copy_source src;
    int r = open_copy(a, src, c.fd, c.size) == 0 ? ARCHIVE_OK : ARCHIVE_FATAL;
    archive_entry *e;
    std::string why;
    for (size_t i = 0; why.empty() && r == ARCHIVE_OK; i++) {
        r = archive_read_next_header(a, &e);
        if (r != ARCHIVE_OK)
            break;
        if (i >= c.members.size())
            why = std::string(archive_name) +
                  " is damaged (its list does not read the same twice); download it again";
        else if (c.members[i].file)
            why = decode_one(a, c.members[i], sink, done, total);
    }
    if (why.empty() && r != ARCHIVE_EOF) {
        const char *err = archive_error_string(a);
        why = std::string(archive_name) + " is damaged (" + (err ? err : "unreadable") +
              "); download it again";
    }
    archive_read_free(a);
    close_copy(src);
    return why;
}
