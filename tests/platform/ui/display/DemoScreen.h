// A small screen made of the screen layer's own views, for driving the
// desktop window: a text field, a button, a 1,000-row table and a label
// whose long press opens a menu, and a picture area taking double taps and
// pinches and rotates. It counts what the user did to it.
// Main thread only.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/Application.h"
#include "platform/ui/Gestures.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextInput.h"
#include "platform/ui/Window.h"

namespace displaytest {

using namespace platform::ui;

class DemoScreen : public TableViewDataSource, public TableViewDelegate {
 public:
  static constexpr int kRows = 1000;
  static constexpr double kRowHeight = 44;

  // Shows the screen in landscape, in a key window of its own.
  DemoScreen() {
    Application::shared().setStatusBarOrientation(Orientation::LandscapeLeft);
    window = make<Window>(Screen::bounds());
    window->setBackgroundColor(Color::whiteColor());
    window->setAutoresizesSubviews(true);

    field = make<TextField>(Rect(20, 30, 300, 40));
    field->setBorderStyle(BorderStyle::RoundedRect);
    field->setPlaceholder("User ID");
    window->addSubview(field);

    button = make<Button>(Rect(340, 30, 120, 40), Button::Type::System);
    button->setTitle("Sign In");
    button->addTarget(ControlEvent::TouchUpInside, [this](Control&) { ++buttonTaps; });
    window->addSubview(button);

    holdMe = make<Label>(Rect(480, 30, 200, 40));
    holdMe->setText("Hold for the menu");
    holdMe->setUserInteractionEnabled(true);
    holdMe->setBackgroundColor(Color::rgb(0.9, 0.9, 0.95));
    auto press = std::make_shared<LongPressGestureRecognizer>([this](GestureRecognizer& g) {
      if (g.state() == GestureRecognizer::State::Began) menu->setHidden(false);
    });
    holdMe->addGestureRecognizer(press);
    window->addSubview(holdMe);

    menu = make<Label>(Rect(480, 75, 200, 88));
    menu->setText("Copy\nForward\nDelete");
    menu->setNumberOfLines(3);
    menu->setBackgroundColor(Color::white(0.2));
    menu->setTextColor(Color::whiteColor());
    menu->setHidden(true);
    window->addSubview(menu);

    // A picture area: double tap and pinch (Ctrl-drag on a desktop).
    picture = make<View>(Rect(520, 300, 400, 300));
    picture->setBackgroundColor(Color::rgb(0.8, 0.9, 0.8));
    auto doubleTap = std::make_shared<TapGestureRecognizer>([this](GestureRecognizer& g) {
      if (g.state() == GestureRecognizer::State::Ended) ++doubleTaps;
    });
    doubleTap->numberOfTapsRequired = 2;
    picture->addGestureRecognizer(doubleTap);
    auto pinch = std::make_shared<PinchGestureRecognizer>([this](GestureRecognizer& g) {
      double scale = static_cast<PinchGestureRecognizer&>(g).scale;
      if (g.state() == GestureRecognizer::State::Changed) pinchMoving = scale;
      if (g.state() == GestureRecognizer::State::Ended) pinchScale = scale;
    });
    picture->addGestureRecognizer(pinch);
    // A two-finger tap (Ctrl-click on a desktop).
    auto twoFingerTap = std::make_shared<TapGestureRecognizer>([this](GestureRecognizer& g) {
      if (g.state() == GestureRecognizer::State::Ended) ++twoFingerTaps;
    });
    twoFingerTap->numberOfTouchesRequired = 2;
    picture->addGestureRecognizer(twoFingerTap);
    // Rotation (Shift-drag on a desktop).
    auto rotation = std::make_shared<RotationGestureRecognizer>([this](GestureRecognizer& g) {
      double angle = static_cast<RotationGestureRecognizer&>(g).rotation;
      if (g.state() == GestureRecognizer::State::Changed) rotationMoving = angle;
      if (g.state() == GestureRecognizer::State::Ended) rotationEnded = angle;
    });
    picture->addGestureRecognizer(rotation);
    window->addSubview(picture);

    table = make<TableView>(Rect(20, 90, 440, 660));
    table->setRowHeight(kRowHeight);
    table->setDataSource(this);
    table->setDelegate(this);
    table->setAutoresizingMask(autoresizing::FlexibleHeight);
    window->addSubview(table);
    window->makeKeyAndVisible();
    window->layoutIfNeeded();
  }

  int numberOfRows(TableView&, int) override { return kRows; }
  TableViewCellPtr cellForRow(TableView& t, IndexPath p) override {
    auto cell = t.dequeueReusableCell("Row");
    if (!cell) {
      cell = make<TableViewCell>(TableViewCell::Style::Default, "Row");
      ++cellsBuilt;
    }
    cell->textLabel()->setText("Row " + std::to_string(p.row + 1));
    ++cellsHandedOut;
    return cell;
  }

  std::shared_ptr<Window> window;
  std::shared_ptr<TextField> field;
  std::shared_ptr<Button> button;
  std::shared_ptr<Label> holdMe, menu;
  std::shared_ptr<TableView> table;
  ViewPtr picture;
  int buttonTaps = 0;
  int doubleTaps = 0;
  int twoFingerTaps = 0;
  double pinchScale = 0;  // the last pinch's final scale
  double pinchMoving = 0;  // its scale at the last step while moving
  double rotationMoving = 0, rotationEnded = 0;
  int cellsBuilt = 0;
  int cellsHandedOut = 0;
};

}  // namespace displaytest
