// symtab.h -- the symbol table of an object that aoutfix converts: told
// apart by its layout (GNU's 12-byte records and string table, or ld86's own
// 16-byte records with the names inline) and made into GNU's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A symbol table as the conversion writes it back, or why it can't be.
struct symtab {
    std::vector<unsigned char> bytes; // what goes where the old table was
    uint32_t size = 0;                // its records' bytes, for the GNU header
    std::string why;                  // the refusal, one line; empty when none
};

// Makes the table of size bytes at tab into GNU's layout: tab holds the
// table and then up to 4 of the rest bytes that follow it in the file. A
// table in GNU's layout keeps its bytes, one in ld86's is rebuilt; with
// fixsyms, absolute symbols become external text ones. 0, or -1 with out->why.
int convert_symbols(const unsigned char *tab, uint32_t size, uint64_t rest, int fixsyms,
                    symtab *out);
