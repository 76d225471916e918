// The chat screen's share mode (tick messages, send them to Facebook,
// Twitter or e-mail), grouped mode (only one kind of one sender's
// messages), deleting a message and the table's editing mode.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "engine/services/impl/NgnContact.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnHistoryService.h"
#include "engine/services/impl/NgnHistorySMSEvent.h"
#include "iPad/UI/navigation/ScreenNavigation.h"
#include "iPad/UI/app/shared/LocalizedText.h"
#include "iPad/UI/chat/BaloonCell.h"
#include "iPad/UI/chat/ChatViewController.h"
#include "iPad/UI/chat/MessagesViewController.h"
#include "messaging/NgnSMS.h"
#include "platform/Bundle.h"
#include "platform/Log.h"
#include "platform/social/SocialCompose.h"
#include "platform/ui/Controls.h"

using namespace platform::ui;

namespace {

using ui_text::L;

NgnHistoryService* shareHistory() { return NgnEngine::getInstance()->getHistoryService(); }

NgnSMSKind kindOf(const NgnHistorySMSEvent& e) {
  auto sms = const_cast<NgnHistorySMSEvent&>(e).getSMSParser();
  return sms ? sms->smsKind() : NgnSMSKindText;
}

// The body's text without a room's "<sender>" tail.
std::string textOf(NgnHistorySMSEvent& e) {
  auto sms = e.getSMSParser();
  std::string text = sms ? sms->text() : std::string();
  size_t cut = text.find("<sender>");
  if (cut != std::string::npos) text.resize(cut);
  return text;
}

// The label of an option-panel slot (its button's caption).
Label* slotLabel(View* slot) {
  if (!slot) return nullptr;
  for (auto& v : slot->subviews())
    if (auto* l = dynamic_cast<Label*>(v.get())) return l;
  return nullptr;
}

void showSlot(View* slot, bool shown) {
  if (slot) slot->setHidden(!shown);
}

// Who wrote a message: "Me" for the user's own, the room member for a room
// message, else the party (the bubble's layout fills `sender` for display).
std::string senderOf(const NgnHistorySMSEvent& e, bool room) {
  if (e.status() == HistoryEventStatus_Outgoing) return "Me";
  if (room && !e.sender().empty() && e.sender() != "Me") return e.sender();
  return e.remoteParty();
}

constexpr char kTwitterNoAccountTitle[] = "No Twitter Accounts";
constexpr char kTwitterNoAccountText[] =
    "There are no Twitter accounts configured. You can add or create a Twitter account in Settings.";

}  // namespace

// ---- Share mode --------------------------------------------------------------

void ChatViewController::setSettingItemForMode(bool inMode) {
  if (!setting) return;
  if (inMode) {
    setting->setTitle(L("Cancel"));
    setting->setImage(nullptr);
  } else {
    setting->setTitle("");
    setting->setImage(Image::named(isGroupChat_ ? "group.png" : "user.png"));
  }
  // The bar draws its items when they are set.
  auto items = navigationItem().rightBarButtonItems();
  navigationItem().setRightBarButtonItems(items);
}

void ChatViewController::enableShareMode(bool on) {
  if (!on) checkArray_.clear();
  _isShareModeEnable = on;
  if (!isExpand_) showActionbnt(true);
  if (isViewLoaded()) view()->endEditing(true);
  struct Face {
    Button* button;
    View* slot;
    const char* shareImage;
    const char* shareTitle;
    const char* image;
    const char* title;
  };
  const Face faces[] = {
      {buttonPhotos, photosView, "action_facebook.png", "Facebook", "action_messaging.png", "Photos"},
      {buttonEmotion, emotionView, "action_twitter.png", "Twitter", "action_emotion.png", "Emotion"},
      {buttonRecordVideo, videoView, "action_email.png", "Email", "action_messaging_video.png", "Video"},
  };
  for (const auto& f : faces) {
    Label* label = slotLabel(f.slot);
    if (on) {
      // The face the button had, given back when share mode ends.
      if (f.button && !normalFaces_.count(f.button))
        normalFaces_[f.button] = {f.button->imageForState(ControlState::Normal), label ? label->text() : L(f.title)};
      if (f.button) f.button->setImage(Image::named(f.shareImage));
      if (label) label->setText(L(f.shareTitle));
    } else if (auto saved = normalFaces_.find(f.button); f.button && saved != normalFaces_.end()) {
      f.button->setImage(saved->second.image ? saved->second.image : Image::named(f.image));
      if (label) label->setText(saved->second.title);
    } else if (f.button) {
      f.button->setImage(Image::named(f.image));
      if (label) label->setText(L(f.title));
    }
  }
  setSettingItemForMode(on || isGroupMode_);
  if (on) {
    // Twitter has its button: the voice note's would be a second one,
    // still titled "Voice".
    for (View* slot :
         {locationBtnView, audiocallView, inforView, vCardView, videoCallView, pushtotalkView, scheduleView, voiceView})
      showSlot(slot, false);
  } else {
    // Back to the panel the conversation had: its message kinds, and the
    // mode's own slots where the mode puts them.
    for (View* slot : {locationBtnView, vCardView, emotionView, voiceView}) showSlot(slot, true);
    if (isModal())
      addbuttReturnCall();
    else
      hideButtonRTC();
    updateMenuFunction();
  }
  // Other slots show now: the panel lays them out again (and takes their rows' height).
  resetViews();
  reloadData();
}

