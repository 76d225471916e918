/*
 * Gives a screen's view the grouped-table background and one bold, centred label as wide as the
 * view, placed from the bounds the view has at that moment.
 */
#include "iPad/UI/app/ScreenPlaceholder.h"

#include <memory>

#include "platform/ui/Controls.h"

namespace app {

void addPlaceholderTitle(platform::ui::ViewController& screen, const std::string& title) {
  using namespace platform::ui;
  View* view = screen.view();
  view->setBackgroundColor(Color::groupTableBackground());
  Rect bounds = view->bounds();
  // In a view 768 high the label spans y 344 to 424.
  auto label = std::make_shared<Label>(Rect(0, bounds.size.height / 2 - 40, bounds.size.width, 80));
  label->setText(title);
  label->setFont(Font::boldSystem(40));
  label->setTextColor(Color::darkGray());
  label->setTextAlignment(TextAlignment::Center);
  label->setAutoresizingMask(autoresizing::FlexibleWidth | autoresizing::FlexibleTopMargin |
                             autoresizing::FlexibleBottomMargin);
  label->setAccessibilityLabel("placeholder-title");
  view->addSubview(label);
}

}  // namespace app
