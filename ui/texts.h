// Language texts as Qt strings. Every caption, card, tooltip and message of
// the windows is looked up by its key where it is used, with a literal key, so that the
// build can check each key against the language files.
#pragma once

#include <QString>
#include <string>

#include "foundation/texts.h"

namespace vorsa::ui {

inline QString Q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace vorsa::ui
