// The chat screen's writing side: sending the field's text, the send
// button's two faces, typing states both ways, the emoticon bar and the
// per-party draft.
#include "engine/services/impl/NgnConfigurationEntry.h"
#include "engine/services/impl/NgnConfigurationService.h"
#include "engine/services/impl/NgnContact.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnHistoryService.h"
#include "engine/services/impl/NgnHistorySMSEvent.h"
#include "engine/services/impl/NgnPhoneNumber.h"
#include "engine/services/impl/NgnStringUtils.h"
#include "iPad/UI/app/shared/LocalizedText.h"
#include "iPad/UI/chat/ChatDraft.h"
#include "iPad/UI/chat/ChatViewController.h"
#include "messaging/iTulvexAppDelegate.h"
#include "platform/NotificationCenter.h"
#include "messaging/iTulvexMessageManager.h"
#include "messaging/xmpp/XMPPMessageManager.h"
#include "messaging/xmpp/XMPPService.h"
#include "platform/Bundle.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"

using namespace platform::ui;

namespace {

using ui_text::L;

constexpr char kComposing[] = "composing";
constexpr char kPaused[] = "paused";
constexpr char kScheduleExpiredText[] = "The appointment of time has passed, please change the appointment time again";
constexpr char kStorageFullText[] =
    "Not enough storage space, messages cannot be saved. Please free some space; messages that fail can be sent again";

std::vector<std::string> strings(const platform::Value& v) {
  std::vector<std::string> out;
  if (const auto* a = v.array())
    for (const auto& s : *a) out.push_back(s.asString());
  return out;
}

platform::Array toArray(const std::vector<std::string>& list) {
  platform::Array out;
  for (const auto& s : list) out.emplace_back(s);
  return out;
}

}  // namespace

// ---- Sending ---------------------------------------------------------------

bool ChatViewController::sendTextMessage(const std::string& text) {
  sendChatStateNotification(kPaused);
  if (NgnStringUtils::isEmptyOrSpaceAndNewline(text)) return true;
  if (!isLockSchedule_ && !TrackCurrentTime()) {
    showExpiredSendAlert();
    return false;
  }
  currentEvent_ = NgnHistoryEvent::createSMSEventWithStatus(HistoryEventStatus_Outgoing, remoteParty_, text,
                                                            "text/plain");
  currentEvent_->setSchedule(scheduleForNewMessage());
  auto* history = NgnEngine::getInstance()->getHistoryService();
  if (history->unsavedCount() > 0 && history->isOutOfSpace()) {
    // The disk is full: a message that could not be kept is not sent; it
    // shows as failed, to be sent again once there is room.
    currentEvent_->setStatus(HistoryEventStatus_Failed);
  } else {
    iTulvexMessageManager::sendMessage(currentEvent_);
  }
  isNeedScrollToBottom_ = true;
  if (!history->addEvent(currentEvent_) && history->isOutOfSpace()) showStorageFullAlert();
  return true;
}

void ChatViewController::sendFieldText() {
  if (!textView) return;
  // A send that did not happen (a schedule whose time has passed) keeps
  // what was typed; a blank text goes, sent or not.
  if (sendTextMessage(textView->text())) textView->setText("");
  resizeTextView();
}

void ChatViewController::showStorageFullAlert() {
  if (storageAlertShown_) return;
  storageAlertShown_ = true;
  alert_ = std::make_shared<AlertView>("", kStorageFullText, nullptr, "OK");
  alert_->show();
}

void ChatViewController::showExpiredSendAlert() {
  alert_ = std::make_shared<AlertView>("", kScheduleExpiredText, nullptr, "OK");
  alert_->show();
}

void ChatViewController::showSendFace() {
  if (!buttonSend) return;
  buttonSend->setImage(nullptr);
  buttonSend->setBackgroundImage(Image::named(isSixDotX() ? "bkg_btn_send.png" : "btn_OS7.png"));
  buttonSend->setTitle(L("Send"));
}

void ChatViewController::resizeTextView() {
  if (!textView || !buttonSend) return;
  const std::string& text = textView->text();
  if (!NgnStringUtils::isEmptyOrSpaceAndNewline(text) || isModal()) {
    isRecordMode_ = false;
    showSendFace();
  } else {
    isRecordMode_ = true;
    buttonSend->setBackgroundImage(nullptr);
    buttonSend->setTitle("");
    buttonSend->setImage(Image::named("RC48.png"));
  }
  // A field that takes another line keeps the newest message in view; a
  // keystroke on the same line reloads nothing.
  double lines = fieldTextHeight();
  if (lines != fieldContentHeight_) {
    fieldContentHeight_ = lines;
    resetViews();  // the field and the footer take the new height
    scrollToBottom(false);
  }
}

// The height the field's text asks for, measured no further than the field
// can grow: a text longer than kLongFieldText never fits in its five lines,
// and laying a long text out at every keystroke made typing one slow.
double ChatViewController::fieldTextHeight() const {
  if (!textView || textView->text().empty()) return 0;
  if (textView->text().size() > kLongFieldText) return kMaxFieldHeight + 1;
  return textView->contentSize().height;
}

void ChatViewController::textViewDidChange(TextView& field) {
  sendChatStateNotification(field.text().empty() ? kPaused : kComposing);
  resizeTextView();
}

bool ChatViewController::textViewShouldReturn(TextView& field) {
  // A person at a keyboard sends with Return; the line break it would type
  // never becomes part of the message. An empty field stays as it is; one
  // of blanks is emptied, as the send button does.
  if (field.text().empty()) return false;
  if (&field == textView) {
    sendFieldText();
  } else if (sendTextMessage(field.text())) {
    field.setText("");
  }
  return false;
}

