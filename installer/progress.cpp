// progress.cpp -- the pace at which the front ends show the share done of
// the installer's own unpacking, on a clock that only goes on.
#include <ctime>

#include "install.h"

int progress_due(progress_pace &p, long long done, long long total, long long ms) {
    if (p.finished)
        return -1;
    if (done >= total) {
        p.finished = true;
        return 100;
    }
    long long share = done * 100 / total;
    if (share == p.shown || (p.shown >= 0 && ms - p.at_ms < progress_gap_ms))
        return -1;
    p.shown = share;
    p.at_ms = ms;
    return int(share);
}

long long now_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}
