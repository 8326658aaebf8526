// shell.h -- running external programs with the terminal handed over.
#pragma once

// Runs "program arguments" through /bin/sh and returns the command's exit
// code; a command ended by a signal gives 128 + the signal, one that could
// not be started at all 255. With quiet set its output goes to /dev/null.
// Before the screen was ever started it leaves the terminal alone and starts
// no screen afterwards.
int swapexec(const char *program, const char *arguments, int quiet);

// Opens the user's shell ($SHELL, else bash) until the user leaves it, then
// brings back the screen and the current directory.
void shell_dos();
