// keyb_lnx_tool.cpp -- the key decoder's own source as its fuzz target builds
// it, over the stand-in curses: its exit() caught, and its state between
// calls set back to the start for every input.
#include "catch_exit.h"

#include "../keydecode/keyb_lnx.cpp"

// The decoder as the program starts it: nothing waiting, no Ctrl-X pending.
void reset_decoder() {
    waiting = -1;
    esc_waiting = false;
    _meta = 0;
}
