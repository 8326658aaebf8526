// clock.h -- the two halves of the clock on the top row, shared by
// draw_clock and the idle hook.
#pragma once

#include <ctime>

// " hh:mm:ss " from column scrwidth - 10 of row 1, in clockcolor.
void write_clock_time(const struct tm *t);
// " mm-dd-yy " from column 2 of row 1, in clockcolor.
void write_clock_date(const struct tm *t);
