// The mirror image under a page of the page carousel: the page's lower part
// upside down, fading from a faint copy at its top edge into the carousel's
// background at its bottom edge. It paints its whole frame (it is as wide
// as its page), so a nearer page's reflection hides a farther one's as the
// pages themselves do, and the carousel shows no light strips where they
// overlap.
//
// Threads: main thread only. Ownership: the carousel item that holds it.
#pragma once

#include "platform/ui/Color.h"
#include "platform/ui/Image.h"
#include "platform/ui/View.h"

class PageReflection : public platform::ui::View {
 public:
  // How opaque the mirrored page is at the reflection's top edge.
  static constexpr double kStartAlpha = 0.3;

  // `pageHeight`: the height of the page mirrored (its lower part shows).
  PageReflection(platform::ui::Rect frame, double pageHeight);
  const char* className() const override { return "PageReflection"; }

  // The page: its picture (null: none yet) on paper of `paper`.
  void setPage(platform::ui::ImagePtr picture, platform::ui::Color paper);
  const platform::ui::ImagePtr& picture() const { return picture_; }
  // The opaque colour the reflection fades into.
  void setFadeColor(platform::ui::Color c);
  const platform::ui::Color& fadeColor() const { return fade_; }

  void draw(platform::ui::GraphicsContext& g, const platform::ui::Rect& bounds) const override;

 private:
  platform::ui::ImagePtr picture_;
  platform::ui::Color paper_ = platform::ui::Color::whiteColor();
  platform::ui::Color fade_ = platform::ui::Color::black();
  double pageHeight_;
};
