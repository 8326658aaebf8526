// rarcrc.cpp -- the CRC-32 each file header of a RAR archive (1.5 to 4.x
// block format) records for the member's bytes. The library that lists and
// decodes the archive checks them only for compressed members; the
// installer checks every member against its own.
#include "distcheck.h"

#include "reading.h"

#include <cstdint>

// Block types and header flags of the format.
enum {
    block_mark = 0x72,
    block_main = 0x73,
    block_file = 0x74,
    block_end = 0x7b,    // the blocks between are comments, signatures and the like
    flag_long = 0x8000,  // a data area follows the header, its size after the base
    flag_large = 0x0100, // file header: the high words of the sizes follow
};

// The size of a block's base header, and of a file header up to its name.
enum { base_size = 7, file_fixed = 32, file_large = 8 };

static const unsigned char marker[7] = {0x52, 0x61, 0x72, 0x21, 0x1a, 0x07, 0x00};

static uint32_t le16(const unsigned char *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}

static uint32_t le32(const unsigned char *p) {
    return le16(p) | le16(p + 2) << 16;
}

// What is said of headers that can't be walked, and of an archive without
// its end block.
static const char cut[] = "its headers are cut";
static const char no_end[] = "it is cut short: its end-of-archive block is missing";

std::string rar_header_crcs(int fd, long long size, size_t most, std::vector<header_crc> &out) {
    unsigned char h[65536];
    if (size < (long long)sizeof marker || read_at(fd, h, sizeof marker, 0) != 0)
        return cut;
    for (size_t i = 0; i < sizeof marker; i++)
        if (h[i] != marker[i])
            return cut;
    for (long long p = sizeof marker; p < size;) {
        if (size - p < base_size || read_at(fd, h, base_size, p) != 0)
            return cut;
        unsigned type = h[2], flags = le16(h + 3), head = le16(h + 5);
        if (head < base_size || type < block_mark || type > block_end || size - p < head ||
            read_at(fd, h, head, p) != 0)
            return cut;
        uint64_t area = 0;
        if (flags & flag_long) {
            if (head < base_size + 4)
                return cut;
            area = le32(h + base_size);
        }
        if (type == block_file) {
            bool large = flags & flag_large;
            if (head < file_fixed + (large ? file_large : 0) || !(flags & flag_long) ||
                out.size() >= most)
                return cut;
            uint64_t unpacked = le32(h + 11);
            if (large) {
                area |= uint64_t(le32(h + file_fixed)) << 32;
                unpacked |= uint64_t(le32(h + file_fixed + 4)) << 32;
            }
            out.push_back({le32(h + 16), (long long)unpacked});
        }
        if (type == block_end)
            return "";
        if (area > uint64_t(size - p - head))
            return cut;
        p += head + (long long)area;
    }
    return no_end;
}
