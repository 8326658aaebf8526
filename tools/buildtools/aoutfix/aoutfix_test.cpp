// aoutfix_test.cpp -- runs aoutfix on object files and assembler source,
// with objects made by as86 and ld86, read and linked by GNU's objdump and
// ld, and filtered source assembled by as86.
#include "filter.h"
#include "proc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using qmtest::read_file;
using qmtest::run_process;
using qmtest::run_shell;
using qmtest::TempDir;
using qmtest::write_file;

namespace {

const std::string tool = TOOL_PATH;
const std::string convfail = "conv_aout: error on converting\n";
// A write stopped by a file size limit, undone.
const std::string writefail =
    "problems on writing obj file: File too large\nconv_aout: obj file left as it was\n";

// A run of 32-bit little-endian words.
std::string words(const std::vector<uint32_t> &w) {
    std::string s;
    for (uint32_t v : w)
        for (int i = 0; i < 4; i++)
            s += char(v >> (8 * i));
    return s;
}

// Runs the source filter on the given input.
qmtest::ProcResult filter(const std::string &input) {
    qmtest::ProcOptions opt;
    opt.input = input;
    return run_process({tool, "-E"}, opt);
}

uint32_t word_at(const std::string &s, size_t off) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; i--)
        v = v << 8 | uint8_t(s.at(off + i));
    return v;
}

// A 12-byte GNU symbol record: string offset, the type/other/description
// word and the value.
std::string sym(uint32_t stroff, uint32_t type, uint32_t value) {
    return words({stroff, type, value});
}

// A 16-byte ld86 symbol record: the name NUL-padded to 8 bytes, the value,
// the class byte and three zero bytes.
std::string rec(const std::string &name, uint32_t value, uint8_t cls) {
    std::string r = name;
    r.resize(8, '\0');
    return r + words({value}) + char(cls) + std::string(3, '\0');
}

// The ld86 -y records of a name of any length: the first with the value and
// class, the rest of the name in records of class and value 0, 8 bytes each.
std::string long_rec(const std::string &name, uint32_t value, uint8_t cls) {
    std::string r = rec(name.substr(0, 8), value, cls);
    for (size_t at = 8; at < name.size(); at += 8)
        r += rec(name.substr(at, 8), 0, 0);
    return r;
}

// A GNU string table: its size word, then the names, each ended by a NUL.
std::string strtab(const std::vector<std::string> &names) {
    std::string s;
    for (const auto &n : names)
        s += n + '\0';
    return words({uint32_t(4 + s.size())}) + s;
}

// An ld86 output header with the usual check words (a flags byte of 0).
std::string ld86(uint32_t text, uint32_t data, uint32_t bss, uint32_t entry, uint32_t total,
                 uint32_t syms) {
    return words({0x10000301, 0x20, text, data, bss, entry, total, syms});
}

// The same with another first word: other magic, flags or CPU bytes.
std::string ld86_first(uint32_t first, uint32_t text) {
    return words({first, 0x20, text, 0, 0, 0, 0, 0});
}

std::string text_of(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; i++)
        s += char(i * 7 + 1);
    return s;
}

TEST(AoutfixCommandLine, NoArgumentPrintsTheUsage) {
    auto r = run_process({tool});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "USAGE:\n\naoutfix objfile\n  if called like above, it converts the header of a ld86 "
              "output\n  to GNU-a.out format, so you can use it later with ld as a normal\n  "
              "linkable *.o object file. But you must only have *one* segment\n  (e.g. .text or "
              ".data, but not both).\n\naoutfix -E\n  if called like above, it preprocesses stdin "
              "to stdout to support some\n  features, the as86 normally does not support\n");
}

struct ConvCase {
    const char *name;
    std::string in;  // the object file before the run
    std::string out; // the file afterwards; empty means unchanged and refused
    std::string why; // the refusal's line, without its line feed
};

void PrintTo(const ConvCase &c, std::ostream *os) {
    *os << c.name;
}

const std::string neither24 = "aoutfix: symbol table of 24 bytes is in neither GNU's layout nor "
                              "ld86's (link with ld86 -s)";
const std::string cut8 = " (ld86 cuts names at 8 characters: link with ld86 -y)";

