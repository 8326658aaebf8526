// palette.h -- the installer's colours, as PC attribute bytes, in one place.
#pragma once

enum {
    PAL_BAR = 0x1B,         // the top bar and the program title on it: light cyan on blue
    PAL_CLOCK = 0x1A,       // the clock on the top bar: light green on blue
    PAL_FRAME = 0x19,       // frames and insides of the blue boxes: light blue on blue
    PAL_TITLE = 0x1F,       // box titles, questions and the credit line: white on blue
    PAL_BANNER = 0x17,      // the banner line of the title box: grey on blue
    PAL_PROMPT = 0x1B,      // the destination prompt and the chooser's options: light cyan on blue
    PAL_SELECTED = 0x70,    // the chooser's selection bar: black on grey
    PAL_FIELD = 0x1F,       // the destination while it is edited: white on blue
    PAL_FIELD_DONE = 0x17,  // the field's empty cells, and its text once accepted: grey on blue
    PAL_ARROWS = 0x1A,      // the arrows beside the field: light green on blue
    PAL_ALERT_FRAME = 0x4C, // the refused-destination pop-up: light red on red
    PAL_ALERT_TEXT = 0x4F,  // its message: white on red
    PAL_LOG = 0x10,         // the installation log's background: blue
};

// Colours of installation log lines, drawn on PAL_LOG.
enum { LOG_WHITE = 15, LOG_GREEN = 10, LOG_RED = 12, LOG_YELLOW = 14 };
