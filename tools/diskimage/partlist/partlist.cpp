// partlist.cpp -- lists the partition table of an hdimage file or of a raw disk.
#include "partlist.h"

#include "../hdimage.h"
#include "outcheck.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// One run of the lister.
struct partlist_state {
    int fd;   // the open image or device, -1 before it is open
    bool hex; // -h: sectors and offsets in hexadecimal
};

// The layout below, and the header's of hdimage.h, are read a second time
// on purpose by the fuzz model in fuzz/partlist_reader.cpp, as bare offsets
// and types: change them together.

// Where the four 16-byte entries of a partition table lie in its sector.
constexpr int table_at = 446;
constexpr int entry_len = 16;
constexpr int type_at = 4;
constexpr int start_at = 8;

// The types of an extended partition, whose first sector holds a table of its own: the
// original (5), the one addressed by LBA (0x0f) and Linux's (0x85).
constexpr unsigned char extended_types[] = {0x05, 0x0f, 0x85};

// How much of the file is read at once at the start; the primary table is taken from it
// when the header is short enough to keep the table inside.
constexpr int first_read = 1024;
constexpr long long max_inline_header = first_read - table_at - 4 * entry_len;

// Prints the command line summary.
static void usage() {
    fprintf(stderr, "usage: partlist [-h] <image file or disk device>\n");
}

// Reports a failed or short read. A short read sets no error of its own, so the end of the
// data is named instead of whatever an earlier call left behind.
static void read_failed(const char *msg, ssize_t got) {
    if (got >= 0)
        errno = ENODATA;
    perror(msg);
}

// Reads the 512 bytes of the sector at file offset off; false when fewer arrive.
static bool read_sector(const partlist_state *st, long long off, unsigned char *buf,
                        const char *msg) {
    ssize_t got = -1;
    if (lseek(st->fd, static_cast<off_t>(off), SEEK_SET) == static_cast<off_t>(off))
        got = read(st->fd, buf, hd_sector);
    if (got == hd_sector)
        return true;
    read_failed(msg, got);
    return false;
}

// The start sector of an entry, unsigned as it lies on disk.
static long long start_of(const unsigned char *entry) {
    return get_le32u(entry + start_at);
}

// True for an entry of an extended partition.
static bool is_extended(const unsigned char *entry) {
    for (unsigned char t : extended_types)
        if (entry[type_at] == t)
            return true;
    return false;
}

// Prints one table entry unless it is empty; the sector is relative to base, the start of
// the enclosing extended partition (0 for the primary table).
static void print_part(const partlist_state *st, const unsigned char *entry, long long hdroff,
                       long long base, bool ext) {
    int type = entry[type_at];
    if (type == 0)
        return;
    long long sector = base + start_of(entry), off = hdroff + hd_sector * sector;
    const char *lead = ext ? "       [" : "", *tail = ext ? "]" : "";
    if (st->hex)
        printf("%sSector=0x%-6llx   Offset=0x%-8llx   Type=0x%02x%s\n", lead,
               (unsigned long long)sector, (unsigned long long)off, type, tail);
    else
        printf("%sSector=%-6lld   Offset=%-10lld   Type=0x%02x%s\n", lead, sector, off, type, tail);
}

// Lists the table in the first sector of the extended partition whose entry is given.
// Link entries found there are listed and not followed.
static bool list_extended(const partlist_state *st, const unsigned char *entry, long long hdroff) {
    unsigned char sec[hd_sector];
    long long base = start_of(entry);
    fflush(stdout);
    if (!read_sector(st, hdroff + hd_sector * base, sec, "partlist: Could not read sector"))
        return false;
    for (int i = 0; i < 4; i++)
        print_part(st, sec + table_at + entry_len * i, hdroff, base, true);
    return true;
}

// Finds the primary table: inside the first bytes read when the header is short, else in
// the sector where the disk really begins. Fills hdroff; null after a reported failure.
static const unsigned char *primary_table(const partlist_state *st, const unsigned char *first,
                                          unsigned char *mbr, long long &hdroff) {
    hdroff = is_hdimage(first, first_read) ? get_le32(first + hd_header_size_at) : 0;
    if (hdroff < 0) {
        fprintf(stderr, "partlist: header size %lld out of range\n", hdroff);
        return nullptr;
    }
    if (hdroff <= max_inline_header)
        return first + hdroff + table_at;
    if (!read_sector(st, hdroff, mbr, "partlist: Could not read MBR\n"))
        return nullptr;
    return mbr + table_at;
}

// Lists the primary table at the start of the disk, following each extended partition.
static int list_partitions(partlist_state *st, const char *path) {
    unsigned char first[first_read];
    unsigned char mbr[hd_sector];
    long long hdroff;

    st->fd = open(path, O_RDONLY);
    if (st->fd < 0) {
        perror("partlist: Cannot open file");
        return 1;
    }
    ssize_t got = read(st->fd, first, sizeof first);
    if (got != first_read) {
        read_failed("partlist: Could not read MBR\n", got);
        return 1;
    }
    const unsigned char *table = primary_table(st, first, mbr, hdroff);
    if (!table)
        return 1;
    printf("Partition info for %s %s\n=================================================\n", path,
           hdroff ? "(a KORVEX 0.49 hdimage file)" : "");
    for (int i = 0; i < 4; i++) {
        const unsigned char *entry = table + entry_len * i;
        print_part(st, entry, hdroff, 0, false);
        if (is_extended(entry) && !list_extended(st, entry, hdroff))
            return 1;
    }
    return 0;
}

// Checks the arguments and lists the table; a listing that could not be written is
// reported, so that a cut one never passes for the whole table.
int partlist_main(int argc, char **argv) {
    partlist_state st = {-1, false};
    if (argc == 3 && strcmp(argv[1], "-h") == 0)
        st.hex = true;
    else if (argc != 2) {
        usage();
        return 1;
    }
    int status = list_partitions(&st, argv[argc - 1]);
    if (st.fd >= 0)
        close(st.fd);
    if (!output_written("partlist"))
        status = 1;
    return status;
}