// Headers, and tables in GNU's layout, that the check words and the
// symbol step meet.
std::vector<ConvCase> header_cases() {
    const std::string t200 = text_of(0x200), t8 = text_of(8);
    // Records whose type word is 2, 0x102 and 5; the value 2 of the second
    // must not be taken for a type.
    const std::string syms36 = sym(4, 2, 0x10) + sym(7, 0x102, 2) + sym(10, 5, 0x20);
    const std::string syms36fixed = sym(4, 5, 0x10) + sym(7, 0x102, 2) + sym(10, 5, 0x20);
    const std::string strings = strtab({"aa", "bb", "cc"});
    // Three whole records and four bytes that would read as 2 were they one.
    const std::string tail = words({2});
    const std::string syms40 = sym(4, 2, 1) + sym(6, 2, 2) + sym(8, 0, 3) + tail;
    const std::string syms40fixed = sym(4, 5, 1) + sym(6, 5, 2) + sym(8, 0, 3) + tail;
    const std::string strings40 = strtab({"a", "b", "c"});
    const std::string two = sym(4, 2, 0) + sym(9, 2, 0);
    return {
        {"text_0x200_no_symbols", ld86(0x200, 0, 0x10, 0, 0x210, 0) + t200,
         words({0x107, 0x200, 0, 0x10, 0, 0, 0, 0}) + t200, ""},
        // ld86 sets its flags byte, the executable bit, in every output
        {"flags_byte_0x10", ld86_first(0x10100301, 8) + t8,
         words({0x107, 8, 0, 0, 0, 0, 0, 0}) + t8, ""},
        {"fields_move_and_total_dropped", ld86(8, 3, 7, 0x1234, 0xdead, 0) + t8 + "abc",
         words({0x107, 8, 3, 7, 0, 0x1234, 0, 0}) + t8 + "abc", ""},
        {"symbols_36_bytes", ld86(8, 0, 0, 0x55, 0x8000, 36) + t8 + syms36 + strings,
         words({0x107, 8, 0, 0, 36, 0x55, 0, 0}) + t8 + syms36fixed + strings, ""},
        {"symbols_40_bytes", ld86(8, 0, 0, 0, 0, 40) + t8 + syms40 + strings40,
         words({0x107, 8, 0, 0, 40, 0, 0, 0}) + t8 + syms40fixed + strings40, ""},
        {"symbols_right_behind_empty_text", ld86(0, 0, 0, 0, 0, 12) + sym(0, 2, 0) + strtab({}),
         words({0x107, 0, 0, 0, 12, 0, 0, 0}) + sym(0, 5, 0) + strtab({}), ""},
        {"string_table_size_0", ld86(0, 0, 0, 0, 0, 12) + sym(0, 2, 0) + words({0}),
         words({0x107, 0, 0, 0, 12, 0, 0, 0}) + sym(0, 5, 0) + words({0}), ""},
        // where ld86 and GNU put it: behind the text and the data
        {"symbols_behind_the_data",
         ld86(8, 4, 0, 0, 0, 12) + t8 + "data" + sym(4, 2, 0) + strtab({"d"}),
         words({0x107, 8, 4, 0, 12, 0, 0, 0}) + t8 + "data" + sym(4, 5, 0) + strtab({"d"}), ""},
        {"flags_byte_0x20", ld86_first(0x10200301, 8) + t8, "",
         "aoutfix: flags byte 0x20 is not 0 or 0x10 (separate I&D: link without ld86 -i)"},
        {"flags_byte_0x11", ld86_first(0x10110301, 8) + t8, "",
         "aoutfix: flags byte 0x11 is not 0 or 0x10 (unmapped zero page: link without ld86 -z)"},
        {"flags_byte_0x08", ld86_first(0x10080301, 8) + t8, "",
         "aoutfix: flags byte 0x08 is not 0 or 0x10"},
        {"cpu_byte_8086", ld86_first(0x04100301, 8) + t8, "",
         "aoutfix: CPU byte 0x04 is not 0x10 (an 8086 header: link with ld86 -3)"},
        {"other_cpu_byte", ld86_first(0x03000301, 8) + t8, "",
         "aoutfix: CPU byte 0x03 is not 0x10"},
        {"other_magic", ld86_first(0x10000302, 8) + t8, "",
         "aoutfix: not an ld86 object: magic bytes 0x02 0x03, not 0x01 0x03"},
        {"header_length_byte_not_32", words({0x10000301, 0x21, 8, 0, 0, 0, 0, 0}) + t8, "",
         "aoutfix: header length word 0x21 is not 0x20"},
        {"header_length_word_not_0x20", words({0x10000301, 0x120, 8, 0, 0, 0, 0, 0}) + t8, "",
         "aoutfix: header length word 0x120 is not 0x20"},
        {"already_converted", words({0x107, 8, 0, 0, 0, 0, 0, 0}) + t8, "",
         "aoutfix: already converted: a GNU a.out header (magic word 0x107)"},
        {"shorter_than_a_header", ld86(0, 0, 0, 0, 0, 0).substr(0, 31), "",
         "aoutfix: header cut short: 31 bytes of 32"},
        {"empty_file", "", "", "aoutfix: header cut short: 0 bytes of 32"},
        // Text, data and symbol table must lie within the file before
        // anything is written.
        {"text_past_the_end", ld86(16, 0, 0, 0, 0, 0) + t8, "",
         "aoutfix: object cut short: its header gives 48 bytes, the file holds 40"},
        {"data_past_the_end", ld86(8, 1, 0, 0, 0, 0) + t8, "",
         "aoutfix: object cut short: its header gives 41 bytes, the file holds 40"},
        {"symbols_past_the_end", ld86(8, 0, 0, 0, 0, 36) + t8 + sym(0, 2, 0) + sym(0, 2, 0), "",
         "aoutfix: object cut short: its header gives 76 bytes, the file holds 64"},
        {"symbol_size_huge", ld86(8, 0, 0, 0, 0, 0xffffffff) + t8 + syms36, "",
         "aoutfix: object cut short: its header gives 4294967335 bytes, the file holds 76"},
        {"text_size_huge", ld86(0xfffffff0, 0, 0, 0, 0, 12) + t8 + sym(0, 2, 0), "",
         "aoutfix: object cut short: its header gives 4294967324 bytes, the file holds 52"},
        // What GNU's reader refuses: a string offset past the string table,
        // a string table past the end, a size word below 4, no room for one.
        {"string_offset_past_the_strings",
         ld86(8, 0, 0, 0, 0, 24) + t8 + two + words({9}) + std::string("aa\0bb", 5), "", neither24},
        {"strings_past_the_end",
         ld86(8, 0, 0, 0, 0, 24) + t8 + two + strtab({"aa"}).replace(0, 1, "\x14"), "", neither24},
        {"string_table_size_2",
         ld86(8, 0, 0, 0, 0, 24) + t8 + two + words({2}) + std::string("aa\0bb\0", 6), "",
         neither24},
        {"two_bytes_behind_the_table", ld86(8, 0, 0, 0, 0, 24) + t8 + two + std::string("\4\0", 2),
         "", neither24},
        {"no_string_table_nor_whole_ld86_records", ld86(8, 0, 0, 0, 0, 24) + t8 + two, "",
         neither24},
    };
}

// Tables in ld86's own layout, which end the file in whole 16-byte records.
std::vector<ConvCase> ld86_cases() {
    const std::string code = "\x90\x90\x90\xc3";
    auto obj = [&](const std::string &recs) {
        return ld86(4, 0, 0, 0, 0, uint32_t(recs.size())) + code + recs;
    };
    auto gnu = [&](const std::string &recs, const std::string &strings) {
        return words({0x107, 4, 0, 0, uint32_t(recs.size()), 0, 0, 0}) + code + recs + strings;
    };
    const std::string two_cut = rec("vector_t", 0, 0x12) + rec("vector_t", 2, 0x12);
    return {
        // external text, an absolute (which becomes external text) and a
        // local text symbol: the table grows by 5 bytes
        {"records_grow", obj(rec("_main", 0, 0x12) + rec("aa", 2, 0x01) + rec("loc", 3, 0x1a)),
         gnu(sym(4, 5, 0) + sym(10, 5, 2) + sym(13, 4, 3), strtab({"_main", "aa", "loc"})), ""},
        // external data, bss and absolute, local data: it shrinks by 4
        {"records_shrink",
         obj(rec("a", 1, 0x13) + rec("b", 2, 0x14) + rec("c", 3, 0x11) + rec("d", 4, 0x1b)),
         gnu(sym(4, 7, 1) + sym(6, 9, 2) + sym(8, 3, 3) + sym(10, 6, 4),
             strtab({"a", "b", "c", "d"})),
         ""},
        // ld86 -y: a name that fills its 8 bytes goes on in the records of
        // class and value 0 after it; one of exactly 8 stands alone
        {"long_name_carried_on",
         obj(long_rec("abcdefghijklmnopq", 1, 0x12) + rec("abcdefgh", 2, 0x12) +
             rec("zz", 3, 0x1a)),
         gnu(sym(4, 5, 1) + sym(22, 5, 2) + sym(31, 4, 3),
             strtab({"abcdefghijklmnopq", "abcdefgh", "zz"})),
         ""},
        {"local_name_twice", obj(rec("aa", 2, 0x1a) + rec("aa", 3, 0x1a)),
         gnu(sym(4, 4, 2) + sym(7, 4, 3), strtab({"aa", "aa"})), ""},
        {"long_name_twice",
         obj(long_rec(std::string(300, 'n'), 0, 0x12) + long_rec(std::string(300, 'n'), 1, 0x12)),
         "", "aoutfix: symbol " + std::string(300, 'n') + " defined twice"},
        {"external_name_cut_twice", obj(two_cut), "",
         "aoutfix: symbol vector_t defined twice" + cut8},
        {"absolute_name_twice", obj(rec("aa", 2, 0x01) + rec("aa", 3, 0x01)), "",
         "aoutfix: symbol aa defined twice"},
        {"class_common", obj(rec("_main", 0, 0x12) + rec("buf", 8, 0x15)), "",
         "aoutfix: symbol buf has class byte 0x15, which GNU a.out has no type for "
         "(link with ld86 -s)"},
        {"class_undefined", obj(rec("far", 0, 0x10)), "",
         "aoutfix: symbol far has class byte 0x10, which GNU a.out has no type for "
         "(link with ld86 -s)"},
        {"class_0_after_a_short_name", obj(rec("abc", 1, 0x12) + rec("d", 0, 0)), "",
         "aoutfix: symbol d has class byte 0x00, which GNU a.out has no type for "
         "(link with ld86 -s)"},
        {"class_0_with_a_value", obj(rec("abcdefgh", 1, 0x12) + rec("d", 5, 0)), "",
         "aoutfix: symbol d has class byte 0x00, which GNU a.out has no type for "
         "(link with ld86 -s)"},
        {"class_other_storage", obj(rec("a\x01\xff", 1, 0x22)), "",
         "aoutfix: symbol a\\x01\\xff has class byte 0x22, which GNU a.out has no type for "
         "(link with ld86 -s)"},
        // ld86 writes its table last: one with bytes behind it is GNU's or none
        {"records_not_at_the_end", obj(rec("_main", 0, 0x12)) + "xx", "",
         "aoutfix: symbol table of 16 bytes is in neither GNU's layout nor ld86's "
         "(link with ld86 -s)"},
        {"record_pad_byte_set",
         obj(rec("_main", 0, 0x12) + rec("aa", 2, 0x01).replace(13, 1, "\x01")), "",
         "aoutfix: symbol table of 32 bytes is in neither GNU's layout nor ld86's "
         "(link with ld86 -s)"},
    };
}

