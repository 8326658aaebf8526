// locales.h -- a locale whose upper-casing differs from ASCII's, for the
// tests of the rules that must not follow the locale.
#pragma once

#include <string>

namespace qmtest {

// Its name. In it the C library's toupper leaves 'i' alone: the capital
// of 'i' there is the dotted capital I, which is no single byte.
constexpr char TURKISH[] = "tr_TR.UTF-8";

// A directory to give as LOCPATH that holds TURKISH, built with localedef
// once per build tree; empty when it can't be built (no locale sources).
std::string turkish_locpath();

} // namespace qmtest