ChatViewController::EventPtr ChatViewController::pageEventAtTag(int tag) const {
  std::lock_guard<std::recursive_mutex> lock(pageMutex_);
  if (tag < 1 || tag > int(showListLoadMore_.size())) return nullptr;
  return showListLoadMore_[size_t(tag - 1)];
}

void ChatViewController::addCheckOject(int tag) {
  if (auto e = pageEventAtTag(tag)) checkArray_.insert(e->id());
}

void ChatViewController::removeCheckOject(int tag) {
  if (auto e = pageEventAtTag(tag)) checkArray_.erase(e->id());
}

bool ChatViewController::isCheckAtIndex(int tag) const {
  auto e = pageEventAtTag(tag);
  return e && checkArray_.count(e->id()) != 0;
}

void ChatViewController::facebookShare() {
  if (_isShareModeEnable) colectionCheck(0);
}

void ChatViewController::twitterShare() {
  if (_isShareModeEnable) colectionCheck(1);
}

void ChatViewController::emailShare() {
  if (_isShareModeEnable) colectionCheck(2);
}

// Collects the ticked messages of the whole list (not only the rows on
// screen), oldest first.
void ChatViewController::colectionCheck(int target) {
  std::string text = "Tulvex chat: \n";
  std::vector<ImagePtr> images;
  auto me = NgnEngine::getInstance()->myContact();
  const std::string myName = me ? me->displayName().value_or("") : std::string();
  std::vector<EventPtr> ticked;
  for (auto& e : messages())
    if (checkArray_.count(e->id())) ticked.push_back(e);
  auto entry = [&](const EventPtr& e, const std::string& body) {
    std::string name = senderOf(*e, isGroupChat_);
    if (name == "Me") name = myName;
    text += " \n " + name + ": " + body;
  };
  for (auto& e : ticked) {
    std::string body = textOf(*e);
    if (!body.empty()) entry(e, body);
    if (!(kindOf(*e) & NgnSMSKindImage)) continue;
    entry(e, "[Photo]");
    if (ticked.size() != 1) continue;
    // One picture alone goes as the picture.
    auto file = e->getLocalMediaFile();
    ImagePtr picture = file ? Image::fromFile(file->string()) : nullptr;
    if (picture) images.push_back(picture);
    if (target == 0)
      chat::BaloonCell::shareFacebookWithImage(picture);
    else if (target == 1)
      shareTwitterWithText(text, images);
    else
      shareEmailWithText(text, images);
    return;
  }
  if (target == 0)
    chat::BaloonCell::shareFacebookWithText(text);
  else if (target == 1)
    shareTwitterWithText(text, images);
  else
    shareEmailWithText(text, images);
}

void ChatViewController::showAlertMessage(const std::string& message, const std::string& title) {
  auto alert = std::make_shared<AlertView>(title, message, nullptr, L("OK"));
  alert->show();
}

void ChatViewController::shareTwitterWithText(const std::string& text, const std::vector<ImagePtr>& images) {
  using platform::social::ServiceType;
  using Sheet = platform::social::SocialComposeViewController;
  auto sheet = Sheet::composeViewControllerForServiceType(ServiceType::Twitter);
  if (!sheet) {
    showAlertMessage(L(kTwitterNoAccountText), L(kTwitterNoAccountTitle));
    return;
  }
  std::string flat;
  std::copy_if(text.begin(), text.end(), std::back_inserter(flat), [](char c) { return c != '\n' && c != '\r'; });
  sheet->setInitialText(flat);
  if (!images.empty()) sheet->addImage(images.front());
  std::weak_ptr<Sheet> weak = sheet;
  sheet->setCompletionHandler([weak](Sheet::Result r) {
    platform::log::line(r == Sheet::Result::Done ? "Success" : "ResultCancelled");
    if (auto s = weak.lock()) s->dismissViewController(true);
  });
  presentViewController(sheet, true);
}