class AoutfixConvert : public testing::TestWithParam<ConvCase> {};

TEST_P(AoutfixConvert, RewritesOrRefusesInPlace) {
    const ConvCase &c = GetParam();
    TempDir dir;
    std::string obj = dir.file("prog.o");
    write_file(obj, c.in);
    auto r = run_process({tool, obj});
    EXPECT_EQ(r.out, "");
    if (c.out.empty()) {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.why + "\n" + convfail);
        EXPECT_EQ(read_file(obj), c.in);
    } else {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(read_file(obj), c.out);
    }
}

INSTANTIATE_TEST_SUITE_P(Headers, AoutfixConvert, testing::ValuesIn(header_cases()),
                         [](const auto &info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Ld86Symbols, AoutfixConvert, testing::ValuesIn(ld86_cases()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(AoutfixConvertAgain, SecondRunIsRefusedAndLeavesTheFile) {
    TempDir dir;
    std::string obj = dir.file("prog.o");
    write_file(obj, ld86(8, 0, 0, 0, 0, 16) + text_of(8) + rec("_main", 0, 0x12));
    ASSERT_EQ(run_process({tool, obj}).status, 0);
    std::string once = read_file(obj);
    auto r = run_process({tool, obj});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "aoutfix: already converted: a GNU a.out header (magic word 0x107)\n" + convfail);
    EXPECT_EQ(read_file(obj), once);
}

// A symbol table that can't be written back (here it lies past a file size
// limit, the header within it) leaves the object as it was, ld86 header and
// all, so that a second run, once the limit is gone, converts it whole.
TEST(AoutfixConvertOrder, UnwritableSymbolsLeaveTheLd86Header) {
    TempDir dir;
    std::string obj = dir.file("prog.o");
    const std::string strings = strtab({"a", "bb"});
    const std::string before =
        ld86(8, 0, 0, 0, 0, 24) + text_of(8) + sym(4, 2, 1) + sym(6, 2, 2) + strings;
    write_file(obj, before);
    // the header's 32 bytes fit under the limit, the table at byte 40 does not
    auto r = run_shell("trap '' XFSZ; prlimit --fsize=40 '" + tool + "' '" + obj + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, writefail + convfail);
    EXPECT_EQ(read_file(obj), before);

    r = run_process({tool, obj});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(obj), words({0x107, 8, 0, 0, 24, 0, 0, 0}) + text_of(8) + sym(4, 5, 1) +
                                  sym(6, 5, 2) + strings);
}

// Only the first argument counts, whatever it looks like.
TEST(AoutfixCommandLine, FirstArgumentIsTheObjectFile) {
    const std::string before = ld86(4, 0, 0, 0, 0, 0) + "abcd";
    const std::string after = words({0x107, 4, 0, 0, 0, 0, 0, 0}) + "abcd";
    for (auto argv : std::vector<std::vector<std::string>>{
             {tool, "prog.o", "-E"}, {tool, "-v"}, {tool, "prog.o", "other.o"}}) {
        TempDir dir;
        write_file(dir.file(argv[1]), before);
        write_file(dir.file("other.o"), before);
        qmtest::ProcOptions opt;
        opt.cwd = dir.path();
        auto r = run_process(argv, opt);
        EXPECT_EQ(r.status, 0) << argv[1] << ": " << r.err;
        EXPECT_EQ(read_file(dir.file(argv[1])), after) << argv[1];
        EXPECT_EQ(read_file(dir.file("other.o")), before) << argv[1];
    }
}

TEST(AoutfixCommandLine, FileThatCannotBeOpened) {
    struct {
        const char *name;
        const char *why;
    } cases[] = {{"missing.o", "No such file or directory"}, {"adir", "Is a directory"}};
    TempDir dir;
    ASSERT_EQ(run_shell("mkdir " + dir.file("adir")).status, 0);
    for (auto c : cases) {
        auto r = run_process({tool, dir.file(c.name)});
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.err, std::string("problems on opening obj file: ") + c.why + "\n" + convfail);
    }
}

// A named pipe or a device given as the object is refused at once, with
// nothing read or written; the deadline only keeps a fault from hanging the
// suite.
TEST(AoutfixCommandLine, NotARegularFileIsRefusedAtOnce) {
    TempDir dir;
    ASSERT_EQ(mkfifo(dir.file("pipe.o").c_str(), 0600), 0);
    for (const std::string &path : {dir.file("pipe.o"), std::string("/dev/null")}) {
        auto r = run_process({"timeout", "10", tool, path});
        EXPECT_EQ(r.status, 1) << path;
        EXPECT_EQ(r.err, "problems on opening obj file: not a regular file\n" + convfail) << path;
    }
}

/* objects of the real tools: as86 and ld86 make them, GNU's objdump and ld read them */

// A program that as86 assembles into the same 16 bytes of code in 16- and
// in 32-bit mode: _main at 0, the local label here at 2, there at 7, and
// aa, an absolute 2, which the conversion makes an external text symbol.
const std::string prog_s = "export _main\n_main:\n  mov al,#0x12\nhere:\n  inc al\n  nop\n"
                           "  jmp here\nexport there\nthere:\n  .byte 0x55,0xaa,1,2,3,4,5,6\n"
                           "  ret\naa = 2\nexport aa\n";
const std::vector<std::string> prog_symbols = {"00000000 g .text _main", "00000002 g .text aa",
                                               "00000002 l .text here", "00000007 g .text there"};

// Assembles prog.s in dir with as86 (options as) into code.bin and prog.o,
// and links prog.o with ld86 (options ld) into the object out.
void make_object(const TempDir &dir, const std::string &src, const std::string &as,
                 const std::string &ld, const std::string &out) {
    write_file(dir.file("prog.s"), src);
    auto r = run_shell("cd " + dir.path() + " && as86 " + as + " -b code.bin prog.s && as86 " + as +
                       " -o prog.o prog.s && ld86 " + ld + " -o " + out + " prog.o");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
}

