// What the settings screens share: an interface that is one grouped table
// filling the application frame, and the clean-up of a reused row's cell.
//
// Threads: main thread only (the screens' views).
#pragma once

#include <optional>
#include <vector>

#include "platform/ui/Color.h"
#include "platform/ui/TableView.h"
#include "platform/ui/View.h"

namespace settingstable {

// A root view with a grouped table over all of it; the table is handed to
// `slot` and reports to `source` and `delegate` when a screen is given
// (registry builds without an owner pass null).
std::vector<platform::ui::ViewPtr> interface(platform::ui::TableView** slot, platform::ui::TableViewDataSource* source,
                                             platform::ui::TableViewDelegate* delegate,
                                             std::optional<platform::ui::Color> background = std::nullopt);

// Rows are reused: takes away the switches, fields, buttons, labels (and,
// with `images`, pictures) the cell showed for its last row, keeping its
// title label, which it returns.
platform::ui::Label* clearReusedCell(platform::ui::TableViewCell& cell, bool images = false);

// Rows keep as much room on their right as their titles have on the left.
inline constexpr double kRowInset = 15;

// Where a control of `size` goes at the end of a row whose content view is
// `content`: kRowInset from its right edge, centred on its height.
platform::ui::Rect trailingFrame(const platform::ui::View& content, platform::ui::Size size);

// A row's cell: one the table has for reuse, else a new titled cell.
platform::ui::TableViewCellPtr labelCell(platform::ui::TableView& table);

}  // namespace settingstable
