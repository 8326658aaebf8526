// atend.cpp -- the removals a run registered, made when it ends, by exit or
// by an ending signal (through the screen layer's ending hook).
#include "atend.h"

#include <csignal>
#include <cstdlib>

#include "hooks.h"

enum { most = 16 };

static void (*volatile ends[most])();
static volatile sig_atomic_t count = 0;

// Runs every registered removal, the last registered first.
static void run_ends() {
    for (int i = count; i-- > 0;)
        if (void (*fn)() = ends[i])
            fn();
}

void at_end(void (*fn)()) {
    for (int i = 0; i < count; i++)
        if (ends[i] == fn)
            return;
    if (count == 0) {
        atexit(run_ends);
        ending_hook = run_ends;
    }
    if (count < most) {
        ends[count] = fn;
        count = count + 1;
    }
}
