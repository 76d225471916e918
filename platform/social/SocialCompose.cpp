/*
 * Keeps the draft of a compose sheet until it ends, then records the post and hands control back
 * to the caller. The factory gives a sheet only for a service whose account switch is on; text,
 * pictures and links go in before presenting, since the setters refuse once the sheet is visible.
 * The switches and the list of posts belong to the whole process and outlast any one sheet until
 * reset() clears them.
 */
#include "platform/social/SocialCompose.h"

#include <map>

#include "platform/ui/Controls.h"

namespace platform::social {

namespace {
std::map<ServiceType, bool>& accounts() {
  static std::map<ServiceType, bool> a;
  return a;
}
std::vector<ComposedPost>& posted() {
  static std::vector<ComposedPost> p;
  return p;
}
const char* serviceName(ServiceType t) { return t == ServiceType::Twitter ? "Twitter" : "Facebook"; }
}  // namespace

bool SocialComposeViewController::isAvailableForServiceType(ServiceType t) {
  // Looks up with find(), as operator[] would add an entry just for asking; a service that was
  // never set counts as off.
  auto it = accounts().find(t);
  return it != accounts().end() && it->second;
}

void SocialComposeViewController::setAccountConfigured(ServiceType t, bool configured) { accounts()[t] = configured; }

std::shared_ptr<SocialComposeViewController> SocialComposeViewController::composeViewControllerForServiceType(
    ServiceType t) {
  if (!isAvailableForServiceType(t)) return nullptr;
  return std::make_shared<SocialComposeViewController>(t);
}

const std::vector<ComposedPost>& SocialComposeViewController::postedItems() { return posted(); }

void SocialComposeViewController::reset() {
  accounts().clear();
  posted().clear();
}

SocialComposeViewController::SocialComposeViewController(ServiceType t) : service_(t) { setTitle(serviceName(t)); }

void SocialComposeViewController::viewDidLoad() {
  // A plain card: the service, the text and how many pictures go along.
  auto* v = view();
  v->setBackgroundColor(ui::Color::whiteColor());
  auto title = std::make_shared<ui::Label>();
  title->setText(serviceName(service_));
  title->setFrame({20, 20, 400, 30});
  v->addSubview(title);
  auto body = std::make_shared<ui::Label>();
  body->setText(text_);
  body->setNumberOfLines(0);
  body->setFrame({20, 60, 500, 200});
  v->addSubview(body);
}

bool SocialComposeViewController::setInitialText(std::string text) {
  if (isVisible()) return false;
  text_ = std::move(text);
  return true;
}

bool SocialComposeViewController::addImage(ui::ImagePtr image) {
  if (isVisible() || !image) return false;
  images_.push_back(std::move(image));
  return true;
}

bool SocialComposeViewController::addURL(std::string url) {
  if (isVisible()) return false;
  urls_.push_back(std::move(url));
  return true;
}

void SocialComposeViewController::finish(Result r) {
  // The first call wins: a second one neither records the post again nor runs the completion
  // twice.
  if (finished_) return;
  finished_ = true;
  if (r == Result::Done) posted().push_back({service_, text_, images_, urls_});
  if (completion_) {
    // Runs a copy, so a handler that sets another handler or lets the sheet go does not destroy
    // the function while it runs.
    auto c = completion_;
    c(r);
  } else {
    dismissViewController(true);
  }
}

}  // namespace platform::social
