// Grid cells of people: CellCollectionCell (a contact or member: picture,
// scrolling name under it, status line along the picture's bottom edge) and CellPTT, the member cell
// of the push-to-talk screen (rounded picture, chairman border, a glow that
// pulses while the member holds the floor, the blue frame of
// CustombackgroundCollectionCell while the member is selected).
//
// Threads: main thread only; a glowing cell's pulse runs on the main run
// loop while the cell is in a window.
// Ownership: the grid that dequeues a cell owns it; the contact, name and
// picture it shows are kept alive by the grid.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/CollectionView.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Image.h"
#include "platform/RunLoop.h"
#include "platform/ui/Graphics.h"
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

// A plain view (not a cell, despite its name) that draws a blue rounded
// frame: the background of a selected member cell.
class CustombackgroundCollectionCell : public platform::ui::View {
 public:
  explicit CustombackgroundCollectionCell(platform::ui::Rect frame = {});
  const char* className() const override { return "CustombackgroundCollectionCell"; }
  void draw(platform::ui::GraphicsContext& g, const platform::ui::Rect& bounds) const override;
  static constexpr double kCornerRadius = 5, kLineWidth = 5;
  static const platform::ui::Color kFrameColor;
};

class CellPTT : public CellCollectionCell {
 public:
  explicit CellPTT(platform::ui::Rect frame = {});
  ~CellPTT() override;
  const char* className() const override { return "CellPTT"; }
  // Styles the cell from nameOfmem, Avata, isAdmin and isTalking.
  void initUI(platform::ui::Rect frame);
  void startAnim();
  void stopAnim();
  // Whether the glow runs: the glow around the picture fades from 1.0 to
  // 0.1 over kGlowSeconds and back, for as long as the member talks.
  bool isGlowing() const { return glowing_; }
  static constexpr double kGlowSeconds = 0.5;
  // The glow's opacity now (0 when the cell does not glow).
  double glowOpacity() const;
  void prepareForReuse() override { stopAnim(); }
  void setSelected(bool selected) override;
  void didMoveToWindow() override;

  std::shared_ptr<platform::ui::ImageView> AvataView;
  std::string nameOfmem;
  bool isAdmin = false;
  std::string ID;
  bool isTalking = false;
  platform::ui::ImagePtr Avata;
  std::shared_ptr<platform::ui::ScrollingLabel> lblname;

 private:
  // One step of the pulse: towards the other end, over kGlowSeconds.
  void pulse();
  void stopPulse();
  bool glowing_ = false;
  bool bright_ = true;  // the end the glow is fading towards
  std::shared_ptr<platform::ui::View> glow_;
  std::shared_ptr<platform::Timer> pulseTimer_;
};
