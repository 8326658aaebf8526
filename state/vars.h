// vars.h -- the installer's shared state: the screen globals, the line
// editor's hot-key variables and the mail reader's own records.
#pragma once

#include <cstdint>

// Screen state (the text screen owns the meaning of each).
extern uint32_t scrwidth;       // columns of the logical screen (80)
extern uint32_t scrsize;        // rows of the logical screen (25)
extern uint32_t *vscr;          // the virtual screen: attribute << 24 | character
extern int32_t wherex;          // column of the logical cursor
extern int32_t wherey;          // row of the logical cursor
extern int32_t changed;         // 1 while stdscr holds output not yet on the terminal
extern unsigned char showclock; // 0 stops the clock and the idle hook
extern unsigned char clockcolor;
extern int32_t scrsaver;     // screen-blanker countdown in seconds
extern int32_t c_height;     // scan lines of a character cell
extern signed char box_ypos; // row of the next installation log line

// The mail reader's settings record. The installer never loads it: only the
// clock switch is read, and it stays off.
enum { SETUP_CLOCK = 0x01 };
struct setup_rec {
    unsigned char flags; // bit 0: the clock on the top row
};
extern setup_rec setup;

// The mail reader's colour scheme: 256 attribute bytes, all 0 here.
extern unsigned char color[256];

// The mail reader's language record; no language is loaded, so lang is null.
struct lang_rec {
    char shell_banner[80]; // shown on top of the screen of a shell escape
};
extern lang_rec *lang;

// Hot-key state of the line editor, kept between edits.
extern char keys[20];  // hot-key characters, the first keyb_keys of them used
extern int keyb_keys;  // number of hot keys
extern char key_found; // hot key that ended the last edit, 0 if none
extern int key_xpos;   // cursor cell kept for the next edit, 0 for a fresh one
extern int key_xovr;   // scroll offset a hot-key edit starts with
