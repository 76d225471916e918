// A pop-up menu of icon-and-title items fanned out from a start point as a
// slightly turned stack, over a dimmed window of its own. A tap on an item
// closes the menu and tells the owner the item's index (touchEvent); a tap
// anywhere else closes it without a choice.
//
// Threads: main thread only.
// Ownership: the caller creates one per use and keeps it while it is open;
// the menu owns its overlay window and items and releases the window when
// it closes. While open the window holds the menu too, so an owner that
// drops an open menu calls dismiss or releaseMenu first. The owner
// (ParentID) is not retained.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Object.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Image.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

// What an owner implements to hear the chosen item.
class StackMenuOwner {
 public:
  virtual ~StackMenuOwner() = default;
  virtual void touchEvent(int index) = 0;
};

class StackMenuItem : public platform::ui::View {
 public:
  // `alignment` 0 puts the icon left and the title after it, 2 the title
  // first and the icon at the right end.
  StackMenuItem(platform::ui::Rect frame, const std::string& title, platform::ui::ImagePtr image, int alignment);
  const char* className() const override { return "StackMenuItem"; }

  void setHighlight(bool on);
  bool highlight() const { return _highlightView != nullptr; }
  platform::ui::Label* stackTitleLabel() const { return _stackTitleLabel.get(); }
  platform::ui::ImageView* stackIimageView() const { return _stackIimageView.get(); }

 private:
  std::shared_ptr<platform::ui::View> _highlightView;
  std::shared_ptr<platform::ui::Label> _stackTitleLabel;
  std::shared_ptr<platform::ui::ImageView> _stackIimageView;
};

// The rotation by `radians` about (px, py), relative to a view's centre.
platform::ui::AffineTransform stackMenuRotationAroundPoint(double px, double py, double radians);

class StackMenu : public platform::ui::View {
 public:
  static constexpr double kAnimation = 0.2;

  StackMenu(const std::vector<std::string>& titles, const std::vector<platform::ui::ImagePtr>& images,
            platform::ui::Point startPoint, platform::ui::View* inView, double itemHeight, int menuDirection);
  ~StackMenu() override;
  const char* className() const override { return "StackMenu"; }

  static std::shared_ptr<StackMenu> initWithTitles(const std::vector<std::string>& titles,
                                                   const std::vector<platform::ui::ImagePtr>& images,
                                                   platform::ui::Point startPoint, platform::ui::View* inView,
                                                   double itemHeight, int menuDirection);
  static std::shared_ptr<StackMenu> showStackMenuWithTitles(const std::vector<std::string>& titles,
                                                            const std::vector<platform::ui::ImagePtr>& images,
                                                            platform::ui::Point startPoint,
                                                            platform::ui::View* inView, double itemHeight,
                                                            int menuDirection, std::function<void()> block);

  void show(std::function<void()> block);
  void dismissWithSelect(StackMenuItem* item);
  void dismiss();
  void releaseMenu();
  void clearHighlightWithExcept(StackMenuItem* item);
  platform::ui::Point centerPointForRotation(const StackMenuItem& item) const;
  void statusBarFrameOrOrientationChanged();
  void rotateAccordingToStatusBarOrientationAndSupportedOrientations();
  void setIfNotEqualTransform(const platform::ui::AffineTransform& t, const platform::ui::Rect& frame);
  static double getStatusBarHeight();
  static platform::ui::Rect rectInWindowBounds(platform::ui::Rect rect, platform::ui::Orientation o, double h);

  platform::Object* ParentID() const { return _parent; }
  void setParentID(platform::Object* owner) { _parent = owner; }
  const std::vector<std::shared_ptr<StackMenuItem>>& items() const { return _items; }
  bool isOpen() const { return _overlayWindow != nullptr; }

  void touchesBegan(const platform::ui::Touch& t) override;
  void touchesMoved(const platform::ui::Touch& t) override;
  void touchesEnded(const platform::ui::Touch& t) override;
  void touchesCancelled(const platform::ui::Touch& t) override;

 private:
  void createOverlayWindow();
  StackMenuItem* itemAt(const platform::ui::Touch& t) const;
  // Every item but `keep` back onto the first item's frame, faded.
  void collapse(const platform::ui::Rect& first, StackMenuItem* keep, double alpha);

  std::function<void()> _block;
  platform::Object* _parent = nullptr;
  std::shared_ptr<platform::ui::Window> _overlayWindow;
  std::vector<std::shared_ptr<StackMenuItem>> _items;
  int _menuDirection = 1;
  bool closing_ = false;
};
