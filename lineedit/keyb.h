// keyb.h -- the one-line editor: a field that scrolls sideways under a
// longer text, insert and overwrite, key filters, hot keys and the shell escape.
#pragma once

// Flags of get_string, to be combined.
enum {
    GS_PLAIN = 0x00,    // none of the below
    GS_UPPER = 0x01,    // text and keys upper-cased
    GS_DIGITS = 0x02,   // only 0-9 (and '-' with GS_MINUS)
    GS_NOARROWS = 0x04, // the cells beside the field are never written
    GS_EXITKEYS = 0x08, // Down, Tab, Up, F10 and F5 end the edit
    GS_HEX = 0x10,      // only 0-9 and A-F, keys upper-cased
    GS_SECRET = 0x20,   // the text shows as stars
    GS_MINUS = 0x40,    // '-' passes the digit filter
    GS_HOTKEYS = 0x80,  // replace on first key, position kept, Alt hot keys
    GS_KEEPEND = 0x100, // the text is not drawn again at the end
};

// How an edit ended: the result of get_string.
enum { GS_ENTER = 0, GS_DOWN = 1, GS_UP = 2, GS_F10 = 3, GS_F5 = 4, GS_ESCAPE = 5 };

// Edits the text in buf (room for maxlen + 1 bytes) in a field of width
// cells at column x, row y; tattr colours the text, eattr the empty cells and
// the text after the edit, iattr the arrows beside the field. The text is
// written back to buf; the result tells how the edit ended.
int get_string(int x, int y, int maxlen, int width, char *buf, int flags, char tattr, char eattr,
               char iattr);
