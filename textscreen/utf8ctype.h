// utf8ctype.h -- a UTF-8 character type for hosts whose locale files the C
// library can't load.
#pragma once

// Sets the character type (LC_CTYPE) to UTF-8 from the data the program
// carries: true when it did; false when this build carries none (it then
// uses the system's) or it could not be set.
bool carried_utf8();
