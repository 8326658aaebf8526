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
// good (a line feed in the name or the value) sets the status to 1.
struct Expect {
    std::string out, err;
    int status = 0;
};

// The text after "-D" split at equals signs in the manner of strtok: the
// first piece names, the second is the value. An argument with no name is
// refused like one that is not a define; one whose name or value holds a
// line feed is refused with status 1.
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
    if (strchr(name, '\n') || (value && strchr(value, '\n'))) {
        e.err = "line feed in a define: " + arg + "\n";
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
            fuzzkit::broken("a line feed in a define ends the run with status 1",
                            "arg \"" + fuzzkit::shown(arg) + "\"");
    }
    return 0;
}