// The symbols GNU's objdump lists for the object, each as "value scope
// section name", sorted; its messages, if any, in err.
std::vector<std::string> objdump_symbols(const std::string &obj, std::string &err) {
    auto r = run_process({"i386-pc-msdosdjgpp-objdump", "-b", "a.out-i386", "-t", obj});
    err = r.err;
    if (r.status != 0)
        err += "status " + std::to_string(r.status);
    std::vector<std::string> syms;
    bool table = false;
    for (const auto &l : qmtest::lines_of(r.out)) {
        if (l == "SYMBOL TABLE:") {
            table = true;
        } else if (table && !l.empty() && l != "no symbols") {
            std::istringstream in(l);
            std::vector<std::string> t;
            for (std::string w; in >> w;)
                t.push_back(w);
            syms.push_back(t.size() < 4 ? l : t[0] + " " + t[1] + " " + t[2] + " " + t.back());
        } else if (table && l.empty()) {
            table = false;
        }
    }
    std::sort(syms.begin(), syms.end());
    return syms;
}

// Links the object alone with GNU ld into plain bytes, its text at 0x100,
// followed by the value of each symbol named as a 32-bit word: the bytes,
// or the linker's messages in err.
std::string gnu_link(const TempDir &dir, const std::string &obj,
                     const std::vector<std::string> &names, std::string &err) {
    std::string script = "SECTIONS { .text 0x100 : { *(.text) *(.data)";
    for (const auto &n : names)
        script += " LONG(" + n + ")";
    write_file(dir.file("link.ld"), script + " } /DISCARD/ : { *(.bss) } }\n");
    auto r = run_process({"i386-pc-msdosdjgpp-ld", "-b", "a.out-i386", "--oformat", "binary", "-T",
                          dir.file("link.ld"), "-o", dir.file("linked.bin"), obj});
    err = r.err;
    if (r.status != 0)
        err += "status " + std::to_string(r.status);
    return read_file(dir.file("linked.bin"));
}

struct RealCase {
    const char *name;
    std::string as86, ld86;           // their options
    std::vector<std::string> symbols; // as objdump lists them
};

void PrintTo(const RealCase &c, std::ostream *os) {
    *os << c.name;
}

const RealCase real_cases[] = {
    {"cpu_3", "-3", "-3", prog_symbols},
    {"cpu_3_stripped", "-3", "-3 -s", {}},
    {"no_cpu_option", "", "", prog_symbols},
    {"no_cpu_option_stripped", "", "-s", {}},
};

class AoutfixRealObject : public testing::TestWithParam<RealCase> {};

// The object converts; objdump reads it and lists its symbols; ld links it
// to the bytes as86 assembled, and finds each external symbol at its place.
TEST_P(AoutfixRealObject, GnuToolsReadAndLinkIt) {
    const RealCase &c = GetParam();
    TempDir dir;
    make_object(dir, prog_s, c.as86, c.ld86, "prog.out");
    const std::string code = read_file(dir.file("code.bin")), obj = dir.file("prog.out");
    ASSERT_EQ(code.size(), 16u);
    std::string made = read_file(obj);
    ASSERT_EQ(made.substr(0, 4), "\x01\x03\x10\x10") << "ld86 no longer sets its flags byte";
    auto r = run_process({tool, obj});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");

    std::string err;
    EXPECT_EQ(objdump_symbols(obj, err), c.symbols);
    EXPECT_EQ(err, "");
    const bool syms = !c.symbols.empty();
    std::string linked = gnu_link(
        dir, obj,
        syms ? std::vector<std::string>{"_main", "there", "aa"} : std::vector<std::string>{}, err);
    EXPECT_EQ(err, "");
    EXPECT_EQ(linked, code + (syms ? words({0x100, 0x107, 0x102}) : ""));
}

