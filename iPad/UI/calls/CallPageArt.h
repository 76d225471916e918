// Pictures of the call pages: a button image by its resource name, and the
// remote party's avatar. Artwork that is not in the bundle is stood in for
// by a clear picture carrying the name, so the buttons keep their titles
// visible and still tell which image they show.
//
// Threads: main thread only (the pages' views).
#pragma once

#include <memory>
#include <string>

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
// size, then loses its middle (an address keeps its start and its domain),
// a long state shrinks a little, then loses its end.
void fitToTopBand(platform::ui::Label& name, platform::ui::Label& state);

}  // namespace callpage
