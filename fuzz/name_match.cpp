// name_match.cpp -- fuzz target of the file layer's name rules: the DOS-style
// matcher (a pattern list, and the search's looser end of a pattern) and the
// '~' rule with its home cache, each held against a model of the rule.
#include "filepriv.h"
#include "kit.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The matcher as the rules read: true when name matches pat. With list set,
// the list's end rule; otherwise the search's. These models of
// fileutil/dirsearch.cpp and of the '~' rule of fileutil/paths.cpp are
// written apart from them on purpose: change them together.
bool model_match(const std::string &name, const std::string &pat, bool list) {
    size_t cur = 0;
    bool dot = false, star = false;
    for (char c : pat) {
        star = false;
        if (c == '*') {
            if (dot && !list)
                return true;
            size_t last = name.rfind('.');
            cur = last != std::string::npos && last >= cur ? last : name.size();
            star = true;
        } else if (c == '.') {
            if (cur < name.size()) {
                if (name[cur] != '.')
                    return false;
                cur++;
            }
            dot = true;
        } else if (c == '?') {
            if (cur < name.size())
                cur++;
        } else {
            if (cur >= name.size() ||
                toupper((unsigned char)c) != toupper((unsigned char)name[cur]))
                return false;
            cur++;
        }
    }
    return !list || cur == name.size() || star;
}

bool model_list(const std::string &name, const std::string &patterns) {
    if (patterns.empty())
        return true;
    size_t p = 0;
    for (;;) {
        size_t end = patterns.find(' ', p);
        if (model_match(name, patterns.substr(p, end == std::string::npos ? end : end - p), true))
            return true;
        if (end == std::string::npos)
            return false;
        p = end + 1;
    }
}

// The '~' rule: 0 and the name, 1 when a lone '~' needs an unset HOME,
// -1 when the name and its end do not fit in size bytes.
int model_expand(const std::string &src, const char *home, size_t size, std::string &out) {
    out.clear();
    if (size == 0)
        return -1;
    for (size_t i = 0; i < src.size(); i++) {
        bool lone = src[i] == '~' && (i == 0 || src[i - 1] == '/') &&
                    (i + 1 == src.size() || src[i + 1] == '/');
        if (lone && !home)
            return 1;
        out += lone ? std::string(home) : std::string(1, src[i]);
        if (out.size() + 1 > size)
            return -1;
    }
    return 0;
}

// The input's fields, split at NUL bytes.
std::vector<std::string> fields(const uint8_t *data, size_t size, size_t n) {
    std::vector<std::string> f(n);
    size_t k = 0;
    for (size_t i = 0; i < size && k < n; i++) {
        if (data[i] == 0)
            k++;
        else
            f[k] += char(data[i]);
    }
    return f;
}

} // namespace

// The input: a byte of settings (bit 0: HOME unset; the rest: the size of the
// buffer of the expansion), then HOME, a name, a pattern list and a name to
// expand, separated by NUL bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    std::vector<std::string> f = fields(data + 1, size - 1, 4);
    const std::string &name = f[1], &patterns = f[2], &src = f[3];

    bool listed = compare_filenames(name.c_str(), patterns.c_str());
    if (listed != model_list(name, patterns))
        fuzzkit::broken("compare_filenames follows the rules",
                        "name \"" + fuzzkit::shown(name) + "\" list \"" + fuzzkit::shown(patterns) +
                            "\" gave " + std::to_string(listed));
    bool found = name_matches(name.c_str(), patterns.c_str(), patterns.size(), false);
    if (found != model_match(name, patterns, false))
        fuzzkit::broken("the search's matcher follows the rules",
                        "name \"" + fuzzkit::shown(name) + "\" pattern \"" +
                            fuzzkit::shown(patterns) + "\" gave " + std::to_string(found));

    // A fresh home cache, filled from the HOME of this input.
    forget_home();
    bool unset = data[0] & 1;
    if (unset)
        unsetenv("HOME");
    else
        setenv("HOME", f[0].c_str(), 1);
    size_t bufsize = data[0] >> 1;
    std::string want;
    int want_r = model_expand(src, unset ? nullptr : f[0].c_str(), bufsize, want);
    // A buffer of exactly bufsize bytes: a byte written past it is caught.
    char *buf = static_cast<char *>(malloc(bufsize ? bufsize : 1));
    errno = 0;
    int r = expand_home(src.c_str(), buf, bufsize);
    std::string details = "HOME " + (unset ? std::string("unset") : "\"" + f[0] + "\"") +
                          " name \"" + fuzzkit::shown(src) + "\" size " + std::to_string(bufsize) +
                          " gave " + std::to_string(r);
    if (r != want_r || (r == 0 && want != buf) || (r == -1 && errno != ENAMETOOLONG))
        fuzzkit::broken("the '~' rule expands as the model does",
                        details + " wanted \"" + want + "\"");
    char *got = GetHome(src.c_str(), buf, bufsize);
    if ((got != nullptr) != (want_r == 0) || (got && want != got))
        fuzzkit::broken("GetHome gives the expanded name or null", details);
    free(buf);
    return 0;
}
