// The login screen's interface: the background picture and the input panel
// with its fields and buttons, bound to the screen's outlets.
#include "iPad/UI/app/login/LoginInterface.h"

#include <algorithm>

#include "iPad/UI/app/login/LoginViewController.h"
#include "iPad/UI/app/shared/LocalizedText.h"
#include "platform/Bundle.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/Registry.h"

using namespace platform::ui;

namespace {

using ui_text::L;

// A quiet blue gradient with a lighter band, standing in for the background
// pictures when the bundle has none.
class LoginBackdrop : public ImageView {
 public:
  using ImageView::ImageView;
  // Gives the base class's name, so anything that goes by class name sees a plain image view.
  const char* className() const override { return "ImageView"; }
  void draw(GraphicsContext& g, const Rect& bounds) const override {
    // layoutForOrientation sets the picture on each layout; the gradient and texts below are drawn
    // only while there is none.
    if (image()) {
      ImageView::draw(g, bounds);
      return;
    }
    const Color top = Color::rgb255(22, 64, 122), bottom = Color::rgb255(8, 24, 54);
    constexpr int kBands = 96;
    double h = bounds.size.height / kBands;
    for (int i = 0; i < kBands; ++i) {
      // Dividing by kBands - 1 makes t run from exactly 0 to exactly 1: band 0 has the top colour
      // and band 95 the bottom one.
      double t = double(i) / (kBands - 1);
      Color c =
          Color::rgb(top.r + (bottom.r - top.r) * t, top.g + (bottom.g - top.g) * t, top.b + (bottom.b - top.b) * t);
      // Each band is one point taller than its step, so fractional heights leave no seams; the
      // next band paints over the surplus. A height of 768 gives steps of 8 and bands of 9.
      g.fillRect(Rect(0, bounds.origin.y + i * h, bounds.size.width, h + 1), c);
    }
    double w = bounds.size.width;
    g.drawText("iTulvex", Rect(0, bounds.size.height * 0.12, w, 70), Font::boldSystem(56), Color::whiteColor(),
               TextAlignment::Center);
    g.drawText(L("Unified communications for your team"), Rect(0, bounds.size.height * 0.12 + 72, w, 30),
               Font::system(20), Color::rgb255(190, 210, 240), TextAlignment::Center);
  }
};

// The tag sets the Return order: onTextFieldReturn looks among the sender's siblings for the view
// tagged one higher, so tags must be consecutive and the fields must share a superview.
std::shared_ptr<TextField> field(Rect frame, const std::string& placeholder, int tag) {
  auto f = std::make_shared<TextField>(frame);
  f->setPlaceholder(placeholder);
  f->setBorderStyle(BorderStyle::RoundedRect);
  f->setBackgroundColor(Color::whiteColor());
  f->setTag(tag);
  f->autocorrection = false;
  f->autocapitalization = false;
  f->returnKeyType = ReturnKeyType::Next;
  return f;
}

std::shared_ptr<Button> button(Rect frame, const std::string& title, Color background, Color text) {
  auto b = std::make_shared<Button>(frame, Button::Type::Custom);
  b->setTitle(title);
  b->setTitleColor(text);
  b->setBackgroundColor(background);
  return b;
}

// Builds the whole view tree and, when the owner is a login screen, ties it to that screen. With
// another owner or none the cast gives null, and the views come back without outlets or handlers.
std::vector<ViewPtr> build(platform::Object* owner) {
  auto* screen = dynamic_cast<LoginViewController*>(owner);
  Rect screenRect = Screen::bounds();
  auto root = std::make_shared<View>(screenRect);
  root->setAutoresizingMask(autoresizing::FlexibleWidth | autoresizing::FlexibleHeight);
  root->setBackgroundColor(Color::black());

  auto background = std::make_shared<LoginBackdrop>(Rect(Point{}, screenRect.size));
  background->setAutoresizingMask(autoresizing::FlexibleWidth | autoresizing::FlexibleHeight);
  root->addSubview(background);

  using K = LoginViewController;
  // Starts at the landscape place; layoutForOrientation moves the panel afterwards. The keyboard
  // handlers compare its x with kLandscapeInputX to tell whether it has to slide up.
  auto panel = std::make_shared<View>(Rect(K::kLandscapeInputX, K::kLandscapeInputY, K::kInputWidth, K::kInputHeight));
  root->addSubview(panel);
  // A translucent card behind the controls keeps them readable on any picture.
  auto card = std::make_shared<View>(Rect(0, 0, K::kInputWidth, K::kInputHeight));
  // The tint sits on a view of its own because viewDidLoad clears the panel's background. Being
  // added first, the card stays behind the controls.
  card->setBackgroundColor(Color::rgb(1, 1, 1, 0.14));
  card->layer().cornerRadius = 12;
  panel->addSubview(card);

  auto user = field(Rect(10, 12, 252, 40), L("User ID"), 1);
  // The button ends at 268 + 42 = 310, the right edge of the 300-wide fields that start at 10.
  auto accounts = button(Rect(268, 12, 42, 40), "\u25BE", Color::rgb(1, 1, 1, 0.9), Color::rgb255(22, 64, 122));
  accounts->layer().cornerRadius = 6;
  auto pass = field(Rect(10, 60, 300, 40), L("Password"), 2);
  pass->secureTextEntry = true;
  auto server = field(Rect(10, 108, 300, 40), L("Server"), 3);
  server->keyboardType = KeyboardType::URL;
  // The server field is the last in the chain: no sibling has tag 4, so Return there gives up the
  // focus and presses Login if that button is enabled.
  server->returnKeyType = ReturnKeyType::Done;

  auto rememberLabel = std::make_shared<Label>(Rect(12, 158, 220, 31));
  rememberLabel->setText(L("Remember password"));
  rememberLabel->setTextColor(Color::whiteColor());
  auto remember = std::make_shared<Switch>(Rect(259, 158, 51, 31));

  auto login = button(Rect(10, 202, 300, 46), L("Login"), Color::rgb255(46, 139, 87), Color::whiteColor());
  login->titleLabel()->setFont(Font::boldSystem(19));
  auto settings = button(Rect(10, 258, 145, 38), L("Network"), Color::rgb(1, 1, 1, 0.9), Color::rgb255(22, 64, 122));
  // Two buttons of 145 with a gap of 10 fill the same 300 points as Login above them: 10 to 155
  // and 165 to 310.
  auto verify = button(Rect(165, 258, 145, 38), L("Verify Code"), Color::rgb(1, 1, 1, 0.9), Color::rgb255(22, 64, 122));
  settings->layer().cornerRadius = 6;
  verify->layer().cornerRadius = 6;

  auto agent = std::make_shared<Label>(Rect(10, 304, 300, 28));
  agent->setTextColor(Color::rgb255(190, 210, 240));
  agent->setTextAlignment(TextAlignment::Center);
  // Only a placeholder: viewDidLoad empties this label.
  agent->setText("agent");

  // All controls become direct children of the panel, which the search for the next field by tag
  // relies on.
  for (ViewPtr v :
       std::vector<ViewPtr>{user, accounts, pass, server, rememberLabel, remember, login, settings, verify, agent})
    panel->addSubview(v);

  if (screen) {
    // The outlets are bare pointers and own nothing; the tree under root keeps the views alive. An
    // outlet may be used only while that tree exists.
    screen->_background = background.get();
    screen->viewInput = panel.get();
    screen->userName = user.get();
    screen->password = pass.get();
    screen->domain = server.get();
    screen->bt = accounts.get();
    screen->remem = remember.get();
    screen->loginButton = login.get();
    screen->SettingNetworkButton = settings.get();
    screen->verifyButton = verify.get();
    screen->labelAgent = agent.get();
    // The handlers hold the screen as a bare pointer too, so these controls must not fire after
    // the screen is gone.
    login->addTarget(ControlEvent::TouchUpInside, [screen](Control& c) { screen->onLoginButtonPress(c); });
    accounts->addTarget(ControlEvent::TouchUpInside, [screen](Control& c) { screen->bttouch(c); });
    settings->addTarget(ControlEvent::TouchUpInside, [screen](Control& c) { screen->onSettingNetworkButtonPress(c); });
    verify->addTarget(ControlEvent::TouchUpInside, [screen](Control&) { screen->showVerifyCodeDialog(); });
    // One handler serves the three fields; it tells them apart by tag, and the server field by
    // comparing with the domain outlet.
    for (auto* f : {user.get(), pass.get(), server.get()})
      f->addTarget(ControlEvent::EditingDidEndOnExit, [screen](Control& c) { screen->onTextFieldReturn(c); });
  }
  return {root};
}

}  // namespace

// Runs in every LoginViewController constructor, so it has to bear repeated calls: from the second
// screen on, the name is found and nothing is added.
void registerLoginInterface() {
  auto& registry = InterfaceRegistry::shared();
  if (!registry.contains(kLoginInterfaceName)) registry.add(kLoginInterfaceName, build);
}
