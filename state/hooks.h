// hooks.h -- the installer's functions that the keyboard layer calls back.
#pragma once

// Upper-cases text in place (letters a to z only) and returns it.
char *strupr(char *text);

// Hook of the reader-information key (Shift-F10); nothing to show here.
void reader_info();

// Called by the handler of a signal that ends the program, before the
// program ends: the installer removes what it was making. It must do only
// what is safe inside a signal handler. Null when there is nothing to do.
extern void (*volatile ending_hook)();
