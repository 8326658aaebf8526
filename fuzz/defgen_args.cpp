// defgen_args.cpp -- fuzz target of defgen's arguments (do_arg): each one
// gives exactly its define line, in the line format, or the complaint on
// standard error, and the count and the status follow.
#include "defgen.h"
#include "kit.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// What one argument gives: a define line, or the complaint; a refusal for
// good (a line that can't stand in the header as written) sets the status
// to 1.
struct Expect {
    std::string out, err;
    int status = 0;
};

// True when the line, read as C reads it, leaves a block comment open at its
// end: a character at a time through code, quoted text (where a backslash
// takes the next character along) and comments.
bool open_comment(const std::string &l) {
    enum { code, dquote, squote, block } st = code;
    for (size_t i = 0; i < l.size(); i++) {
        char c = l[i], next = i + 1 < l.size() ? l[i + 1] : 0;
        switch (st) {
        case code:
            if (c == '"')
                st = dquote;
            else if (c == '\'')
                st = squote;
            else if (c == '/' && next == '/')
                return false;
            else if (c == '/' && next == '*') {
                st = block;
                i++;
            }
            break;
        case dquote:
        case squote:
            if (c == '\\')
                i++;
            else if (c == (st == dquote ? '"' : '\''))
                st = code;
            break;
        case block:
            if (c == '*' && next == '/') {
                st = code;
                i++;
            }
            break;
        }
    }
    return st == block;
}

// The complaint about a define line that can't stand in the header as
// written, or "": one that a line feed or carriage return would cut, one
// whose last character before the blanks is a backslash (joining the next
// line), one that leaves a comment open.
std::string unfit(const std::string &arg, const char *name, const char *value) {
    std::string both = std::string(name) + "=" + value;
    if (both.find('\n') != std::string::npos)
        return "line feed in a define: " + arg + "\n";
    if (both.find('\r') != std::string::npos)
        return "carriage return in a define: " + arg + "\n";
    char line[2048];
    snprintf(line, sizeof line, "#define    %-15s %-15s", name, value);
    std::string l = line;
    while (!l.empty() &&
           (l.back() == ' ' || l.back() == '\t' || l.back() == '\f' || l.back() == '\v'))
        l.pop_back();
    if (!l.empty() && l.back() == '\\')
        return "backslash at the end of a define: " + arg + "\n";
    if (open_comment(l))
        return "comment left open in a define: " + arg + "\n";
    return "";
}

// The text after "-D" split at equals signs in the manner of strtok: the
// first piece names, the second is the value. An argument with no name is
// refused like one that is not a define; one whose line can't stand in the
// header as written is refused with status 1. A second model of do_arg
// (tools/buildtools/defgen/defgen.cpp) on purpose: change them together.
Expect model(const std::string &arg) {
    Expect e;
    if (arg.compare(0, 2, "-D") != 0) {
        e.err = "not a define: " + arg + "\n";
        return e;
    }
    std::vector<char> text(arg.begin() + 2, arg.end());
    text.push_back(0);
    char *save = nullptr;
    const char *name = strtok_r(text.data(), "=", &save);
    if (!name) {
        e.err = "not a define: " + arg + "\n";
        return e;
    }
    const char *value = strtok_r(nullptr, "=", &save);
    e.err = unfit(arg, name, value ? value : "");
    if (!e.err.empty()) {
        e.status = 1;
        return e;
    }
    char line[1024];
    snprintf(line, sizeof line, "#define    %-15s %-15s\n", name, value ? value : "");
    e.out = line;
    return e;
}

} // namespace

// The input: arguments separated by NUL bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<std::string> args(1);
    for (size_t i = 0; i < size; i++) {
        if (data[i] == 0)
            args.emplace_back();
        else
            args.back() += char(data[i]);
    }
    // One run over all the arguments: the count and the status carry over.
    defgen_state st = {0, 0};
    int status = 0;
    for (const std::string &arg : args) {
        if (arg.size() > 900)
            continue;
        int before = st.defs;
        fuzzkit::Capture cap(1 << 16, 1 << 16);
        do_arg(&st, arg.c_str());
        cap.stop();
        Expect want = model(arg);
        if (cap.out.bytes != want.out || cap.err.bytes != want.err)
            fuzzkit::broken(
                "an argument gives its define line or the complaint",
                "arg \"" + fuzzkit::shown(arg) + "\"\nout \"" + fuzzkit::shown(cap.out.bytes) +
                    "\"\nerr \"" + fuzzkit::shown(cap.err.bytes) + "\"\nwanted \"" +
                    fuzzkit::shown(want.out) + "\" / \"" + fuzzkit::shown(want.err) + "\"");
        if (st.defs != before + (want.out.empty() ? 0 : 1))
            fuzzkit::broken("the count grows by one per define line",
                            "arg \"" + fuzzkit::shown(arg) + "\"");
        status |= want.status;
        if (st.status != status)
            fuzzkit::broken("a define that can't stand as written ends the run with status 1",
                            "arg \"" + fuzzkit::shown(arg) + "\"");
    }
    return 0;
}
