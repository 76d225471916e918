#include "platform/ui/Composers.h"

#include <atomic>
#include <memory>

#include "platform/ui/Controls.h"

namespace platform::ui {

namespace {

std::atomic<bool> g_canSendMail{false};
std::atomic<bool> g_canSendText{false};

// A plain sheet: one label per line, so a picture shows what was composed.
void addLines(ViewController& composer, const std::vector<std::string>& lines) {
  View* root = composer.view();
  root->setBackgroundColor(Color::rgb(1, 1, 1));
  double y = 60;
  for (const auto& line : lines) {
    auto label = std::make_shared<Label>(Rect(20, y, root->bounds().size.width - 40, 30));
    label->setAutoresizingMask(autoresizing::FlexibleWidth);
    label->setText(line);
    root->addSubview(label);
    y += 36;
  }
}

std::string joined(const std::vector<std::string>& list) {
  std::string out;
  for (const auto& item : list) out += (out.empty() ? "" : ", ") + item;
  return out;
}

}  // namespace

bool MailComposeViewController::canSendMail() { return g_canSendMail; }
void MailComposeViewController::setCanSendMail(bool can) { g_canSendMail = can; }

void MailComposeViewController::viewDidLoad() {
  ViewController::viewDidLoad();
  addLines(*this, {"To: " + joined(to_), "Subject: " + subject_, body_});
}

void MailComposeViewController::finish(Result r) {
  if (finished_) finished_(*this, r);
}

bool MessageComposeViewController::canSendText() { return g_canSendText; }
void MessageComposeViewController::setCanSendText(bool can) { g_canSendText = can; }

void MessageComposeViewController::viewDidLoad() {
  ViewController::viewDidLoad();
  addLines(*this, {"To: " + joined(to_), body_});
}

void MessageComposeViewController::finish(Result r) {
  if (finished_) finished_(*this, r);
}

}  // namespace platform::ui
