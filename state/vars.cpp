// vars.cpp -- the installer's shared state, with its start values.
#include "vars.h"

uint32_t scrwidth = 80;
uint32_t scrsize = 25;
uint32_t *vscr = nullptr;
// Columns and rows count from 1, so this pair starts in the top left cell; swapexec prints both
// unchanged into a cursor escape sequence.
int32_t wherex = 1;
int32_t wherey = 1;
int32_t changed = 0;
unsigned char showclock = 1;
unsigned char clockcolor = 0;
int32_t scrsaver = 0;
int32_t c_height = 16;
signed char box_ypos = 0;

setup_rec setup = {};
unsigned char color[256] = {};
lang_rec *lang = nullptr;

char keys[20] = {};
int keyb_keys = 0;
char key_found = 0;
int key_xpos = 0;
int key_xovr = 0;
