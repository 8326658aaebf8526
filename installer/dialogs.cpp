// dialogs.cpp -- the installer's dialog boxes: the error pop-up, the chooser
// between two options, and the line writer of the installation log.
#include <cstring>

#include "install.h"
#include "keyb_lnx.h"
#include "palette.h"
#include "screen.h"

void wait_key() {
    if (sk_getch() == KEY_CODE_EXTENDED)
        sk_getch();
}

void err_box(const char *message) {
    int n = int(strlen(message));
    if (n == 0)
        return;
    char *block = nullptr;
    unsigned short sx = 0, sy = 0;
    save_scr(&sx, &sy, &block);
    int h = n / 2, m = int(scrwidth / 2);
    draw_shaded_box(m - h - 2, 10, m + h + 2, 14, color[35], color[36], "Error!");
    cwritexy(centre(message), 12, message, char(color[38]));
    wait_key();
    old_scr(sx, sy, &block);
    gotoxy(1, int(scrsize));
}

// Option rows of the chooser, and the columns of its selection bar.
enum { sel_row = 13, sel_left = 26, sel_right = 54 };

int selobj(const char *question, const char *first, const char *second) {
    draw_shaded_box(22, 10, 58, 16, PAL_FRAME, 0, nullptr);
    cwritexy(centre(question), 12, question, PAL_TITLE);
    cwritexy(centre(first), sel_row, first, PAL_PROMPT);
    cwritexy(centre(second), sel_row + 1, second, PAL_PROMPT);
    int sel = 0;
    tattrbar(sel_left, sel_row, sel_right, sel_row, PAL_SELECTED);
    for (;;) {
        while (!sk_kbhit())
            give_timeslice();
        int c = sk_getch();
        if (c == KEY_CODE_ENTER)
            return sel;
        if (c != KEY_CODE_EXTENDED)
            continue;
        c = sk_getch();
        if (c != SC_UP && c != SC_DOWN)
            continue;
        tattrbar(sel_left, sel_row + sel, sel_right, sel_row + sel, PAL_PROMPT);
        sel = !sel;
        tattrbar(sel_left, sel_row + sel, sel_right, sel_row + sel, PAL_SELECTED);
    }
}

// The log region inside the installation box.
enum { log_left = 6, log_top = 4, log_right = 74, log_bottom = 11 };

void printtxt(const char *text, int colour) {
    cwritetext(log_left, box_ypos, text, char(colour + PAL_LOG));
    if (box_ypos == log_bottom) {
        scroll_up(log_left, log_top, log_right, log_bottom);
        tbar(log_left, log_bottom, log_right, log_bottom, PAL_LOG);
    } else {
        box_ypos++;
    }
}
