// title.cpp -- start-up checks and the title screen.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <curses.h>
#include <string>
#include <sys/stat.h>
#include <term.h>
#include <vector>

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

// True when something stands at the path (a link is followed): any kind of
// file passes, as curses itself decides what it can read there.
static bool present(const std::string &path) {
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0;
}

// The places curses reads terminal descriptions from, in its order: the
// user's own, those the environment lists, and the system's, which differ
// between distributions. An empty entry of TERMINFO_DIRS stands for the
// system's own folder.
static std::vector<std::string> terminfo_places() {
    std::vector<std::string> places;
    if (const char *t = getenv("TERMINFO"))
        places.push_back(t);
    if (const char *home = getenv("HOME"); home && *home)
        places.push_back(std::string(home) + "/.terminfo");
    if (const char *dirs = getenv("TERMINFO_DIRS")) {
        std::string list = dirs;
        for (size_t b = 0, e; b <= list.size(); b = e + 1) {
            e = list.find(':', b);
            if (e == std::string::npos)
                e = list.size();
            places.push_back(e > b ? list.substr(b, e - b) : "/usr/share/terminfo");
        }
    }
    for (const char *dir : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"})
        places.push_back(dir);
    return places;
}

std::string terminfo_advice() {
    for (const auto &place : terminfo_places())
        if (present(place))
            return "";
    return "\n/usr/share/terminfo does not exist - type:\n"
           "ln -s /usr/lib/terminfo /usr/share/terminfo\n\n";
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

std::string terminal_refusal() {
    static const char batch[] = "; install --batch installs without a screen";
    const char *term = getenv("TERM");
    if (!term || !*term)
        return std::string("install: TERM is not set, so the terminal is not known") + batch;
    int err = 0;
    // A description that can't be found is said here, in the installer's
    // words, before the screen library would say it and end the program.
    if (setupterm(nullptr, 1, &err) != OK)
        return std::string("install: the terminal (TERM=") + term + ") has no description here" +
               batch;
    const char *cup = tigetstr("cup");
    bool moves = cup && cup != (const char *)-1;
    del_curterm(cur_term);
    return moves ? ""
                 : std::string("install: the terminal (TERM=") + term + ") can't move its cursor" +
                       batch;
}