void ChatViewController::shareEmailWithText(const std::string& text, const std::vector<ImagePtr>& images) {
  auto mail = std::make_shared<MailComposeViewController>();
  mail->setMailComposeDelegate(
      [this](MailComposeViewController& c, MailComposeViewController::Result r) { mailComposeControllerDidFinish(c, r); });
  mail->setSubject(L("Message from Tulvex"));
  mail->setMessageBody(text.empty() ? L("This is message from Tulvex chat") : text, true);
  for (size_t i = 0; i < images.size(); ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "iTulvex_%d", int(i));
    mail->addAttachmentData(images[i]->pngData(), "image/png", name);
  }
  presentViewController(mail, true);
}

void ChatViewController::mailComposeControllerDidFinish(MailComposeViewController& composer,
                                                        MailComposeViewController::Result result) {
  if (result == MailComposeViewController::Result::Sent) platform::log::line("It's away!");
  composer.dismissViewController(true);
}

// ---- Grouped mode --------------------------------------------------------------

void ChatViewController::reloadGroupTable(const EventPtr& message) {
  if (!message) return;
  {
    std::scoped_lock lock(messagesMutex_, pageMutex_);
    messageGroup_ = messages_;
    const NgnSMSKind kind = kindOf(*message);
    NgnSMSKind bit = 0;
    for (NgnSMSKind b : {NgnSMSKindImage, NgnSMSKindAudio, NgnSMSKindVideo, NgnSMSKindLocation, NgnSMSKindVCard})
      if (kind & b) {
        bit = b;
        break;
      }
    if (bit != 0) {
      const std::string sender = senderOf(*message, isGroupChat_);
      auto drop = [&](const EventPtr& e) { return senderOf(*e, isGroupChat_) == sender && !(kindOf(*e) & bit); };
      messages_.erase(std::remove_if(messages_.begin(), messages_.end(), drop), messages_.end());
      showListLoadMore_.erase(std::remove_if(showListLoadMore_.begin(), showListLoadMore_.end(), drop),
                              showListLoadMore_.end());
    }
  }
  isGroupMode_ = true;
  setSettingItemForMode(true);
  reloadData();
}

void ChatViewController::reloadUnGroupTable() {
  isGroupMode_ = false;
  setSettingItemForMode(_isShareModeEnable);
  refreshDataAndReload();
  std::lock_guard<std::recursive_mutex> lock(messagesMutex_);
  messageGroup_.clear();
}

// ---- Deleting and editing ---------------------------------------------------------

void ChatViewController::deleteMessage(int tag) {
  // The row leaves when the history confirms the removal.
  if (auto e = pageEventAtTag(tag)) shareHistory()->deleteEvent(e);
  reloadData();
}

// The conversation list in its forward mode: an existing conversation or
// room takes the message, or "New Chat" picks people in the contact picker.
// The navigation keeps the message until it is sent or the list is cancelled.
void ChatViewController::presentForwardPicker(const EventPtr& message) {
  if (!message) return;
  navigation::ScreenNavigation::current().setForwardedMessage(message);
  presentViewController(std::make_shared<MessagesViewController>(), false);
}

void ChatViewController::onSettingItem() {
  if (_isShareModeEnable) {
    enableShareMode(false);
    return;
  }
  if (isGroupMode_) {
    reloadUnGroupTable();
    return;
  }
  chatSetting();
}

void ChatViewController::onBarBtnEditOrDoneClick() {
  if (_isShareModeEnable) {
    enableShareMode(false);
    return;
  }
  if (!tableView || !barBtnEditOrDone || !barBtnMessagesOrClear) return;
  const bool editing = !tableView->isEditing();
  tableView->setEditing(editing, true);
  barBtnEditOrDone->setTitle(L(editing ? "Done" : "Edit"));
  barBtnMessagesOrClear->setTitle(L(editing ? "Clear All" : "Messages"));
  // "Clear All" stands in for the back button while editing (ends editing
  // too, so the list is not left mid-edit); the reload below puts "Done" in
  // place of the screen's own items (showBarItems).
  navigationItem().setLeftBarButtonItem(editing ? barBtnMessagesOrClear : nullptr);
  // The list's tap would end the swipe-delete; it waits while editing.
  for (auto& g : tableView->gestureRecognizers()) {
    if (dynamic_cast<TapGestureRecognizer*>(g.get()) && editing) {
      listTap_ = g;
      tableView->removeGestureRecognizer(g.get());
      break;
    }
  }
  if (!editing && listTap_) {
    tableView->addGestureRecognizer(listTap_);
    listTap_.reset();
  }
  reloadData();
}

void ChatViewController::onBarBtnMessagesOrClearClick() {
  if (tableView && tableView->isEditing()) {
    onBarBtnEditOrDoneClick();
    return;
  }
  if (presentedViewController()) dismissViewController(true);
}
