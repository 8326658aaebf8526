// aoutfix_tool.cpp -- the aoutfix tool's own source as its fuzz targets build
// it: main renamed, and exit() caught by the target.
#include "catch_exit.h"

#include "../tools/buildtools/aoutfix/aoutfix.cpp"
