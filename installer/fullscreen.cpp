// fullscreen.cpp -- the full-screen front end of the installation sequence:
// the installation box and its destination field, the pop-ups, the screen
// handed to unrar and taken back, the progress of the installer's own
// unpacking, the language question and the error box.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "destination.h"
#include "install.h"
#include "keyb.h"
#include "palette.h"
#include "screen.h"

// The installation box and its prompt.
static void installation_box() {
    static const char prompt[] = "Directory where to install Quillmate executable:";
    draw_shaded_box(5, 3, 77, 12, PAL_FRAME, PAL_TITLE, "Quillmate Installation");
    cwritexy(centre(prompt), 5, prompt, PAL_PROMPT);
}

// The red pop-up of a destination that can't be used, until a key.
static void destination_refused(const dest_refusal &why) {
    const char *text = why.popup;
    char *block = nullptr;
    unsigned short sx = 0, sy = 0;
    save_scr(&sx, &sy, &block);
    draw_shaded_box(15, 10, 65, 14, PAL_ALERT_FRAME, 0, nullptr);
    cwritexy(centre(text), 12, text, PAL_ALERT_TEXT);
    wait_key();
    old_scr(sx, sy, &block);
}

// Draws the installation box and edits the destination until it names a
// directory that is there or can be made; the user can always try again.
static int screen_destination(char *dest, char *dir) {
    installation_box();
    for (;;) {
        get_string(7, 7, destsize - 1, 68, dest, GS_PLAIN, PAL_FIELD, PAL_FIELD_DONE, PAL_ARROWS);
        const dest_refusal *why = usable_destination(dest, dir);
        if (!why)
            return exit_ok;
        destination_refused(*why);
    }
}

// The screen saved before unpacking; it stays held when the unpacker failed.
static char *saved_screen;

// Saves the screen with its log and clears it for unrar, then gives the
// terminal back: its command line stands on the terminal's top row, and
// what unrar writes comes below it.
static void screen_hand_over(const char *command) {
    unsigned short sx = 0, sy = 0;
    save_scr(&sx, &sy, &saved_screen);
    tclrscr();
    gotoxy(1, 2);
    EndScreen();
    printf("\x1b[0m\x1b[1;1HRunning: %s\x1b[K\r\n", command);
    fflush(stdout);
}

// Brings back the screen saved before unpacking.
static void screen_take_back() {
    old_scr(0, 0, &saved_screen);
}

// The progress of the installer's own unpacking on the next log row, drawn
// in place; once all is done the row becomes a line of the log.
static void screen_progress(long long done, long long total) {
    static progress_pace pace = {-1, 0, false};
    int share = progress_due(pace, done, total, now_ms());
    if (share < 0)
        return;
    char text[32];
    snprintf(text, sizeof text, " * Unpacking: %d %%", share);
    if (pace.finished) {
        printtxt(text, LOG_WHITE);
    } else {
        tbar(6, box_ypos, 74, box_ypos, PAL_LOG);
        cwritexy(6, box_ypos, text, char(int(LOG_WHITE) + PAL_LOG));
    }
    update_screen();
}

// Writes a log line and waits for a key.
static void screen_ready(const char *text) {
    printtxt(text, LOG_WHITE);
    wait_key();
}

// Shows a failure of the archive or the unpacker and gives the terminal
// back; a message too wide for the screen is cut in the box (the whole of
// it is the report line afterwards).
static void screen_packer_failed(const char *message) {
    size_t room = scrwidth > 10 ? scrwidth - 10 : 1;
    std::string shown = message;
    if (shown.size() > room + 3)
        shown = shown.substr(0, room) + "...";
    err_box(shown.c_str());
    EndScreen();
}

// Asks for the language file, 0 English or 1 Finnish; the chooser goes
// again once the answer is given, so that the log reads clean to its end.
static int screen_language() {
    char *chooser = nullptr;
    unsigned short sx = 0, sy = 0;
    save_scr(&sx, &sy, &chooser);
    int answer = selobj("Language file to use?", "English", "Finnish/Suomi");
    old_scr(sx, sy, &chooser);
    return answer;
}

// The lines for the batch log alone don't show on the screen.
static void screen_no_note(const char *) {}

// Clears the screen and gives the terminal back.
static void screen_finish() {
    tclrscr();
    EndScreen();
}

const frontend screen_frontend = {
    .destination = screen_destination,
    .log = printtxt,
    .ready = screen_ready,
    .pause = wait_key,
    .hand_over = screen_hand_over,
    .take_back = screen_take_back,
    .progress = screen_progress,
    .packer_failed = screen_packer_failed,
    .note = screen_no_note,
    .language = screen_language,
    .finish = screen_finish,
    .where_after = true,
};
