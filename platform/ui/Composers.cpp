#include "platform/ui/Composers.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>

#include "platform/RunLoop.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Window.h"

namespace platform::ui {

namespace {

std::atomic<bool> g_canSendMail{false};
std::atomic<bool> g_canSendText{false};
// Main thread only, as the composers.
MailComposeViewController::HandOff& mailHandOff() {
  static MailComposeViewController::HandOff* handOff = new MailComposeViewController::HandOff();
  return *handOff;
}
std::string& textUnavailableReason() {
  static std::string* reason = new std::string();
  return *reason;
}

// A plain sheet: one label per line, so a picture shows what was composed.
// A long line (the body) wraps, its label as tall as the narrower of the
// screen's sides needs, so turning the device never cuts it.
std::vector<std::shared_ptr<Label>> addLines(ViewController& composer, const std::vector<std::string>& lines) {
  std::vector<std::shared_ptr<Label>> added;
  View* root = composer.view();
  root->setBackgroundColor(Color::rgb(1, 1, 1));
  Size screen = Screen::bounds().size;
  double width = root->bounds().size.width - 40;
  double narrowest = std::min({width, screen.width - 40, screen.height - 40});
  double y = 60;
  for (const auto& line : lines) {
    auto label = std::make_shared<Label>(Rect(20, y, width, 30));
    label->setAutoresizingMask(autoresizing::FlexibleWidth);
    label->setNumberOfLines(0);
    label->setLineBreakMode(LineBreakMode::WordWrap);
    label->setText(line);
    double height = std::max(30.0, std::ceil(label->sizeThatFits(Size{narrowest, 1e6}).height));
    label->setFrame(Rect(20, y, width, height));
    root->addSubview(label);
    added.push_back(label);
    y += height + 6;
  }
  return added;
}

// A Close button in the sheet's top corner, finishing it with `result`.
template <typename Composer>
void addCloseButton(Composer& composer, int tag, typename Composer::Result result) {
  auto close = std::make_shared<Button>(Rect(20, 10, 120, 40), Button::Type::System);
  close->setTitle("Close");
  close->setTag(tag);
  std::weak_ptr<ViewController> weak = composer.shared_from_this();
  close->addTarget(ControlEvent::TouchUpInside, [weak, result](Control&) {
    if (auto self = std::static_pointer_cast<Composer>(weak.lock())) self->finish(result);
  });
  composer.view()->addSubview(close);
}

std::string joined(const std::vector<std::string>& list) {
  std::string out;
  for (const auto& item : list) out += (out.empty() ? "" : ", ") + item;
  return out;
}

}  // namespace

bool MailComposeViewController::canSendMail() { return g_canSendMail; }
void MailComposeViewController::setCanSendMail(bool can) { g_canSendMail = can; }

void MailComposeViewController::setHandOff(HandOff handOff) { mailHandOff() = std::move(handOff); }

void MailComposeViewController::viewDidLoad() {
  ViewController::viewDidLoad();
  std::vector<std::string> lines{"To: " + joined(to_), "Subject: " + subject_, body_};
  if (!mailHandOff()) {
    addLines(*this, lines);
    return;
  }
  // Success is said only once the mail program has taken the message; the
  // person may leave meanwhile.
  lines.insert(lines.begin(), kHandingOverText);
  handOffLine_ = addLines(*this, lines).front();
  addCloseButton(*this, kCloseButtonTag, Result::Cancelled);
}

void MailComposeViewController::handOffAnswered(bool handed) {
  if (handed && handOffLine_) handOffLine_->setText(kHandedText);
  finish(handed ? Result::Saved : Result::Failed);
}

void MailComposeViewController::viewDidAppear(bool animated) {
  ViewController::viewDidAppear(animated);
  if (handedOver_ || !mailHandOff()) return;
  handedOver_ = true;
  std::weak_ptr<ViewController> weak = shared_from_this();
  // Saved only once the mail program took the message. The presenter
  // dismisses it: after the presentation has settled, also when the outcome
  // comes at once.
  mailHandOff()(MailDraft{to_, subject_, body_, html_, attachments_}, [weak](bool handed) {
    RunLoop::main().post([weak, handed] {
      if (auto self = std::static_pointer_cast<MailComposeViewController>(weak.lock()))
        self->handOffAnswered(handed);
    });
  });
}

void MailComposeViewController::finish(Result r) {
  if (finishedOnce_) return;
  finishedOnce_ = true;
  if (finished_) finished_(*this, r);
}

bool MessageComposeViewController::canSendText() { return g_canSendText || !textUnavailableReason().empty(); }
void MessageComposeViewController::setCanSendText(bool can) { g_canSendText = can; }
void MessageComposeViewController::setUnavailableReason(std::string reason) {
  textUnavailableReason() = std::move(reason);
}

void MessageComposeViewController::viewDidLoad() {
  ViewController::viewDidLoad();
  const std::string& reason = textUnavailableReason();
  if (reason.empty() || g_canSendText) {
    addLines(*this, {"To: " + joined(to_), body_});
    return;
  }
  addLines(*this, {reason, "To: " + joined(to_), body_});
  addCloseButton(*this, kCloseButtonTag, Result::Failed);
}

void MessageComposeViewController::finish(Result r) {
  if (finished_) finished_(*this, r);
}

}  // namespace platform::ui