INSTANTIATE_TEST_SUITE_P(Ld86, AoutfixRealObject, testing::ValuesIn(real_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// Labels longer than 8 characters: ld86 cuts them at 8, so that two of
// them may come to one name, unless it links with -y, which carries a name
// on in records of its own. The cut pair is refused, the whole names go in.
TEST(AoutfixRealObjectNames, LongNamesWholeWithLd86y) {
    const std::string src = "export _main\n_main:\n  nop\nexport vector_table_start\n"
                            "vector_table_start:\n  .byte 1,2\nexport vector_table_end\n"
                            "vector_table_end:\n  ret\n";
    TempDir dir;
    make_object(dir, src, "", "-y", "whole.out");
    ASSERT_EQ(run_shell("cd " + dir.path() + " && ld86 -o cut.out prog.o").status, 0);

    auto r = run_process({tool, dir.file("whole.out")});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string err;
    EXPECT_EQ(
        objdump_symbols(dir.file("whole.out"), err),
        (std::vector<std::string>{"00000000 g .text _main", "00000001 g .text vector_table_start",
                                  "00000003 g .text vector_table_end"}));
    EXPECT_EQ(err, "");
    std::string linked =
        gnu_link(dir, dir.file("whole.out"), {"vector_table_start", "vector_table_end"}, err);
    EXPECT_EQ(err, "");
    EXPECT_EQ(linked, read_file(dir.file("code.bin")) + words({0x101, 0x103}));

    const std::string cut = read_file(dir.file("cut.out"));
    r = run_process({tool, dir.file("cut.out")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "aoutfix: symbol vector_t defined twice" + cut8 + "\n" + convfail);
    EXPECT_EQ(read_file(dir.file("cut.out")), cut);
}

struct RealRefusal {
    const char *name;
    std::string make; // shell commands that make x from prog.o (and prog.s)
    std::string why;
};

void PrintTo(const RealRefusal &c, std::ostream *os) {
    *os << c.name;
}

const RealRefusal real_refusals[] = {
    {"8086_header", "ld86 -0 -o x prog.o",
     "aoutfix: CPU byte 0x04 is not 0x10 (an 8086 header: link with ld86 -3)"},
    {"separate_i_and_d", "ld86 -3 -i -o x prog.o",
     "aoutfix: flags byte 0x20 is not 0 or 0x10 (separate I&D: link without ld86 -i)"},
    {"unmapped_zero_page", "ld86 -3 -z -o x prog.o",
     "aoutfix: flags byte 0x11 is not 0 or 0x10 (unmapped zero page: link without ld86 -z)"},
    {"no_header", "ld86 -3 -d -o x prog.o",
     "aoutfix: not an ld86 object: magic bytes 0xb0 0x12, not 0x01 0x03"},
    {"no_object", "cp prog.s x",
     "aoutfix: not an ld86 object: magic bytes 0x65 0x78, not 0x01 0x03"},
    {"already_converted", "ld86 -3 -o x prog.o && '" + tool + "' x",
     "aoutfix: already converted: a GNU a.out header (magic word 0x107)"},
    {"header_cut_short", "ld86 -3 -o full prog.o && head -c 20 full >x",
     "aoutfix: header cut short: 20 bytes of 32"},
    {"body_cut_short", "ld86 -3 -o full prog.o && head -c 40 full >x",
     "aoutfix: object cut short: its header gives 112 bytes, the file holds 40"},
};

class AoutfixRealRefusal : public testing::TestWithParam<RealRefusal> {};

// Each refusal leaves the file byte for byte and says why in one line.
TEST_P(AoutfixRealRefusal, LeavesTheFileAndSaysWhy) {
    const RealRefusal &c = GetParam();
    TempDir dir;
    write_file(dir.file("prog.s"), prog_s);
    auto m = run_shell("cd " + dir.path() + " && as86 -o prog.o prog.s && " + c.make);
    ASSERT_EQ(m.status, 0) << m.err;
    const std::string before = read_file(dir.file("x"));
    auto r = run_process({tool, dir.file("x")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.why + "\n" + convfail);
    EXPECT_TRUE(read_file(dir.file("x")) == before);
}

INSTANTIATE_TEST_SUITE_P(Ld86, AoutfixRealRefusal, testing::ValuesIn(real_refusals),
                         [](const auto &info) { return std::string(info.param.name); });

// A write that a file size limit stops is undone, whether it stops inside
// the rebuilt table, where the table grows past the end of ld86's file, or
// past that end: the object is byte for byte as ld86 left it, its size
// too, and a run without the limit converts it. With the limit's signal at its default the run
// still ends by it, but only once the old bytes are back.
TEST(AoutfixRealObjectWrite, WriteCutShortIsUndone) {
    TempDir dir;
    make_object(dir, prog_s, "-3", "-3", "prog.out");
    const std::string obj = dir.file("prog.out"), in = read_file(obj);
    const size_t tab = 32 + word_at(in, 8);
    ASSERT_EQ(tab + word_at(in, 28), in.size()) << "the table ends the file";
    struct {
        size_t limit;
        bool ignored; // SIGXFSZ
        int status;
        std::string err;
    } cases[] = {{tab + 20, true, 1, writefail + convfail},
                 {tab + 20, false, 128 + SIGXFSZ, writefail},
                 {in.size(), true, 1, writefail + convfail},
                 {in.size(), false, 128 + SIGXFSZ, writefail},
                 {in.size() + 4, true, 1, writefail + convfail},
                 {in.size() + 4, false, 128 + SIGXFSZ, writefail}};
    for (const auto &c : cases) {
        write_file(obj, in);
        const std::string limit = "--fsize=" + std::to_string(c.limit);
        auto r = c.ignored
                     ? run_shell("trap '' XFSZ; prlimit " + limit + " '" + tool + "' '" + obj + "'")
                     : run_process({"prlimit", limit, tool, obj});
        EXPECT_EQ(r.status, c.status) << c.limit << " " << c.ignored;
        EXPECT_EQ(r.err, c.err) << c.limit << " " << c.ignored;
        EXPECT_TRUE(read_file(obj) == in) << c.limit << " " << c.ignored;
    }
    auto r = run_process({tool, obj});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_GT(read_file(obj).size(), in.size()) << "the GNU table is the longer";
    std::string err;
    EXPECT_EQ(objdump_symbols(obj, err), prog_symbols);
}

/* the source filter */

struct FilterCase {
    const char *name;
    std::string in, out;
    int status = 0;
    std::string err = "";
};

void PrintTo(const FilterCase &c, std::ostream *os) {
    *os << c.name;
}

const std::string badcount = "aoutfix: illegal repeat count after .REPT\n";

// The message of a count that an int can't hold, naming the value.
std::string outofrange(const std::string &value) {
    return "aoutfix: .REPT count " + value + " out of range\n";
}

std::string times(const std::string &s, int n) {
    std::string r;
    while (n-- > 0)
        r += s;
    return r;
}

std::vector<FilterCase> filter_cases() {
    using namespace std::string_literals;
    const std::string plain = "  mov ax,#0x1234 ; T R .REP .END\n\0\x7f\x80\xff TRAP!!\n"s;
    return {
        {"plain_text_unchanged", plain, plain},
        {"empty_input", "", ""},
        {"three_marks_break_the_line", "a!!!b", "a\nb"},
        {"four_marks", "!!!!", "\n!"},
        {"six_marks", "!!!!!!", "\n\n"},
        {"two_marks_stay", "a!!b!!", "a!!b!!"},
        {"repeat_three", ".REPT 3\n  nop\n.ENDR\n", "nop\nnop\nnop\n\n"},
        {"text_before_the_block", "x .REPT 2\ny\n.ENDR", "x y\ny\n"},
        {"hex_count", ".REPT 0x10\nb\n.ENDR", times("b\n", 16)},
        {"octal_count", ".REPT 010\nb\n.ENDR", times("b\n", 8)},
        {"sum", ".REPT 2+3\nb\n.ENDR", times("b\n", 5)},
        {"difference", ".REPT 10-4\nb\n.ENDR", times("b\n", 6)},
        {"group", ".REPT (2+3)\nb\n.ENDR", times("b\n", 5)},
        {"nested_groups", ".REPT (1+(2+(3)))\nb\n.ENDR", times("b\n", 6)},
        {"leading_sign", ".REPT -1+4\nb\n.ENDR", times("b\n", 3)},
        {"sign_after_space", ".REPT 2 +3\nb\n.ENDR", times("b\n", 5)},
        // white space after a lone sign ends the count: the 3 is body text
        {"space_after_sign", ".REPT 2 + 3\nb\n.ENDR", times("3\nb\n", 2)},
        {"count_without_space", ".REPT2\nb\n.ENDR", times("b\n", 2)},
        // a punctuation mark ends the count, stays in the body, and the
        // number before it counts
        {"punctuation_ends_count", ".REPT 4;x\n.ENDR", times(";x\n", 4)},
        {"count_one", ".REPT 1\nb\n.ENDR\nafter\n", "b\n", 1, badcount},
        {"count_zero", ".REPT 0\nb\n.ENDR\n", "b\n", 1, badcount},
        {"count_negative", ".REPT -3\nb\n.ENDR\n", "b\n", 1, badcount},
        // a count that an int can't hold stops the run before its body, after
        // the text in front of it
        {"count_beyond_long", "x.REPT 99999999999999999999\nb\n.ENDR", "x", 1,
         outofrange("99999999999999999999")},
        {"count_two_to_the_31", "x.REPT 2147483648\nb\n.ENDR", "x", 1, outofrange("2147483648")},
        {"count_ten_to_the_10", "0123456789ABCDEF.REPT 10000000000\nb\n.ENDR", "0123456789ABCDEF",
         1, outofrange("10000000000")},
        {"hex_count_two_to_the_31", ".REPT 0x80000000;\nb\n.ENDR", "", 1, outofrange("0x80000000")},
        {"count_below_int", ".REPT -2147483649\nb\n.ENDR", "", 1, outofrange("-2147483649")},
        {"number_in_a_sum", ".REPT 1+2147483648\nb\n.ENDR", "", 1, outofrange("+2147483648")},
        {"number_in_a_group", ".REPT (1+(9999999999))\nb\n.ENDR", "", 1, outofrange("9999999999")},
        {"sum_past_int", ".REPT 2147483647+1\nb\n.ENDR", "", 1, outofrange("2147483648")},
        {"sum_of_groups_past_int", ".REPT (2147483647)(2147483647)\nb\n.ENDR", "", 1,
         outofrange("4294967294")},
        // only the numbers and the whole count must fit
        {"sum_back_within_int", ".REPT 2147483647+1-2147483646\nb\n.ENDR", times("b\n", 2)},
        {"smallest_int", ".REPT -2147483648\nb\n.ENDR", "b\n", 1, badcount},
        // a number that a group cuts in two goes on after it: 10 and 2
        {"number_around_a_group", ".REPT 1(2)0\nb\n.ENDR", times("b\n", 12)},
        {"numbers_around_1000_groups",
         ".REPT " + times("1(", 1000) + "0" + times(")0", 1000) + "\nb\n.ENDR",
         times("b\n", 10000)},
        {"token_of_39", ".REPT " + std::string(38, '0') + "3\nb\n.ENDR", times("b\n", 3)},
        // a number longer than 39 characters counts as 0
        {"token_of_40", ".REPT " + std::string(39, '0') + "3\nb\n.ENDR", "b\n", 1, badcount},
        {"token_of_5000", ".REPT " + std::string(5000, '7') + "\nb\n.ENDR", "b\n", 1, badcount},
        {"nesting_of_64", ".REPT " + times("(", 64) + "2" + times(")", 64) + "\nz\n.ENDR",
         "z\nz\n"},
        {"nesting_of_65", ".REPT " + times("(", 65) + "2" + times(")", 65) + "\nz\n.ENDR",
         "z\nz\n"},
        {"nesting_of_1000", ".REPT " + times("(", 1000) + "2" + times(")", 1000) + "\nz\n.ENDR",
         "z\nz\n"},
        {"text_before_deep_nesting",
         "0123456789ABCDEF.REPT " + times("(", 65) + "(2)" + times(")", 65) + " x .ENDR",
         "0123456789ABCDEFx x "},
        // the input ends inside the count: 0, and the open block is empty
        {"nesting_of_100000", "x.REPT " + times("(", 100000), "x"},
        {"lower_case_keywords", ".rept 3\nb\n.endr\n", ".rept 3\nb\n.endr\n"},
        {"endr_outside_a_block", "a\n.ENDR\n", "a\n.ENDR\n"},
        {"inner_rept_is_body_text", ".REPT 2\na\n.REPT 3\nb\n.ENDR\nc\n.ENDR\n",
         "a\n.REPT 3\nb\na\n.REPT 3\nb\n\nc\n.ENDR\n"},
        {"open_block_written_once", ".REPT 3\nabc\n", "abc\n"},
        {"rept_at_end_of_input", "ab.REPT", "ab"},
        // the look-behind sees only what is still in the delay line
        {"marks_split_by_rept", "a!!.REPT 2\n!b\n.ENDR", "a!!!b\n!b\n"},
        {"marks_after_repeats", ".REPT 3\nx!!.ENDR!", "x!!x!!x\n"},
        {"marks_inside_a_body", ".REPT 2\na!!!b\n.ENDR", "a\nb\na\nb\n"},
        {"nul_and_high_bytes_repeated", ".REPT 2\n\0\xff\x80\n.ENDR"s, "\0\xff\x80\n\0\xff\x80\n"s},
    };
}

class AoutfixFilter : public testing::TestWithParam<FilterCase> {};

TEST_P(AoutfixFilter, CopiesAndExpands) {
    const FilterCase &c = GetParam();
    auto r = filter(c.in);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, c.out);
}

INSTANTIATE_TEST_SUITE_P(Source, AoutfixFilter, testing::ValuesIn(filter_cases()),
                         [](const auto &info) { return std::string(info.param.name); });

// A body of n characters: short lines of letters.
std::string body_of(size_t n) {
    std::string s;
    while (s.size() < n)
        s += (s.size() % 10 == 9) ? '\n' : char('a' + s.size() % 26);
    return s;
}

TEST(AoutfixFilterCopyBuffer, BodyOf16383IsRepeated) {
    std::string body = body_of(16383);
    auto r = filter(".REPT 3\n" + body + ".ENDR!");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out == times(body, 3) + "!") << r.out.size();
}

TEST(AoutfixFilterCopyBuffer, BodyOf16384Overflows) {
    std::string body = body_of(16384);
    auto r = filter("x\n.REPT 3\n" + body + ".ENDR\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "copy buffer overflow\n");
    EXPECT_TRUE(r.out == "x\n" + body) << r.out.size();
}

// Keywords and marks that straddle the filter's 128 KiB input blocks.
TEST(AoutfixFilterStream, KeywordsAcrossInputBlocks) {
    const size_t block = 128 * 1024;
    for (size_t back = 1; back <= 8; back++) {
        std::string pad = body_of(block - back);
        auto r = filter(pad + "!!!.REPT 2\nq\n.ENDR!!!z");
        EXPECT_EQ(r.status, 0) << back;
        EXPECT_TRUE(r.out == pad + "\nq\nq\n\nz") << back;
    }
}

// Keywords and marks at every offset from the start of the input, behind
// marks and letters that are no keyword.
TEST(AoutfixFilterStream, KeywordsAtEveryOffset) {
    for (size_t n = 0; n < 80; n++) {
        std::string pad;
        for (size_t i = 0; i < n; i++)
            pad += "xT!R"[i % 4];
        std::string in = pad + "a!!!b.REPT 2\nq\n.ENDR x!!!!" + pad + "y!!!";
        std::string out = pad + "a\nbq\nq\n x\n!" + pad + "y\n";
        auto r = filter(in);
        EXPECT_EQ(r.status, 0) << n;
        EXPECT_EQ(r.out, out) << n;
    }
}

TEST(AoutfixFilterStream, LargeInputPassesUnchanged) {
    std::string in;
    for (int i = 0; in.size() < 3 * 1024 * 1024; i++)
        in += "  mov ax,#" + std::to_string(i) + " ! TR !! .REP\n";
    auto r = filter(in);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out == in);
}

TEST(AoutfixFilterStream, ReadAndWriteErrorsFail) {
    struct {
        const char *redirect, *err;
    } cases[] = {
        {"</ >/dev/null", "aoutfix: error reading input: Is a directory\n"},
        {"</etc/passwd >/dev/full", "aoutfix: error writing output: No space left on device\n"},
    };
    for (auto c : cases) {
        auto r = run_shell(tool + " -E " + c.redirect);
        EXPECT_EQ(r.status, 1) << c.redirect;
        EXPECT_EQ(r.err, c.err);
    }
}

// A pipe on either side of the filter is widened to hold a whole block, so
// that the two ends take turns less often; a larger one stays as it was.
// What passes through is the same either way.
TEST(AoutfixFilterStream, PipesOnBothSidesHoldAWholeBlock) {
    struct {
        int given, in_after, out_after;
    } cases[] = {
        {64 * 1024, 128 * 1024, 256 * 1024},
        {1024 * 1024, 1024 * 1024, 1024 * 1024},
    };
    for (auto c : cases) {
        int in[2], out[2];
        ASSERT_EQ(pipe(in), 0);
        ASSERT_EQ(pipe(out), 0);
        ASSERT_EQ(fcntl(in[1], F_SETPIPE_SZ, c.given), c.given);
        ASSERT_EQ(fcntl(out[1], F_SETPIPE_SZ, c.given), c.given);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            for (int fd : {in[0], in[1], out[0], out[1]})
                close(fd);
            execl(tool.c_str(), tool.c_str(), "-E", (char *)nullptr);
            _exit(127);
        }
        close(out[1]);
        const std::string text = "a!!!b.REPT 2\nq\n.ENDR\n";
        EXPECT_EQ(write(in[1], text.data(), text.size()), ssize_t(text.size()));
        close(in[1]);
        std::string got;
        char buf[4096];
        for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
            got.append(buf, n);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(got, "a\nbq\nq\n\n");
        // The ends kept here name the same pipes.
        EXPECT_EQ(fcntl(in[0], F_GETPIPE_SZ), c.in_after) << c.given;
        EXPECT_EQ(fcntl(out[0], F_GETPIPE_SZ), c.out_after) << c.given;
        close(in[0]);
        close(out[0]);
    }
}

/* the filter held to a model of its rules, with each of its scans */

struct Stop {
    std::string msg;
};

// A value of a count that an int can't hold, as written.
struct Range {
    std::string value;
};

// Runs fn on a thread with a stack of 1 GiB (taken only as it is used), for
// the model's recursion into a count of 100000 parentheses.
void on_large_stack(const std::function<void()> &fn) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, size_t(1) << 30);
    pthread_t t;
    auto body = [](void *p) -> void * {
        (*static_cast<const std::function<void()> *>(p))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&t, &attr, body, const_cast<std::function<void()> *>(&fn)), 0);
    pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
}

