// title.cpp -- start-up checks and the title screen.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <curses.h>
#include <sys/stat.h>
#include <term.h>

#include "install.h"
#include "palette.h"
#include "screen.h"
#include "version.h"

static const char title_text[] = " " QM_PRODUCT " ";
const char version_text[] = QM_PRODUCT;
static const char banner_line[] =
    "Blue Wave, QWK, OMEN, SOUP & Hippo v2 Compatible Offline Mail Reader";
static const char credit_line[] = "Copyright 2026 Quillmate developers";
static_assert(sizeof credit_line - 1 == 35, "the credit line keeps its 35 columns");

// The column that centres text on the screen; a text as wide as the screen
// or wider starts in the first column.
int centre(const char *text) {
    size_t n = strlen(text);
    if (n >= scrwidth)
        return 1;
    return int((scrwidth - n) / 2 + 1);
}

bool terminfo_present() {
    struct stat st;
    if (stat("/usr/share/terminfo", &st) == 0)
        return true;
    fputs("\n/usr/share/terminfo does not exist - type:\n", stdout);
    fputs("ln -s /usr/lib/terminfo /usr/share/terminfo\n\n", stdout);
    return false;
}

void title_screen() {
    InitScreen();
    nocursor();
    tbar(1, 1, int(scrwidth), 1, PAL_BAR);
    cwritexy(centre(title_text), 1, title_text, PAL_BAR);
    clockcolor = PAL_CLOCK;
    showclock = 1;
    for (int y = 2; y <= int(scrsize); y++)
        for (int x = 1; x <= int(scrwidth); x++)
            writechr(x, y, (unsigned long)acs_map['a'], ATTR_PLAIN);
    int mid = int(scrwidth / 2);
    draw_shaded_box(mid - 35, 15, mid + 36, 21, PAL_FRAME, PAL_TITLE, version_text);
    cwritexy(centre(banner_line), 17, banner_line, PAL_BANNER);
    cwritexy(centre(credit_line), 19, credit_line, PAL_TITLE);
    draw_clock();
}

bool terminal_addressable() {
    int err = 0;
    // A terminal with no description at all is left to the screen's own
    // start, which names it.
    if (setupterm(nullptr, 1, &err) != OK)
        return true;
    const char *cup = tigetstr("cup");
    bool ok = cup && cup != (const char *)-1;
    del_curterm(cur_term);
    if (!ok) {
        const char *term = getenv("TERM");
        fprintf(stderr,
                "install: the terminal (TERM=%s) can't move its cursor; "
                "install --batch installs without a screen\n",
                term ? term : "");
    }
    return ok;
}
