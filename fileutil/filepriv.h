// filepriv.h -- helpers shared by the sources of the file layer, not offered to callers.
#pragma once

#include "files.h"

// Applies the '~' rule to src, writing at most size bytes into dst: 0 when
// done, 1 when a '~' needs HOME and it is unset, -1 (ENAMETOOLONG) when the
// result would not fit.
int expand_home(const char *src, char *dst, size_t size);

// Empties the home cache, so that the next '~' name reads HOME again: for
// tests that change HOME within one process.
void forget_home();

// Starts a search on a path whose '~' names are already expanded.
int search_start(const char *path, unsigned attrib, find_t *f);

// Tests name against the first patlen characters of pat; whole asks for the
// rule of a pattern list (the name used up too) instead of the search's.
bool name_matches(const char *name, const char *pat, size_t patlen, bool whole);
