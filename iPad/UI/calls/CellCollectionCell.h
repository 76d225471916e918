// Grid cells of people: CellCollectionCell (a contact or member: picture,
// scrolling name under it, status line along the picture's bottom edge) and CellPTT, the member cell
// of the push-to-talk screen (rounded picture, chairman border, glow while
// the member holds the floor).
//
// Threads: main thread only.
// Ownership: the grid that dequeues a cell owns it; the contact, name and
// picture it shows are kept alive by the grid.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/CollectionView.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Image.h"
#include "platform/ui/ReadyMade.h"

class NgnContact;

class CellCollectionCell : public platform::ui::CollectionViewCell {
 public:
  explicit CellCollectionCell(platform::ui::Rect frame = {});
  const char* className() const override { return "CellCollectionCell"; }
  // The strip under the picture that holds the name, and the status line.
  static constexpr double kNameHeight = 22;
  static constexpr double kStatusHeight = 6;
  // Lays the cell out for `frame`: the picture on top (as wide as the cell,
  // kNameHeight less than it is high), the name in the strip under it, the
  // status line along the picture's bottom edge.
  void initUI(platform::ui::Rect frame);
  // The height (and at most the width) of the picture in a cell of `cell`.
  static double pictureSide(platform::ui::Size cell);
  // The size of a cell whose picture is `side` points square.
  static platform::ui::Size cellSize(double side) { return {side, side + kNameHeight}; }

  std::string name;
  platform::ui::ImagePtr avarta;
  int32_t index = 0;
  bool isOnline = false;
  int32_t status = 0;
  NgnContact* contactDT = nullptr;
  std::shared_ptr<platform::ui::View> view;
  std::shared_ptr<platform::ui::Label> test, label;
  std::shared_ptr<platform::ui::ImageView> image;
  std::shared_ptr<platform::ui::ScrollingLabel> scrollLabel;
  std::shared_ptr<platform::ui::Button> statusLine;
};

class CellPTT : public CellCollectionCell {
 public:
  explicit CellPTT(platform::ui::Rect frame = {});
  const char* className() const override { return "CellPTT"; }
  // Styles the cell from nameOfmem, Avata, isAdmin and isTalking.
  void initUI(platform::ui::Rect frame);
  void startAnim();
  void stopAnim();
  // Whether the glow runs (the shadow pulses between 1.0 and 0.1 every 0.5 s).
  bool isGlowing() const { return glowing_; }
  void prepareForReuse() override { stopAnim(); }

  std::shared_ptr<platform::ui::ImageView> AvataView;
  std::string nameOfmem;
  bool isAdmin = false;
  std::string ID;
  bool isTalking = false;
  platform::ui::ImagePtr Avata;
  std::shared_ptr<platform::ui::ScrollingLabel> lblname;

 private:
  bool glowing_ = false;
};
