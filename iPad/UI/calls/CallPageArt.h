// Pictures of the call pages: a button image by its resource name, and the
// remote party's avatar. Artwork that is not in the bundle is stood in for
// by a clear picture carrying the name, so the buttons keep their titles
// visible and still tell which image they show.
//
// Threads: main thread only (the pages' views).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Controls.h"
#include "platform/ui/Image.h"

class NgnContact;

namespace callpage {

platform::ui::ImagePtr image(const std::string& name);
// The contact's own avatar, else "noavatar_icon_48.png".
platform::ui::ImagePtr avatarOf(const std::shared_ptr<NgnContact>& contact);

// A tool button: its picture centred on top, its title centred under it
// (side by side, short toolbar keys would cut their titles).
class ToolButton : public platform::ui::Button {
 public:
  using Button::Button;
  void layoutSubviews() override;
  // A button that is off shows its picture faded, as its title is.
  void setEnabled(bool e) override;
};

// The remote party's name and the call's state in a page's top band: both
// grow with the band as the screen turns; a long name shrinks to half its
// size, then loses its middle (an address keeps its start and its domain);
// the state wraps (an ended call's reason follows on lines of its own).
void fitToTopBand(platform::ui::Label& name, platform::ui::Label& state);

// Where the interface put the call's state in the top band, and how far
// the band may grow for it.
struct StatusColumn {
  double top = 0, height = 0;      // the state's row
  double band = 0, maxBand = 0;    // the band's height, and the most it may take
  double points = 20, smallest = 15;  // the state's size, and the least it shrinks to
};
// A row of the band under the state: a view and the y the interface gave it.
struct RowBelow {
  platform::ui::View* view = nullptr;
  double y = 0;
};
// Shows the whole state, wrapped to its width: as high as its lines, at its
// size or (when the band would run out of room) smaller, down to
// `smallest`; the rows under it move down by what it grew. Returns the
// band's height for it, from `band` up to `maxBand`.
double layoutStatusColumn(platform::ui::Label& state, const std::vector<RowBelow>& rows, const StatusColumn& c);

}  // namespace callpage
