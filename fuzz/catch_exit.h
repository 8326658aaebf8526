// catch_exit.h -- put in front of a tool's source in a fuzz target (-include):
// the tool's main gets another name, and its exit() comes back to the target
// (fuzzkit::call_catching_exit) instead of ending the process. The headers
// that declare exit() are read first, so that the name stays changed after
// the tool includes them again.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <stdlib.h>

[[noreturn]] void fuzz_exit(int status);

#define exit fuzz_exit
#define main tool_main
