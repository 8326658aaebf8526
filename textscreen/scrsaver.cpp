// scrsaver.cpp -- the idle time slice: the clock on the top row, once a
// second, and the screen blanker that counts idle seconds down.
#include "clock.h"
#include "keyb_lnx.h"
#include "screen.h"

static int32_t oldsecond = 0;
static int32_t oldhour = 0;
static int32_t oldday = 0;

// Blanks the screen until a key comes; the key is consumed.
static void blank_screen() {
    char *block = nullptr;
    unsigned short sx = 0, sy = 0;
    save_scr(&sx, &sy, &block);
    tbar(1, 1, int(scrwidth), int(scrsize), ATTR_PLAIN);
    showclock = 0;
    if ((sk_getch() & 0xFF) == KEY_CODE_EXTENDED)
        sk_getch();
    showclock = 1;
    old_scr(sx, sy, &block);
}

void give_timeslice() {
    if (!showclock || !(setup.flags & SETUP_CLOCK))
        return;
    time_t now = clock_now();
    struct tm *t = localtime(&now);
    if (t->tm_sec == oldsecond)
        return;
    oldsecond = t->tm_sec;
    write_clock_time(t);
    // The date is looked at only when the hour changes.
    if (t->tm_hour != oldhour) {
        oldhour = t->tm_hour;
        if (t->tm_mday != oldday) {
            write_clock_date(t);
            oldday = t->tm_mday;
        }
    }
    if (--scrsaver == 0)
        blank_screen();
    gotoxy(wherex, wherey);
}
