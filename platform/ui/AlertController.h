// An alert or action sheet presented as a controller (the form the platform
// uses from version 8 on): a title, a message and actions, each with a style
// and a handler. Presented with presentViewController over the screen, which
// stays in view around it: an alert is a panel in the middle over a dimmed
// screen; a sheet anchored to a rectangle of a view is a pop-over beside that
// rectangle, without its cancel action (as the tablet shows one: a tap
// outside the pop-over stands for it). Choosing an action dismisses the
// controller, then runs the action's handler.
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/ViewController.h"

namespace platform::ui {

struct AlertAction {
  enum class Style { Default, Cancel, Destructive };
  std::string title;
  Style style = Style::Default;
  std::function<void()> handler;
};

class AlertController : public ViewController {
 public:
  enum class Style { ActionSheet, Alert };
  // Where a sheet points in a pop-over.
  struct Anchor {
    View* sourceView = nullptr;
    Rect sourceRect;
    bool anyArrowDirection = true;
  };

  AlertController(std::string title, std::string message, Style style);
  static std::shared_ptr<AlertController> alertControllerWithTitle(std::string title, std::string message,
                                                                   Style style) {
    return std::make_shared<AlertController>(std::move(title), std::move(message), style);
  }
  const char* className() const override { return "AlertController"; }

  const std::string& message() const { return message_; }
  Style preferredStyle() const { return style_; }
  void addAction(AlertAction action);
  const std::vector<AlertAction>& actions() const { return actions_; }
  std::vector<std::string> actionTitles() const;
  Anchor& popoverPresentationController() { return anchor_; }
  const Anchor& anchor() const { return anchor_; }

  // A tap on action `index`: dismisses, then runs its handler; false when
  // there is no such action.
  bool userTapAction(size_t index);
  // The same for the last action titled `title` (a sheet's "Cancel" may be
  // there twice: the cancel one and a destructive one).
  bool userTapAction(const std::string& title);

  void loadView() override;
  // A tap on the screen around the panel: a sheet's cancel action (it
  // closes without one); an alert stays.
  void userTapOutside();
  // Where the panel stands, in the controller's view (the whole screen).
  Rect panelFrame();
  // The actions the panel shows, by index into actions().
  std::vector<size_t> shownActions() const;

 private:
  std::string message_;
  Style style_;
  std::vector<AlertAction> actions_;
  Anchor anchor_;
};

}  // namespace platform::ui
