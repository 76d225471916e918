// The platform's social compose sheet (Twitter, Facebook). Headless: the
// sheet keeps the initial text, images and links the caller put in and ends
// when the user (or a test) posts or cancels through finish(). Posted
// sheets are kept in a process-wide list so screens' tests can read what
// left the device.
//
// Whether a service can be used is whether an account for it is configured
// on the device; that is a process-wide switch per service, off until the
// platform (or a test) turns it on.
//
// Threads: main thread only.
// Ownership: the presenting screen presents the sheet modally; the
// presentation keeps it until it is dismissed.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/Image.h"
#include "platform/ui/ViewController.h"

namespace platform::social {

enum class ServiceType { Twitter, Facebook };

// A post that left the device through a compose sheet.
struct ComposedPost {
  ServiceType service;
  std::string text;
  std::vector<ui::ImagePtr> images;
  std::vector<std::string> urls;
};

class SocialComposeViewController : public ui::ViewController {
 public:
  enum class Result { Cancelled, Done };
  using Completion = std::function<void(Result)>;

  // Whether an account of the service is configured on the device.
  static bool isAvailableForServiceType(ServiceType t);
  static void setAccountConfigured(ServiceType t, bool configured);
  // Null when the service has no account (as the platform answers).
  static std::shared_ptr<SocialComposeViewController> composeViewControllerForServiceType(ServiceType t);
  // Posts made through sheets since the last reset (oldest first).
  static const std::vector<ComposedPost>& postedItems();
  // Forgets posts and account switches (tests).
  static void reset();

  explicit SocialComposeViewController(ServiceType t);
  const char* className() const override { return "SocialComposeViewController"; }
  void viewDidLoad() override;

  ServiceType serviceType() const { return service_; }
  // Each answers false when the sheet is already shown, as the platform does.
  bool setInitialText(std::string text);
  bool addImage(ui::ImagePtr image);
  bool addURL(std::string url);
  const std::string& initialText() const { return text_; }
  const std::vector<ui::ImagePtr>& images() const { return images_; }
  const std::vector<std::string>& urls() const { return urls_; }
  void setCompletionHandler(Completion c) { completion_ = std::move(c); }

  // The user posts (Done: the post is recorded) or cancels. The completion
  // decides what follows; without one the sheet dismisses itself.
  void finish(Result r);

 private:
  ServiceType service_;
  std::string text_;
  std::vector<ui::ImagePtr> images_;
  std::vector<std::string> urls_;
  Completion completion_;
  bool finished_ = false;
};

}  // namespace platform::social
