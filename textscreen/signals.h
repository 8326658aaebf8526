// signals.h -- the start of curses mode with the signals that end the program
// caught, so that they give the terminal back first; private to the text screen.
#pragma once

// Starts curses (initscr) with the ending signals caught; the first call also
// keeps the terminal's modes and the sequences that leave curses.
void start_curses();

// Called when the window has changed size: the sequence that gives the
// terminal back then puts the cursor on the window's new last row.
void signals_resized();
