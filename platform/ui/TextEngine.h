// Internal to platform/ui: the pango set-up shared by measuring and drawing.
// Hold textMutex() while using a layout.
#pragma once

#include <pango/pangocairo.h>

#include <mutex>
#include <string>

#include "platform/ui/Font.h"

namespace platform::ui::detail {

std::mutex& textMutex();
PangoFontDescription* fontDescription(const Font& f);
PangoLayout* makeLayout(const std::string& text, const Font& font, double maxWidth, LineBreakMode mode, int maxLines);
Size layoutSize(PangoLayout* l, int maxLines);

}  // namespace platform::ui::detail
