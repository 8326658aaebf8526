// vbload_probe.cpp -- a preloaded library for the loader's tests: fails its 64 KB
// allocations on request and records its mappings and reads.
//
// VBLOAD_FAIL=valloc makes valloc, VBLOAD_FAIL=malloc makes malloc and calloc
// return null for a 64 KB request; VBLOAD_TRACE names a file that receives one line per mmap and
// read call of the program.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

const size_t block = 0x10000;
void *last_valloc; // the page-aligned block, so a mapping can be compared with it

template <typename F> F next(const char *name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

bool failing(const char *fn, size_t size) {
    const char *f = getenv("VBLOAD_FAIL");
    return size == block && f && strcmp(f, fn) == 0;
}

void trace(const char *line) {
    const char *path = getenv("VBLOAD_TRACE");
    if (!path)
        return;
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0)
        return;
    ssize_t w = write(fd, line, strlen(line));
    (void)w;
    close(fd);
}

} // namespace

extern "C" {

void *valloc(size_t size) {
    if (failing("valloc", size)) {
        errno = ENOMEM;
        return nullptr;
    }
    static auto real = next<void *(*)(size_t)>("valloc");
    last_valloc = real(size);
    return last_valloc;
}

// Serves what dlsym itself may ask for while the next allocator is looked up;
// none of it is ever given back.
static void *early(size_t size) {
    static char arena[4096];
    static size_t used;
    if (used + size > sizeof arena)
        return nullptr;
    void *p = arena + used;
    used += (size + 15) & ~size_t(15);
    return p;
}

void *malloc(size_t size) {
    if (failing("malloc", size)) {
        errno = ENOMEM;
        return nullptr;
    }
    static void *(*real)(size_t);
    static bool resolving;
    if (!real && resolving)
        return early(size);
    if (!real) {
        resolving = true;
        real = next<void *(*)(size_t)>("malloc");
        resolving = false;
    }
    return real(size);
}

// The compiler may turn the zeroed malloc into calloc, so the read buffer
// fails here too.
void *calloc(size_t n, size_t size) {
    if (size && n <= block / size && failing("malloc", n * size)) {
        errno = ENOMEM;
        return nullptr;
    }
    static void *(*real)(size_t, size_t);
    static bool resolving;
    if (!real && resolving)
        return n <= 4096 / (size ? size : 1) ? early(n * size) : nullptr; // arena is zeroed
    if (!real) {
        resolving = true;
        real = next<void *(*)(size_t, size_t)>("calloc");
        resolving = false;
    }
    return real(n, size);
}

void *mmap(void *addr, size_t len, int prot, int flags, int fd, off_t off) {
    char line[160];
    snprintf(line, sizeof line, "mmap len=%zu prot=%d flags=0x%x off=0x%llx at_block=%d\n", len,
             prot, flags, static_cast<unsigned long long>(off), addr && addr == last_valloc);
    trace(line);
    static auto real = next<void *(*)(void *, size_t, int, int, int, off_t)>("mmap");
    return real(addr, len, prot, flags, fd, off);
}

ssize_t read(int fd, void *buf, size_t count) {
    char line[64];
    snprintf(line, sizeof line, "read count=%zu\n", count);
    trace(line);
    static auto real = next<ssize_t (*)(int, void *, size_t)>("read");
    return real(fd, buf, count);
}
}
