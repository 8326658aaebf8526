// record_reader.cpp -- fuzz target of the reader of the installation's record
// (parse_record), which --verify, --uninstall and every installation trust
// with the paths they act on: on any bytes, a text it takes names only
// absolute paths in one spelling and at least one file, each line of it
// belongs to an installation it knows; and what it takes, written again by
// record_text, it takes again as the same record, with LF or CR LF line ends,
// the writing then the same bytes.
#include "kit.h"
#include "record.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// True for an absolute path with no empty, "." or ".." name and no '/' at
// its end: the only spelling the installer writes.
bool one_spelling(const std::string &p) {
    if (p.size() < 2 || p[0] != '/' || p.back() == '/')
        return false;
    size_t start = 1;
    while (start <= p.size()) {
        size_t end = p.find('/', start);
        if (end == std::string::npos)
            end = p.size();
        std::string part = p.substr(start, end - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        start = end + 1;
    }
    return true;
}

// The record as a plain list of what it says, its installations named by
// their version and time rather than their places.
std::vector<std::string> said(const install_record &r) {
    std::vector<std::string> out = {r.in_progress ? "in progress" : "ended"};
    auto named = [&](int i) { return r.installs[i].version + "|" + r.installs[i].when; };
    for (const record_entry &e : r.entries)
        out.push_back((e.install == 0 ? "now " : "earlier ") + named(e.install) + " " + e.path +
                      " " + std::string((const char *)e.sha256, sha256_size));
    for (const record_folder &f : r.folders)
        out.push_back((f.install == 0 ? "folder now " : "folder earlier ") + named(f.install) +
                      " " + f.path);
    return out;
}

// The rules every record the reader takes keeps.
void check_taken(const install_record &r, const std::string &what) {
    if (r.installs.empty())
        fuzzkit::broken("a record names its latest installation", what);
    if (r.entries.empty())
        fuzzkit::broken("a record taken lists at least one file", what);
    for (const record_entry &e : r.entries) {
        if (e.install < 0 || size_t(e.install) >= r.installs.size())
            fuzzkit::broken("each file belongs to an installation of the record", what);
        if (!one_spelling(e.path))
            fuzzkit::broken("each file's path is absolute and in one spelling",
                            fuzzkit::shown(e.path));
    }
    for (const record_folder &f : r.folders) {
        if (f.install < 0 || size_t(f.install) >= r.installs.size())
            fuzzkit::broken("each folder belongs to an installation of the record", what);
        if (!one_spelling(f.path))
            fuzzkit::broken("each folder's path is absolute and in one spelling",
                            fuzzkit::shown(f.path));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    install_record r;
    if (!parse_record(text, r).empty())
        return 0;
    check_taken(r, fuzzkit::shown(text));
    std::string again = record_text(r);
    install_record back;
    std::string why = parse_record(again, back);
    if (!why.empty())
        fuzzkit::broken("what the writer writes of a record taken, the reader takes",
                        why + "\n" + fuzzkit::shown(again));
    if (said(back) != said(r))
        fuzzkit::broken("the record read back says what it said", fuzzkit::shown(again));
    if (record_text(back) != again)
        fuzzkit::broken("a record written again is the same bytes", fuzzkit::shown(again));
    std::string crlf;
    for (char c : again)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    install_record dos;
    if (!parse_record(crlf, dos).empty() || said(dos) != said(r))
        fuzzkit::broken("CR LF line ends read as LF ones", fuzzkit::shown(crlf));
    return 0;
}
