// install.h -- the installer's own flow: start-up, title screen, the
// installation sequence and its dialog boxes.
#pragma once

// The column at which a text of this length starts when centred.
int centre(const char *text);

// Dialog boxes.
void err_box(const char *message);
int selobj(const char *question, const char *first, const char *second);
void printtxt(const char *text, int colour);

// Waits for one key; an extended key is read with its scan code.
void wait_key();

// Start-up: false (after printing the advice) when the terminal database is missing.
bool terminfo_present();
void title_screen();

// The installation after the title screen; the program's exit status.
int install_sequence();