// The filter's rules taken one character at a time: an 8-character delay
// line, the copy buffer of 16384 and the count expression, read by
// recursion into its parentheses. Every number of a count, and the count,
// must fit an int. An error ends the run with the characters that had left
// the delay line; one in a count lets the text before .REPT go first.
class Rules {
  public:
    explicit Rules(const std::string &in) : in_(in) {}

    qmtest::ProcResult run() {
        qmtest::ProcResult r;
        on_large_stack([&] {
            try {
                for (int c; (c = rd()) != EOF;)
                    rule(c);
                flush();
                r.status = 0;
            } catch (const Stop &s) {
                r.status = 1;
                r.err = s.msg;
            }
        });
        r.out = out_;
        return r;
    }

  private:
    void rule(int c) {
        if (c == '!' && ends("!!")) {
            line_.resize(line_.size() - 2);
            push('\n');
        } else if (c == 'T' && !recording_ && ends(".REP")) {
            line_.resize(line_.size() - 4);
            try {
                long long n = count();
                if (n < INT_MIN || n > INT_MAX)
                    throw Range{std::to_string(n)};
                count_ = n;
            } catch (const Range &bad) {
                flush();
                throw Stop{"aoutfix: .REPT count " + bad.value + " out of range\n"};
            }
            flush();
            copy_.clear();
            recording_ = true;
        } else if (c == 'R' && recording_ && ends(".END")) {
            line_.resize(line_.size() - 4);
            flush();
            recording_ = false;
            if (count_ <= 1)
                throw Stop{"aoutfix: illegal repeat count after .REPT\n"};
            for (long i = 1; i < count_; i++)
                for (char ch : copy_)
                    push(ch);
        } else {
            push(char(c));
        }
    }
    int rd() {
        int c = back_;
        back_ = EOF;
        if (c == EOF && pos_ < in_.size())
            c = (unsigned char)in_[pos_++];
        return c;
    }
    void leave(char c) {
        out_ += c;
        if (recording_) {
            copy_ += c;
            if (copy_.size() == 16384)
                throw Stop{"copy buffer overflow\n"};
        }
    }
    void push(char c) {
        if (line_.size() == 8) {
            char old = line_[0];
            line_.erase(0, 1);
            leave(old);
        }
        line_ += c;
    }
    void flush() {
        std::string l;
        l.swap(line_);
        for (char c : l)
            leave(c);
    }
    bool ends(const std::string &kw) const {
        return line_.size() >= kw.size() &&
               line_.compare(line_.size() - kw.size(), kw.size(), kw) == 0;
    }
    static bool space(int c) {
        return c == ' ' || (c >= '\t' && c <= '\r');
    }
    static bool punct(int c) {
        return c > ' ' && c < 127 && !(c >= '0' && c <= '9') && !(c >= 'a' && c <= 'z') &&
               !(c >= 'A' && c <= 'Z');
    }
    static long value(const std::string &tok) {
        if (tok.empty() || tok.size() > 39)
            return 0;
        errno = 0;
        char *end;
        long v = strtol(tok.c_str(), &end, 0);
        if (errno == ERANGE || v < INT_MIN || v > INT_MAX)
            throw Range{tok.substr(0, end - tok.c_str())};
        return v;
    }
    // Signed numbers added up; a sign after a number begins the next one.
    long long count() {
        long long total = 0;
        int c;
        do {
            std::string tok;
            long long sum = 0;
            while (space(c = rd()))
                ;
            back_ = c;
            for (;;) {
                c = rd();
                if (c == EOF || c == ')')
                    break;
                if (c == '(') {
                    sum += count();
                    continue;
                }
                if (space(c)) {
                    while (space(c = rd()))
                        ;
                    if (c != ')')
                        back_ = c;
                    break;
                }
                if ((c == '+' || c == '-') ? !tok.empty() : punct(c)) {
                    back_ = c;
                    break;
                }
                tok += char(c);
            }
            total += sum + value(tok);
        } while (c == '+' || c == '-');
        return total;
    }

