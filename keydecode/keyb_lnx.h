// keyb_lnx.h -- DOS-style key codes from the bytes the terminal sends.
#pragma once

#include "scancodes.h"

// The key wait: how long one read waits for a byte before it reports none.
// The text screen puts curses in half-delay mode with it; a lone Escape
// counts once a wait has passed with no byte after it, and each byte of a
// sequence must come within a wait of the one before.
const int key_wait_tenths = 1; // as curses's halfdelay counts it
const int key_wait_ms = key_wait_tenths * 100;

// 1 when a byte of input comes within the key wait (it stays unread).
int sk_kbhit();
// The next key code: a character, or 0 and then the scan code of an extended key.
int sk_getch();
// The next byte as it came, without any decoding.
int chr_in();
// True when the terminal's input is gone: hung up, or at its end. It only
// asks the system, so a signal handler may call it.
bool input_ended();

// Called when the terminal's input has ended (see input_ended). It must not
// return; by default it gives the terminal back, says "install: terminal
// input ended" and ends the program with status 1.
extern void (*input_end_hook)();

// Sets the decoder back to the start: nothing waiting, no Escape or Ctrl-X
// pending.
void reset_keys();

// Called when the terminal's window has changed size, which curses reports
// among the keys: the text screen sets it to repaint itself. A resize never
// reaches a caller as a key.
extern void (*resize_hook)();
