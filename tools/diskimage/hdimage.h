// hdimage.h -- the header of a KORVEX hard-disk image file, shared by its writer and its readers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// The magic: six letters and a NUL; readers compare the letters only.
constexpr char hd_magic[7] = {'K', 'O', 'R', 'V', 'E', 'X', '\0'};
constexpr int hd_magic_len = 7;
constexpr int hd_magic_cmp = 6;

// Byte offsets of the four little-endian signed 32-bit fields. The magic and
// the header size's offset stand again in fuzz/partlist_reader.cpp's model,
// as bare values on purpose: change them together.
constexpr int hd_heads_at = 7;
constexpr int hd_sectors_at = 11;
constexpr int hd_cylinders_at = 15;
constexpr int hd_header_size_at = 19;
constexpr int hd_fields_end = 23;

constexpr int hd_default_heads = 4;
constexpr int hd_default_sectors = 17;
constexpr int hd_default_cylinders = 40;
constexpr int hd_default_header_size = 128;

// Sector n of the disk lies at header_size + hd_sector * n.
constexpr int hd_sector = 512;

// Stores v little-endian in the four bytes at p, whatever the host's byte order.
inline void put_le32(unsigned char *p, int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; i++)
        p[i] = static_cast<unsigned char>(u >> (8 * i));
}

// Reads the four little-endian bytes at p as the unsigned number they hold.
inline uint32_t get_le32u(const unsigned char *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Reads the four little-endian bytes at p as a signed field of the header.
inline int32_t get_le32(const unsigned char *p) {
    return static_cast<int32_t>(get_le32u(p));
}

// True when the n bytes at buf begin with the image magic.
inline bool is_hdimage(const unsigned char *buf, size_t n) {
    return n >= hd_fields_end && memcmp(buf, hd_magic, hd_magic_cmp) == 0;
}
