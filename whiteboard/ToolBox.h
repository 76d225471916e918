// The whiteboard's tool bar: a horizontal strip of buttons with captions
// that slides in from the right edge of the screen. Every press goes to the
// screen through ToolBoxDelegate; the bar itself keeps only which
// drawing-mode button is highlighted.
//
// Threads: main thread only.
// Ownership: a subview of the whiteboard screen; the delegate is the screen
// (not owned).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Controls.h"
#include "platform/ui/ScrollView.h"

class ToolBox;

class ToolBoxDelegate {
 public:
  virtual ~ToolBoxDelegate() = default;
  virtual void toolBox_SetPaintMode(int mode) = 0;
  virtual void toolBox_UndoTag(ToolBox&) {}
  virtual void toolBox_RedoTag(ToolBox&) {}
  virtual void toolBox_choseShapeModeTag(ToolBox&) {}
  virtual void toolBox_FillTag(ToolBox&) {}
  virtual void toolBox_WidthTag(ToolBox&) {}
  virtual void toolBox_InsertPicture(ToolBox&) {}
  virtual void toolBox_SavePicture(ToolBox&) {}
  virtual void toolBox_ClearAllTag(ToolBox&) {}
  virtual void toolBox_GotoPage(ToolBox&) {}
  virtual void toolBox_NewPage(ToolBox&) {}
  virtual void toolBox_NewDoc(ToolBox&) {}
  virtual void toolBox_ChatGroup(ToolBox&) {}
  virtual void toolBox_ConnectionManager(ToolBox&) {}
  virtual void toolBox_ReturnToCall(ToolBox&) {}
  virtual void toolBox_webView(ToolBox&) {}
  virtual void toolBox_hideTextInput(ToolBox&) {}
  virtual void toolBox_chosePaintStyle(ToolBox&) {}
  virtual void collapsedTool(ToolBox&) {}
};

class ToolBox : public platform::ui::ScrollView {
 public:
  using ButtonPtr = std::shared_ptr<platform::ui::Button>;
  // The screen's collapsed position: outside its right edge.
  static constexpr double kCollapsedX = 1024;
  // The collapse button's left edge from the screen's right edge.
  static constexpr double kCollapseInset = 60;
  // The narrowest screen the bar is shown on (the tablet in portrait): the
  // placed buttons stay left of the collapse button there.
  static constexpr double kNarrowestScreenWidth = 768;

  explicit ToolBox(platform::ui::Rect frame);
  // Builds the bar; call once the tool box is in a shared_ptr.
  static std::shared_ptr<ToolBox> create(platform::ui::Rect frame);
  const char* className() const override { return "ToolBox"; }

  void setToolBoxDelegate(ToolBoxDelegate* d) { delegate_ = d; }
  ToolBoxDelegate* toolBoxDelegate() const { return delegate_; }

  void changMode(platform::ui::Button& button);
  void setPaintColor(platform::ui::Button& button);
  void collapseTool(platform::ui::Button& button);
  // Keeps the collapse button at the right end of the screen the bar is
  // shown on (the bar itself is wider than a portrait screen).
  void fitToScreenWidth(double width);
  platform::ui::Button* collapseButton() const { return collapse_.get(); }

  int previousMode() const { return previousMode_; }
  // The bar's button with the tag (placed or not); null when none.
  platform::ui::Button* buttonWithTag(int tag) const;
  const std::string& imageNameOfTag(int tag) const { return imageName_.at(tag); }

  ButtonPtr returnToCallBtn, managerBtn, mPhotoBtn, addPageBtn, addDocBtn, mUndoBtn, mRedoBtn, chatGroupBtn;

 private:
  void build();
  ButtonPtr makeButton(int tag, const std::string& image, const std::string& caption, bool placed, bool colours,
                       double captionSize = 0);

  static double captionWidth(const std::string& text, double points);
  static double rowCaptionPoints();

  ToolBoxDelegate* delegate_ = nullptr;
  double captionPoints_ = 12;  // every placed caption's size
  std::vector<std::string> imageName_;
  std::vector<ButtonPtr> buttons_;
  int previousMode_ = 4;
  double x_ = 5;
  ButtonPtr collapse_;
};
