// The platform's mail and text-message composers. Headless: a composer
// records what the caller put in (recipients, subject, body, attachments)
// and finishes when the user (or a test) sends, saves or cancels through
// finish(). Whether the device can send at all is a process-wide switch,
// off until a test or the platform turns it on.
//
// On a desktop the platform sets where mail goes (setHandOff: the desktop's
// mail program): a presented mail composer hands its message over, says
// so while it waits, and finishes by itself once the mail program has
// answered, Saved (it waits in the mail program, which sends it) or Failed;
// its Close leaves it meanwhile (Cancelled). A desktop cannot send text messages: with a reason set
// (setUnavailableReason) the message composer is offered, shows the reason
// and its Close finishes it as Failed.
//
// Threads: main thread only.
// Ownership: the presenting screen presents the composer modally; the
// presentation keeps it until it is dismissed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/ViewController.h"

namespace platform::ui {

class Label;

struct ComposerAttachment {
  std::vector<uint8_t> data;
  std::string mimeType;
  std::string fileName;
};

struct MailDraft {
  std::vector<std::string> to;
  std::string subject, body;
  bool html = false;
  std::vector<ComposerAttachment> attachments;
};

class MailComposeViewController : public ViewController {
 public:
  enum class Result { Cancelled, Saved, Sent, Failed };
  using Finished = std::function<void(MailComposeViewController&, Result)>;
  // Whether the machine's mail program took the message; called once, on
  // the main thread, possibly after the hand-off returned.
  using HandedOver = std::function<void(bool handed)>;
  // Takes a composed message to the machine's mail program and calls
  // `handed` with the outcome.
  using HandOff = std::function<void(const MailDraft&, HandedOver handed)>;

  static bool canSendMail();
  static void setCanSendMail(bool can);
  // Null: composers wait for finish().
  static void setHandOff(HandOff handOff);

  // The line over a composer on a desktop while the mail program has not
  // answered, and once it took the message; the Close button that leaves
  // the composer without waiting.
  static constexpr const char* kHandingOverText = "Handing the message to the desktop's mail program...";
  static constexpr const char* kHandedText = "Handed to the desktop's mail program";
  static constexpr int kCloseButtonTag = 9102;

  const char* className() const override { return "MailComposeViewController"; }
  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;

  void setToRecipients(std::vector<std::string> to) { to_ = std::move(to); }
  const std::vector<std::string>& toRecipients() const { return to_; }
  void setSubject(std::string s) { subject_ = std::move(s); }
  const std::string& subject() const { return subject_; }
  void setMessageBody(std::string body, bool isHTML) {
    body_ = std::move(body);
    html_ = isHTML;
  }
  const std::string& messageBody() const { return body_; }
  bool isHTML() const { return html_; }
  void addAttachmentData(std::vector<uint8_t> data, std::string mimeType, std::string fileName) {
    attachments_.push_back({std::move(data), std::move(mimeType), std::move(fileName)});
  }
  const std::vector<ComposerAttachment>& attachments() const { return attachments_; }
  void setMailComposeDelegate(Finished f) { finished_ = std::move(f); }

  // The user ends the composer; the delegate decides what follows. Only the
  // first outcome counts: the mail program's answer after a Close is not told.
  void finish(Result r);

 private:
  void handOffAnswered(bool handed);

  bool handedOver_ = false, finishedOnce_ = false;
  std::shared_ptr<Label> handOffLine_;
  std::vector<std::string> to_;
  std::string subject_, body_;
  bool html_ = false;
  std::vector<ComposerAttachment> attachments_;
  Finished finished_;
};

class MessageComposeViewController : public ViewController {
 public:
  enum class Result { Cancelled, Sent, Failed };
  using Finished = std::function<void(MessageComposeViewController&, Result)>;

  static bool canSendText();
  static void setCanSendText(bool can);
  // Why this machine cannot send them ("" for none); with one, canSendText
  // answers true so the person is told.
  static void setUnavailableReason(std::string reason);
  // The Close button of a composer that cannot send.
  static constexpr int kCloseButtonTag = 9101;

  const char* className() const override { return "MessageComposeViewController"; }
  void viewDidLoad() override;

  void setRecipients(std::vector<std::string> to) { to_ = std::move(to); }
  const std::vector<std::string>& recipients() const { return to_; }
  void setBody(std::string body) { body_ = std::move(body); }
  const std::string& body() const { return body_; }
  void addAttachmentData(std::vector<uint8_t> data, std::string mimeType, std::string fileName) {
    attachments_.push_back({std::move(data), std::move(mimeType), std::move(fileName)});
  }
  const std::vector<ComposerAttachment>& attachments() const { return attachments_; }
  void setMessageComposeDelegate(Finished f) { finished_ = std::move(f); }

  void finish(Result r);

 private:
  std::vector<std::string> to_;
  std::string body_;
  std::vector<ComposerAttachment> attachments_;
  Finished finished_;
};

}  // namespace platform::ui
