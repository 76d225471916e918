#include "iPad/UI/calls/CallPageArt.h"

#include "engine/services/impl/NgnContact.h"

using namespace platform::ui;

namespace callpage {

ImagePtr image(const std::string& name) {
  if (auto found = Image::named(name)) return found;
  return Image::solid(Size{1, 1}, Color::clear(), name);
}

ImagePtr avatarOf(const std::shared_ptr<NgnContact>& contact) {
  if (contact) {
    std::string file = contact->getLocalAvatarFile();
    if (!file.empty())
      if (auto avatar = Image::fromFile(file)) return avatar;
  }
  return image("noavatar_icon_48.png");
}

}  // namespace callpage