    const std::string in_;
    size_t pos_ = 0;
    int back_ = EOF;
    std::string line_, out_, copy_;
    bool recording_ = false;
    int count_ = 0;
};

// The scans that this processor can run, by their names in AOUTFIX_SCAN,
// from the plainest; the last is the fastest.
std::vector<std::string> scan_names() {
    std::vector<std::string> t = {"bytes", "sse2"};
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2"))
        t.push_back("avx2");
    if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi2"))
        t.push_back("avx512");
    return t;
}

// The settings the tool runs under: none (its own choice) and each scan.
std::vector<std::vector<std::string>> scan_settings() {
    std::vector<std::vector<std::string>> t = {{}};
    for (const auto &n : scan_names())
        t.push_back({"AOUTFIX_SCAN=" + n});
    return t;
}

// AOUTFIX_SCAN picks a scan by its name, never one the processor lacks;
// without it, or with a name it doesn't know, the fastest runs.
TEST(AoutfixFilterScan, SettingPicksTheScan) {
    const std::vector<std::string> names = scan_names();
    const int best = int(names.size()) - 1;
    struct {
        const char *value;
        int want; // -1: the fastest
    } cases[] = {{nullptr, -1}, {"", -1},    {"avx", -1}, {"AVX2", -1},
                 {"bytes", 0},  {"sse2", 1}, {"avx2", 2}, {"avx512", 3}};
    const char *saved = getenv("AOUTFIX_SCAN");
    std::string keep = saved ? saved : "";
    for (auto c : cases) {
        if (c.value)
            setenv("AOUTFIX_SCAN", c.value, 1);
        else
            unsetenv("AOUTFIX_SCAN");
        int want = c.want < 0 || c.want > best ? best : c.want;
        EXPECT_EQ(pickscan(), want) << (c.value ? c.value : "(unset)");
    }
    if (saved)
        setenv("AOUTFIX_SCAN", keep.c_str(), 1);
    else
        unsetenv("AOUTFIX_SCAN");
}

// Runs every scan on the input and holds each to the rules, byte for byte.
void expect_rules(const std::string &in, const std::string &what) {
    qmtest::ProcResult want = Rules(in).run();
    signal(SIGPIPE, SIG_IGN); // a filter that fails stops reading its input
    for (const auto &env : scan_settings()) {
        qmtest::ProcOptions opt;
        opt.input = in;
        opt.env = env;
        opt.unset = {"AOUTFIX_SCAN"};
        const std::string t = env.empty() ? "default" : env[0];
        auto r = run_process({tool, "-E"}, opt);
        EXPECT_EQ(r.status, want.status) << what << ", " << t;
        EXPECT_EQ(r.err, want.err) << what << ", " << t;
        if (r.out != want.out) {
            size_t k = 0;
            while (k < r.out.size() && k < want.out.size() && r.out[k] == want.out[k])
                k++;
            ADD_FAILURE() << what << ", " << t << ": " << r.out.size() << " bytes for "
                          << want.out.size() << ", first difference at " << k << ": "
                          << r.out.substr(k > 20 ? k - 20 : 0, 40);
        }
    }
}

