// The screens' short names for a text of the main bundle's string table:
// L(key) and localized(text) give the table's text, or the key itself when
// the table has none. A screen source takes them with a using-declaration
// instead of defining its own copy, so sources compiled together in one
// batch do not clash.
//
// Threads: any thread.
#pragma once

#include <string>

#include "platform/Bundle.h"

namespace ui_text {

inline std::string L(const std::string& key) { return platform::Bundle::main().localizedString(key); }

inline std::string localized(const std::string& text) { return platform::Bundle::main().localizedString(text); }

}  // namespace ui_text
