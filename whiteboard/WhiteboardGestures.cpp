// The board's gestures: a double tap resets the zoom, a two-finger tap
// zooms out, and a tap outside the drawing settings or text panel closes it
// as its Save button would.
#include <algorithm>

#include "whiteboard/WhiteBoardViewController.h"
#include "platform/ui/Gestures.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TextInput.h"

using platform::ui::GestureRecognizer;
using platform::ui::TapGestureRecognizer;

namespace {

// How far a two-finger tap zooms out.
constexpr double kZoomOutStep = 1.5;

bool ended(const GestureRecognizer& g) { return g.state() == GestureRecognizer::State::Ended; }

}  // namespace

void WhiteBoardViewController::addBoardGestures() {
  auto doubleTap = std::make_shared<TapGestureRecognizer>([this](GestureRecognizer& g) {
    if (ended(g)) scrollViewDoubleTapped();
  });
  doubleTap->numberOfTapsRequired = 2;
  scrollView_->addGestureRecognizer(doubleTap);
  auto twoFingerTap = std::make_shared<TapGestureRecognizer>([this](GestureRecognizer& g) {
    if (ended(g)) scrollViewTwoFingerTapped();
  });
  twoFingerTap->numberOfTouchesRequired = 2;
  scrollView_->addGestureRecognizer(twoFingerTap);
  // A tap on the board may also be a dot drawn: the canvas keeps the touch.
  auto singleTap = std::make_shared<TapGestureRecognizer>([this](GestureRecognizer& g) {
    if (ended(g)) handleSingleTap(g);
  });
  singleTap->setCancelsTouchesInView(false);
  scrollView_->addGestureRecognizer(singleTap);
}

void WhiteBoardViewController::scrollViewDoubleTapped() { resetZoom(); }

void WhiteBoardViewController::resetZoom() {
  if (!scrollView_ || scrollView_->minimumZoomScale() == scrollView_->maximumZoomScale()) return;
  scrollView_->setZoomScale(1);
  mainCanvas_->setFrame({0, 0, 1000, 1024});
  scrollView_->setContentOffset(restingOffset());
}

void WhiteBoardViewController::scrollViewTwoFingerTapped() {
  if (!scrollView_) return;
  double scale = std::max(scrollView_->zoomScale() / kZoomOutStep, scrollView_->minimumZoomScale());
  scrollView_->setZoomScale(scale, true);
}

// The panels move with the screen as it turns: "outside" is outside the
// panel as it stands now.
void WhiteBoardViewController::handleSingleTap(GestureRecognizer& g) {
  platform::ui::View* root = view();
  const platform::ui::Point at = g.locationInView(root);
  if (drawSettingView_ && !drawSettingView_->isHidden() && !drawSettingView_->frame().contains(at)) {
    settingSave();
  } else if (textInputView_ && !textInputView_->isHidden() && !textInputView_->frame().contains(at)) {
    textField_->resignFirstResponder();
    textSave();
  }
}
