// defgen_args.cpp -- fuzz target of defgen's arguments (do_arg): each one
// gives exactly its define line, in the line format, or the complaint on
// standard error, and the count follows.
#include "kit.h"

#include <cstring>
#include <string>
#include <vector>

// The tool itself, its main renamed.
#define main defgen_main
#include "../tools/buildtools/defgen/defgen.cpp"
#undef main

namespace {

// What one argument gives: a define line, or the complaint.
struct Expect {
    std::string out, err;
};

// The text after "-D" split at equals signs in the manner of strtok: the
// first piece names, the second is the value. An argument with no name is
// refused like one that is not a define.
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
    for (const std::string &arg : args) {
        if (arg.size() > 900)
            continue;
        fuzzkit::Sink out(1 << 16), err(1 << 16);
        FILE *o = fuzzkit::write_stream(&out), *e = fuzzkit::write_stream(&err);
        FILE *saved_out = stdout, *saved_err = stderr;
        stdout = o;
        stderr = e;
        int before = defs;
        do_arg(arg.c_str());
        fflush(o);
        fflush(e);
        stdout = saved_out;
        stderr = saved_err;
        fclose(o);
        fclose(e);
        Expect want = model(arg);
        if (out.bytes != want.out || err.bytes != want.err)
            fuzzkit::broken(
                "an argument gives its define line or the complaint",
                "arg \"" + fuzzkit::shown(arg) + "\"\nout \"" + fuzzkit::shown(out.bytes) +
                    "\"\nerr \"" + fuzzkit::shown(err.bytes) + "\"\nwanted \"" +
                    fuzzkit::shown(want.out) + "\" / \"" + fuzzkit::shown(want.err) + "\"");
        if (defs != before + (want.out.empty() ? 0 : 1))
            fuzzkit::broken("the count grows by one per define line",
                            "arg \"" + fuzzkit::shown(arg) + "\"");
    }
    return 0;
}
