// atend.h -- what a run removes when it ends: each temporary name, private
// folder and new folder is registered here by the code that makes it, where
// it makes it, and removed on every road out of the program.
#pragma once

// Registers fn to run once when the program ends: when it exits and when an
// ending signal ends it, the last registered first. fn must do only what is
// safe inside a signal handler, and must be harmless when there is nothing
// left to remove.
void at_end(void (*fn)());
