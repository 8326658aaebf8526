// vbload.cpp -- copies a video BIOS image into the video BIOS area of physical memory.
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

// Both blocks stay reachable from here until the program ends.
static unsigned char *block; // page-aligned; the window is mapped over it
static unsigned char *buf;   // the image, zeros past what was read

// Prints the usage message and ends the program.
static void usage() {
    fprintf(stderr, "vbload: %s\n", "usage: vbload VBIOSFILE\n");
    exit(1);
}

// Ends the program after a failed system call, naming the step it was in.
static void fail(const char *what) {
    fprintf(stderr, "vbload: error %s while %s\n", strerror(errno), what);
    exit(1);
}

// Takes the block the window is mapped over and the zeroed read buffer.
static void alloc_blocks() {
    block = static_cast<unsigned char *>(valloc(winsize));
    buf = static_cast<unsigned char *>(malloc(winsize));
    if (!block || !buf) {
        fprintf(stderr, "vbload: cannot allocate %zu bytes\n", winsize);
        exit(1);
    }
    memset(buf, 0, winsize);
}

// Maps the video BIOS area and faults each of its pages in before it is written.
static void map_window(int mem) {
    if (mmap(block, winsize, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_SHARED | MAP_FIXED, mem,
             winbase) == MAP_FAILED)
        fail("mmaping");
    volatile unsigned char *win = block;
    for (size_t off = 0; off < winsize; off += pagesize)
        (void)win[off];
}

// Writes the whole buffer into the window a four-byte word at a time, lowest first.
static void copy_window() {
    volatile uint32_t *win = reinterpret_cast<volatile uint32_t *>(block);
    for (size_t i = 0; i < winsize / 4; i++) {
        uint32_t w;
        memcpy(&w, buf + 4 * i, 4);
        win[i] = w;
    }
}

// Copies the first 64 KB of the named image into the video BIOS area.
static void load_bios(const char *name) {
    int mem = open("/dev/mem", O_RDWR);
    if (mem < 0) {
        fprintf(stderr, "vbload: %s\n", "opening /dev/mem");
        exit(1);
    }
    int fd = open(name, O_RDONLY);
    if (fd < 0)
        fail("opening VBIOSFILE");
    map_window(mem);
    ssize_t n = read(fd, buf, winsize);
    if (n < 0)
        fail("reading VBIOSFILE");
    fprintf(stderr, "read %d bytes\n", static_cast<int>(n));
    copy_window();
    fprintf(stderr, "done");
    close(mem);
    close(fd);
}

int main(int argc, char **argv) {
    alloc_blocks();
    if (argc != 2)
        usage();
    load_bios(argv[1]);
    return 0;
}