bool ChatViewController::textViewShouldBeginEditing(TextView&) {
  if (!isLockSchedule_ && !TrackCurrentTime()) showAlerScheduleTime();
  return true;
}

// ---- Typing states ---------------------------------------------------------

void ChatViewController::sendChatStateNotification(const std::string& state) {
  double t = now();
  bool paused = state == kPaused;
  if (!paused && t - statusTime_ <= kComposingInterval) return;
  auto* shell = ::iTulvexAppDelegate::sharedInstance();
  if (auto service = shell ? shell->xmppService() : nullptr) service->sendChatState(state, remoteParty_);
  statusTime_ = paused ? 0 : t;
}

void ChatViewController::chatStateChanged(const platform::Notification& n) {
  auto message = n.objectAs<XMPPElement>();
  if (!message || !lbChatState) return;
  bool counts = false;
  std::string name;
  if (XMPPMessageManager::isComposingState(*message)) {
    if (!isGroupChat_) {
      auto from = XMPPJID::parse(message->attributeString("from"));
      name = from ? from->user : "";
      counts = !name.empty() && name == remoteParty_;
    } else {
      std::string me = NgnEngine::getInstance()->getConfigurationService()->getStringWithKey(IDENTITY_IMPI);
      name = XMPPMessageManager::getSenderID(*message);
      counts = XMPPMessageManager::getGroupID(*message) == remoteParty_ && name != me;
    }
  }
  if (!counts) {
    stopChatState();
    return;
  }
  if (!lbChatState->isHidden()) return;  // the first timer still hides it
  lbChatState->setText(name + " " + L("is typing."));
  lbChatState->setHidden(false);
  if (chatStateTimer_) chatStateTimer_->invalidate();
  std::weak_ptr<ViewController> weak = weak_from_this();
  chatStateTimer_ = platform::Timer::scheduled(platform::seconds(kTypingLabelSeconds), false, [weak, this](platform::Timer&) {
    if (weak.lock()) stopChatState();
  });
}

void ChatViewController::stopChatState() {
  if (chatStateTimer_) chatStateTimer_->invalidate();
  chatStateTimer_.reset();
  if (lbChatState) lbChatState->setHidden(true);
}

// ---- Emoticons -------------------------------------------------------------

void ChatViewController::loadListEmotions() {
  listEmotion_.clear();
  emotionsText_.clear();
  footEmotionBar_ = make<View>(Rect(0, 0, 320, 220));
  footEmotionBar_->setBackgroundColor(Color::whiteColor());
  platform::Value list;
  if (auto path = platform::Bundle::main().pathForResource("iTulvexArray", "plist"))
    list = platform::plist::readFile(*path).value_or(platform::Value());
  auto names = strings(list["Emotions"]);
  emotionsText_ = strings(list["EmotionsText"]);
  for (size_t i = 0; i < names.size(); ++i) {
    listEmotion_.push_back(names[i]);
    int index = int(i);
    auto b = make<Button>(Rect((index % 5) * 64 + 13, (index / 5) * 64 + 13, 32, 32));
    b->setTag(kEmotionTagBase + index);
    if (auto picture = Image::named(names[i]))
      b->setBackgroundImage(picture);
    else if (i < emotionsText_.size())
      b->setTitle(emotionsText_[i]);  // no picture: the code itself
    b->setTitleColor(Color::darkGray());
    b->titleLabel()->setFont(Font::system(9));
    b->addTarget(ControlEvent::TouchUpInside, [this, index](Control&) { iconSelected(kEmotionTagBase + index); }, this);
    footEmotionBar_->addSubview(b);
  }
  auto& defaults = platform::UserDefaults::standard();
  defaults.set("listEmotion", platform::Value(toArray(listEmotion_)));
  defaults.set("emotionsText", platform::Value(toArray(emotionsText_)));
}

void ChatViewController::showEmotionBar() {
  // In share mode the emoticon button shares to Twitter.
  if (_isShareModeEnable) {
    twitterShare();
    return;
  }
  if (isAudioRecording() || !buttonEmotion) return;
  dismissPicker();
  auto holder = std::make_shared<ViewController>();
  holder->view()->addSubview(footEmotionBar_);
  popoverControllerEmotion_ = std::make_shared<PopoverController>(holder);
  popoverControllerEmotion_->setPopoverContentSize({320, 220});
  View* in = isModal() ? presentationView() : viewFooter;
  if (!in) in = view();
  Rect anchor = buttonEmotion->convertRect(buttonEmotion->bounds(), in);
  popoverControllerEmotion_->presentFromRect(anchor, in, PopoverArrow::Down, true);
}

void ChatViewController::iconSelected(int tag) {
  size_t index = size_t(tag - kEmotionTagBase);
  if (!textView || index >= emotionsText_.size()) return;
  textView->setText(textView->text() + emotionsText_[index]);
  resizeTextView();
}

void ChatViewController::dismissPicker() {
  if (popoverControllerEmotion_ && popoverControllerEmotion_->isPopoverVisible()) popoverControllerEmotion_->dismiss(true);
  popoverControllerEmotion_.reset();
}

// ---- Drafts ----------------------------------------------------------------

std::string ChatViewController::draftKey() const { return chatdraft::conversationKey(remoteParty_, contact_); }

void ChatViewController::saveDraft() {
  if (!textView) return;
  chatdraft::write(remoteParty_, contact_, textView->text());
}

void ChatViewController::restoreDraft() {
  if (!textView) return;
  textView->setText(chatdraft::read(remoteParty_, contact_));
}
