// product.h -- the names the installer shows, made from the build's version
// (version.h, written from QM_VERSION), so that no test writes it down.
#pragma once

#include <string>

#include "version.h"

namespace qmtest {

// What install --version prints and the title screen shows.
inline const std::string product_name = std::string("Quillmate/Linux v") + QM_VERSION;
// The title bar's text and the banner box's title: the name, a blank either side.
inline const std::string title_text = " " + product_name + " ";

// The first column of text centred on a screen width columns wide.
inline int centred_column(const std::string &text, int width = 80) {
    return (width - int(text.size())) / 2 + 1;
}

} // namespace qmtest
