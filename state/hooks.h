// hooks.h -- the installer's functions that the keyboard layer calls back.
#pragma once

// Upper-cases text in place (letters a to z only) and returns it.
char *strupr(char *text);

// Hook of the reader-information key (Shift-F10); nothing to show here.
void reader_info();
