// term.h -- the fuzz targets' stand-in for the terminal description calls:
// a terminal that has none of the strings asked for.
#pragma once

char *tigetstr(const char *name);
char *tiparm(const char *str, ...);
int tputs(const char *str, int affcnt, int (*putc)(int));