// The model itself gives the outputs the cases above expect.
TEST(AoutfixFilterRules, ModelGivesTheExpectedOutputs) {
    for (const auto &c : filter_cases()) {
        auto r = Rules(c.in).run();
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_EQ(r.out, c.out) << c.name;
    }
}

// Tokens, and pieces of them, that the scans must find or pass over; the
// blocks are closed, so that what follows is read as plain text again.
const std::vector<std::string> pieces = {"!!!",
                                         "!!!!",
                                         "!!!!!",
                                         "!!!!!!",
                                         "!!!!!!!!!!",
                                         "!!",
                                         "!",
                                         "a!!!b!!!c",
                                         "!!x!!!",
                                         ".REP",
                                         ".RE",
                                         ".",
                                         "T",
                                         "R",
                                         ".EN",
                                         ".END",
                                         ".ENDR",
                                         ".REPt",
                                         "..REPT 2\nz\n.ENDR",
                                         ".REPT 2\nab!!!c\n.ENDR",
                                         ".REPT 3\n.REP\n.ENDR",
                                         ".REPT 2\n!!.END!R\n.ENDR",
                                         ".REPT 2\nx\n.ENDR!!!",
                                         "!!.REPT 2\n!q\n.ENDR",
                                         ".REPT 2\n!!\n.ENDR!",
                                         ".REPT 2 !!!\n.ENDR",
                                         ".REPT 2\n.EN.ENDR",
                                         ".REPT 2\n.REPT.ENDRT",
                                         ".REPT 2\nT.ENDR.REPT 2\nR!.ENDR",
                                         ".REPT 3\n!\n.ENDR!!",
                                         "!.REPT 2\n!!!!.ENDR!"};

// Plain text of n bytes that ends no token and starts none.
std::string filler(size_t n, size_t seed) {
    static const std::string text = "mov ax,bx\n  inc si ; load\tdb 0x55\n";
    std::string s;
    for (size_t k = 0; k < n; k++)
        s += text[(seed + k) % text.size()];
    return s;
}

// Appends plain text and then the piece, so that its last byte lands at
// position end of the input.
void place(std::string &in, const std::string &piece, size_t end) {
    size_t at = end + 1 - piece.size();
    ASSERT_GE(at, in.size());
    in += filler(at - in.size(), in.size());
    in += piece;
}

// Each piece ending at each place of two 64-byte vectors.
TEST(AoutfixFilterRules, TokensAtEveryPlaceOfAVector) {
    std::string in;
    for (const auto &p : pieces)
        for (size_t k = 0; k < 128; k++)
            place(in, p, (in.size() + 40) / 128 * 128 + 128 + k);
    expect_rules(in, "every place");
}

// Pieces that end a few bytes before, at and after the end of an input block
// of 128 KiB, one at each block end.
TEST(AoutfixFilterRules, TokensAcrossInputBlocks) {
    const size_t block = 128 * 1024;
    const std::vector<std::string> across = {"!!!", "!!!!!!", ".REPT 2\nq\n.ENDR",
                                             "x.REPT 2\n!!!.ENDR!"};
    std::string in;
    size_t b = 1;
    for (const auto &p : across)
        for (int d = -3; d <= 2 + int(p.size()); d++, b++)
            place(in, p, b * block + d);
    expect_rules(in, "across blocks");
}

// Source made of pieces of tokens at random, with repeat blocks of small
// counts; a T comes only after a letter, so that none starts a block by
// chance with a count that fails.
TEST(AoutfixFilterRules, RandomSource) {
    const std::vector<std::string> bits = {"!",
                                           "!!",
                                           "!!!",
                                           ".",
                                           ".REP",
                                           "xT",
                                           "R",
                                           "E",
                                           ".END",
                                           "\n",
                                           " ",
                                           "x",
                                           "yz",
                                           "P",
                                           "D",
                                           "N",
                                           "\t",
                                           ".REPT 2\n",
                                           ".REPT (1+2) ",
                                           ".ENDR",
                                           std::string("\0\xff", 2)};
    for (unsigned seed = 1; seed <= 2; seed++) {
        std::mt19937 gen(seed);
        std::string in;
        while (in.size() < 150000)
            in += bits[gen() % bits.size()];
        ASSERT_EQ(Rules(in).run().status, 0) << "the source should run to its end";
        expect_rules(in, "seed " + std::to_string(seed));
    }
}

// A body that fills the copy buffer, with a "!!!" near where it fills,
// stops at the 16384th byte whatever the vector places.
TEST(AoutfixFilterRules, CopyBufferFillsAtEveryPlace) {
    for (size_t lead : {0, 63}) {
        for (size_t tail : {16383, 16384}) {
            std::string body = filler(tail - 6, lead) + "a!!!b\n";
            expect_rules(filler(lead, 3) + ".REPT 2\n" + body + "zz!!!!\n.ENDR\n" + filler(40, 1),
                         "lead " + std::to_string(lead) + " body " + std::to_string(tail));
        }
    }
}

// An empty body costs nothing whatever its count, also the largest one; the deadline only keeps a
// fault from hanging the suite.
TEST(AoutfixFilterRepeat, EmptyBodyWithAHugeCount) {
    for (const std::string count : {"2147483647", "0x7fffffff", "(1073741823+1073741824)"}) {
        qmtest::ProcOptions opt;
        opt.input = "a\n.REPT " + count + "\n.ENDR\nb !!!c\n";
        auto r = run_process({"timeout", "10", tool, "-E"}, opt);
        EXPECT_EQ(r.status, 0) << count;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, "a\n\nb \nc\n") << count;
    }
}

// A huge count with a body is a huge output: the first write that fails
// ends it with status 1.
TEST(AoutfixFilterRepeat, HugeOutputIntoAFullDevice) {
    auto r = run_shell("printf '.REPT 2147483647\\nab\\n.ENDR\\n' | timeout 10 " + tool +
                       " -E >/dev/full");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "aoutfix: error writing output: No space left on device\n");
}

// The filtered source assembles to the same bytes as the same program
// written out by hand.
TEST(AoutfixFilterAs86, FilteredSourceAssemblesLikeHandExpanded) {
    const std::string src = ".REPT 3\n"
                            "  inc ax\n"
                            ".ENDR\n"
                            "  mov bx,#1 !!! mov cx,#2 !!! nop\n"
                            "  .REPT 0x4\n"
                            "  db 0x55 ! a comment for as86\n"
                            "  .ENDR\n"
                            ".REPT (1+1)\n"
                            "  push ax !!! pop ax\n"
                            ".ENDR\n"
                            "  ret\n";
    const std::string hand = "  inc ax\n  inc ax\n  inc ax\n"
                             "  mov bx,#1\n  mov cx,#2\n  nop\n"
                             "  db 0x55\n  db 0x55\n  db 0x55\n  db 0x55\n"
                             "  push ax\n  pop ax\n  push ax\n  pop ax\n"
                             "  ret\n";
    TempDir dir;
    auto f = filter(src);
    ASSERT_EQ(f.status, 0) << f.err;
    write_file(dir.file("filtered.s"), f.out);
    write_file(dir.file("hand.s"), hand);
    auto r = run_shell("cd " + dir.path() +
                       " && as86 -b filtered.bin filtered.s && as86 -b hand.bin hand.s");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string got = read_file(dir.file("filtered.bin"));
    EXPECT_EQ(got.size(), 19u);
    EXPECT_EQ(got, read_file(dir.file("hand.bin")));
}

} // namespace
