// defgen_args.cpp -- fuzz target of defgen's arguments (do_arg): each one
// gives exactly its define line, in the line format, or the complaint on
// standard error, and the count and the status follow. Each argument, read
// as a SOURCE_DATE_EPOCH value (epoch_text), gives the model's time text or
// its refusal.
#include "defgen.h"
#include "kit.h"

#include <cstdio>
#include <algorithm>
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

// What a SOURCE_DATE_EPOCH value gives: its refusal, or the time in UTC as
// ctime writes it. Digits only, compared as text against the last second
// of the year 9999; the date from the count of days, 1970-01-01 a Thursday.
// A second model of epoch_text (tools/buildtools/defgen/defgen.cpp).
int epoch_model(const std::string &v, std::string &text) {
    if (v.empty() || v.find_first_not_of("0123456789") != std::string::npos)
        return EPOCH_NOT_NUMBER;
    std::string d = v.substr(std::min(v.find_first_not_of('0'), v.size() - 1));
    const std::string last = "253402300799";
    if (d.size() > last.size() || (d.size() == last.size() && d > last))
        return EPOCH_OUT_OF_RANGE;
    long long secs = std::stoll(d), days = secs / 86400, rem = secs % 86400;
    // days to year, month and day of the civil calendar, in eras of 400 years
    long long z = days + 719468, era = z / 146097, doe = z - era * 146097;
    long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
    long long day = doy - (153 * mp + 2) / 5 + 1, month = mp < 10 ? mp + 3 : mp - 9;
    long long year = yoe + era * 400 + (month <= 2);
    static const char *const wdays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char b[64];
    snprintf(b, sizeof b, "%s %s %2lld %02lld:%02lld:%02lld %lld", wdays[days % 7],
             months[month - 1], day, rem / 3600, rem / 60 % 60, rem % 60, year);
    text = b;
    return EPOCH_OK;
}

// Holds epoch_text on the value to the model.
void check_epoch(const std::string &v) {
    std::string want;
    int wr = epoch_model(v, want);
    char text[64] = "";
    int r = epoch_text(v.c_str(), text);
    if (r != wr || (r == EPOCH_OK && want != text))
        fuzzkit::broken("a SOURCE_DATE_EPOCH value gives the model's time or refusal",
                        "value \"" + fuzzkit::shown(v) + "\"\ngot " + std::to_string(r) + " \"" +
                            text + "\"\nwanted " + std::to_string(wr) + " \"" + want + "\"");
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
        check_epoch(arg);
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
