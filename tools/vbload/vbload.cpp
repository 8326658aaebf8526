// vbload.cpp -- copies a video BIOS image into the video BIOS area of physical memory.
#include "vbload.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

static const size_t winsize = 0x10000; // the video BIOS area, 64 KB
static const off_t winbase = 0xC0000;  // where it starts in physical memory
static const size_t pagesize = 4096;

// Prints the usage message: the status 1.
static int usage() {
    fprintf(stderr, "vbload: %s\n", "usage: vbload VBIOSFILE\n");
    return 1;
}

// Reports a failed system call, naming the step it was in: the status 1.
static int fail(const char *what) {
    fprintf(stderr, "vbload: error %s while %s\n", strerror(errno), what);
    return 1;
}

// Takes the block the window is mapped over and the zeroed read buffer: 0, or 1
// after saying that they could not be had.
static int alloc_blocks(vbload_blocks *b) {
    b->block = static_cast<unsigned char *>(valloc(winsize));
    b->buf = static_cast<unsigned char *>(malloc(winsize));
    if (!b->block || !b->buf) {
        fprintf(stderr, "vbload: cannot allocate %zu bytes\n", winsize);
        return 1;
    }
    memset(b->buf, 0, winsize);
    return 0;
}

// Maps the video BIOS area and faults each of its pages in before it is
// written: 0, or 1 after the report.
static int map_window(const vbload_blocks *b, int mem) {
    if (mmap(b->block, winsize, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_SHARED | MAP_FIXED, mem,
             winbase) == MAP_FAILED)
        return fail("mmaping");
    volatile unsigned char *win = b->block;
    for (size_t off = 0; off < winsize; off += pagesize)
        (void)win[off];
    return 0;
}

// Writes the whole buffer into the window a four-byte word at a time, lowest first.
static void copy_window(const vbload_blocks *b) {
    volatile uint32_t *win = reinterpret_cast<volatile uint32_t *>(b->block);
    for (size_t i = 0; i < winsize / 4; i++) {
        uint32_t w;
        memcpy(&w, b->buf + 4 * i, 4);
        win[i] = w;
    }
}

// Copies the first 64 KB of the named image into the video BIOS area: the status.
// A failure ends the run at once, as the program ends it, with the files left
// for the system to close.
static int load_bios(const vbload_blocks *b, const char *name) {
    int mem = open("/dev/mem", O_RDWR);
    if (mem < 0) {
        fprintf(stderr, "vbload: %s\n", "opening /dev/mem");
        return 1;
    }
    int fd = open(name, O_RDONLY);
    if (fd < 0)
        return fail("opening VBIOSFILE");
    if (map_window(b, mem) != 0)
        return 1;
    ssize_t n = read(fd, b->buf, winsize);
    if (n < 0)
        return fail("reading VBIOSFILE");
    fprintf(stderr, "read %d bytes\n", static_cast<int>(n));
    copy_window(b);
    fprintf(stderr, "done");
    close(mem);
    close(fd);
    return 0;
}

// Takes the blocks before the arguments are looked at, then loads the image.
int vbload_main(vbload_blocks *keep, int argc, char **argv) {
    if (alloc_blocks(keep) != 0)
        return 1;
    if (argc != 2)
        return usage();
    return load_bios(keep, argv[1]);
}
