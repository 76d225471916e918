// The chat screen's frame: the party and its mode, the life cycle, the option
// panel and its buttons, the embedded form, the keyboard and the layout.
#include "iPad/UI/chat/ChatViewController.h"

#include <algorithm>

#include "engine/services/impl/NgnContact.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnFileUtils.h"
#include "engine/services/impl/NgnHistoryEventArgs.h"
#include "engine/services/impl/NgnPhoneNumber.h"
#include "engine/services/impl/NgnScreenUtils.h"
#include "engine/services/impl/NgnUriUtils.h"
#include "iPad/UI/app/shared/LocalizedText.h"
#include "iPad/UI/chat/ChatInterface.h"
#include "iPad/UI/navigation/ScreenNavigation.h"
#include "messaging/iTulvexAppDelegate.h"
#include "messaging/iTulvexMessageManager.h"
#include "messaging/xmpp/XMPPNotificationObjects.h"
#include "messaging/xmpp/XMPPService.h"
#include "platform/Bundle.h"
#include "platform/NotificationCenter.h"
#include "platform/ui/Application.h"
#include "platform/ui/Navigation.h"
#include "platform/ui/Window.h"

using namespace platform::ui;

namespace {

using ui_text::L;

// The media folder attachments are written to.
constexpr char kChatMediaFolder[] = "Vantrelmore/root/media";

std::string contactMainNumber(const std::shared_ptr<NgnContact>& contact) {
  auto number = contact ? contact->getMainPhoneNumber() : nullptr;
  return number ? number->number() : "";
}

bool hasDisplayName(const std::shared_ptr<NgnContact>& contact) {
  return contact && !contact->displayName().value_or("").empty();
}

std::shared_ptr<XMPPService> xmppOfShell() {
  auto* shell = ::iTulvexAppDelegate::sharedInstance();
  return shell ? shell->xmppService() : nullptr;
}

void showChatSlot(View* slot, bool shown) {
  if (slot) slot->setHidden(!shown);
}

void enableButton(Button* b, bool on, std::optional<double> alpha = std::nullopt) {
  if (!b) return;
  b->setEnabled(on);
  if (alpha) b->setAlpha(*alpha);
}

}  // namespace

ChatViewController::ChatViewController() : ViewController(chatui::kInterfaceName) {
  setTitle("Chat");
  chatui::registerInterface();
}

ChatViewController::~ChatViewController() {
  platform::NotificationCenter::defaultCenter().removeObserver(this);
  if (chatStateTimer_) chatStateTimer_->invalidate();
  for (auto* t : {&mytimer_, &timer_, &mapRetry_, &incomingCallTimer_})
    if (*t) (*t)->invalidate();
  if (audioRecorder_) audioRecorder_->setDelegate(nullptr);
  if (locationManager_) locationManager_->setDelegate(nullptr);
  pullDone_.cancel();
  if (tableView) {
    tableView->setDataSource(nullptr);
    tableView->setDelegate(nullptr);
  }
  if (textView) textView->setDelegate(nullptr);
  if (_refreshHeaderView) _refreshHeaderView->setDelegate(nullptr);
}

void ChatViewController::initWithConferenceView(platform::ui::ViewController* conferencePage,
                                                std::function<void()> returnToCall) {
  conferenceView_ = conferencePage;
  returnToCall_ = std::move(returnToCall);
  mRTCButtonShow_ = true;
}

// ---- Party -----------------------------------------------------------------

void ChatViewController::setRemoteParty(const std::string& party) {
  auto* engine = NgnEngine::getInstance();
  setRemoteParty(party, party.empty() ? nullptr : engine->getContactByPhoneNumber(party));
}

void ChatViewController::setRemoteParty(const std::string& party, std::shared_ptr<NgnContact> contact) {
  // Switched while on display: the old party keeps what was typed and
  // scheduled for it, the new one gets its own.
  bool switching = isViewLoaded() && appearance() == Appearance::Appeared && party != remoteParty_;
  // Not on display (a call's chat, its page kept for the next call), the
  // field still holds the old party's text: the new party's own draft takes
  // its place, so nothing typed for one is kept for another. A call's chat
  // still in its page has not saved its text yet: it stays the old party's.
  // One hidden saved it then (perhaps under another account since).
  const bool swapDraftOnly = !switching && isViewLoaded() && party != remoteParty_ && textView;
  if (switching) {
    sendChatStateNotification("paused");
    stopChatState();
    saveDraft();
    if (!isGroupChat_) saveSchedule();
  } else if (swapDraftOnly && showingInConference_ && !remoteParty_.empty()) {
    saveDraft();
  }
  remoteParty_ = party;
  contact_ = std::move(contact);
  remotePartyUri_ = NgnUriUtils::makeValidSipUri(party);
  if (party.empty() || !XMPPService::isMUCChat(party)) {
    mChatRoom_ = nullptr;
    isGroupChat_ = false;
    if (isViewLoaded()) setTopBarHidden(pttBar, true);
  } else {
    auto service = xmppOfShell();
    mChatRoom_ = service ? service->searchRoomFromId(party) : nullptr;
    isGroupChat_ = true;
    if (isViewLoaded()) showPTTTitle();
  }
  std::string title = !party.empty() && XMPPService::isMUCChat(party) ? roomTitle() : partyTitle();
  navigationItem().setTitle(title);
  setTitle(title);
  if (swapDraftOnly) restoreDraft();
  if (switching) {
    restoreDraft();
    restoreSchedule();
    updateContactInfoButton();
    updateMenuFunction();
    resizeTextView();
  }
  // A one-to-one chat turned into a new room (on screen, or under the page
  // that made it): the room's icon and items, not the person's.
  if (isViewLoaded()) {
    if (setting) setting->setImage(Image::named(isGroupChat_ ? "group.png" : "user.png"));
    showBarItems();
  }
  if (isViewLoaded() && view()->window()) refreshDataAndReload();
}

std::string ChatViewController::roomTitle() const {
  auto service = xmppOfShell();
  std::string subject = service ? service->getRoomSubject(remoteParty_) : "";
  int count = service ? service->getRoomParticipantsCount(remoteParty_) : 0;
  char buf[512];
  if (subject.empty())
    std::snprintf(buf, sizeof buf, L("Group chat (%d)").c_str(), count);
  else
    std::snprintf(buf, sizeof buf, "%s (%d)", subject.c_str(), count);
  return buf;
}

std::string ChatViewController::partyTitle() const {
  if (hasDisplayName(contact_)) return contact_->displayName().value_or("") + " (" + contactMainNumber(contact_) + ")";
  if (!remoteParty_.empty()) return remoteParty_;
  return "Unknown";
}

// ---- Life cycle ------------------------------------------------------------

void ChatViewController::viewDidLoad() {
  auto& center = platform::NotificationCenter::defaultCenter();
  center.removeObserver(this);
  if (viewFooter) viewFooter->setBackgroundColor(Color::rgb255(200, 219, 224));
  if (viewFooter) viewFooter->setOpaque(true);
  if (auto* send = dynamic_cast<chat::SendButton*>(buttonSend)) {
    // Hold-to-record (ChatVoiceNote.cpp); a tap sends the field's text.
    auto at = [this, send] { return send->currentTouch().locationInView(view()); };
    send->addTarget(ControlEvent::TouchDown, [this, at](Control&) { beginRecord(at()); }, this);
    send->addTarget(ControlEvent::TouchDragInside | ControlEvent::TouchDragOutside,
                    [this, at](Control&) { mayCancelRecord(at()); }, this);
    send->addTarget(ControlEvent::TouchUpInside | ControlEvent::TouchUpOutside | ControlEvent::TouchCancel,
                    [this, at](Control&) { finishedRecord(at()); }, this);
  }
  ViewController::viewDidLoad();
  isLockSchedule_ = true;
  indexLoadMore_ = 0;
  isExpand_ = false;
  if (textView) textView->returnKeyType = ReturnKeyType::Default;
  NgnFileUtils::createDirectoryAndSubDirectory(kChatMediaFolder);

  setting = BarButtonItem::withImage(Image::named(isGroupChat_ ? "group.png" : "user.png"),
                                     BarButtonItem::Style::Bordered, [this](BarButtonItem&) { onSettingItem(); });
  sendSchedueSMS = BarButtonItem::withImage(Image::named("calendar.png"), BarButtonItem::Style::Plain,
                                            [this](BarButtonItem&) { showSchedule(); });
  schedule = BarButtonItem::withTitle(L("Schedule"), BarButtonItem::Style::Bordered,
                                      [this](BarButtonItem&) { showSchedule(); });
  schedule->setEnabled(false);
  // The table's editing mode (swipe a message away); while editing, Done
  // stands in for the screen's items.
  barBtnEditOrDone = BarButtonItem::withTitle(L("Edit"), BarButtonItem::Style::Bordered,
                                              [this](BarButtonItem&) { onBarBtnEditOrDoneClick(); });
  barBtnMessagesOrClear = BarButtonItem::withTitle(L("Messages"), BarButtonItem::Style::Bordered,
                                                   [this](BarButtonItem&) { onBarBtnMessagesOrClearClick(); });
  if (textView) {
    Rect f = textView->frame();
    textView->setFrame(Rect(f.x(), f.y(), f.width() - 30, f.height()));
    textView->layer().cornerRadius = 10;
    textView->setClipsToBounds(true);
    textView->layer().borderWidth = 1;
    textView->layer().borderColor = Color::gray();
    textView->setDelegate(this);
  }
  if (tableView) {
    tableView->separatorStyle = TableView::SeparatorStyle::None;
    tableView->setDataSource(this);
    // Its rows are deleted by a leftward swipe, as on the tablet.
    tableView->allowsSwipeToDelete = true;
    tableView->setDelegate(this);
    view()->setBackgroundColor(tableView->backgroundColor());
    auto tap = std::make_shared<TapGestureRecognizer>();
    tap->addTarget([this](GestureRecognizer&) {
      if (_isShareModeEnable) enableShareMode(false);
      dismissKeyboard();
    });
    tap->setDelegate(this);
    tableView->addGestureRecognizer(tap);
  }
  observeChatNotifications();
  if (Application::shared().systemVersionNumber() >= 7 && buttonSend) {
    buttonSend->setBackgroundImage(Image::named("btn_OS7.png"));
    buttonSend->layer().cornerRadius = 10;
  }
  loadListEmotions();
  RecordViewInitUI();

  double width = view()->bounds().width();
  double footerTop = viewFooter ? viewFooter->frame().y() : view()->bounds().height() - 60;
  auto typing = make<Label>(Rect(0, footerTop + 30, width, 20));
  typing->setBackgroundColor(Color::clear());
  typing->setTextColor(Color::gray());
  typing->setFont(Font::italicSystem(13));
  typing->setTextAlignment(TextAlignment::Center);
  typing->setText("Who is typing...");
  typing->setHidden(true);
  lbChatState = typing.get();
  view()->addSubview(typing);

  if (connectingView) {
    connectingView->setFrame(Rect(0, -50, width, 50));
    connectingView->setHidden(true);
  }
  yiOS6_ = isSixDotX() ? 0 : 64;

  auto bar = [&](const std::string& title, int tag, std::function<void()> action) {
    auto b = make<Button>(Rect(0, yiOS6_, width, 50));
    b->setBackgroundColor(Color::orange());
    b->setTintColor(Color::orange());
    b->setTitle(title);
    b->setTitleColor(Color::whiteColor());
    b->setAlpha(0.7);
    b->setTag(tag);
    b->addTarget(ControlEvent::TouchUpInside, [action](Control&) { action(); }, this);
    b->setHidden(true);
    view()->addSubview(b);
    return b.get();
  };
  pttBar = bar("Tap to join Push To Talk", kPTTBarTag, [] {});
  scheduleBanner = bar("Schedule mode, click this to cancel!", kScheduleBannerTag, [this] { showScheduleSMS(); });
  scheduleBanner->setAutoresizingMask(autoresizing::FlexibleWidth | autoresizing::FlexibleHeight |
                                      autoresizing::FlexibleLeftMargin | autoresizing::FlexibleRightMargin |
                                      autoresizing::FlexibleTopMargin | autoresizing::FlexibleBottomMargin);

  auto rtc = make<Button>(Rect(0, 20, 200, 40));
  rtc->setTitle(L("Return To Call"));
  rtc->setTitleColor(Color::whiteColor());
  rtc->setBackgroundColor(Color::rgb255(52, 170, 80));
  rtc->layer().cornerRadius = 8;
  rtc->addTarget(ControlEvent::TouchUpInside, [this](Control&) { removeRTC(); }, this);
  rtc->setHidden(true);
  rtc->setAlpha(0);
  buttonRTC = rtc.get();
  view()->addSubview(rtc);

  setUpRoomControls();
  center.addObserver(this, kKeyboardWillShowNotification,
                     [this](const platform::Notification& n) { keyboardNotificationWithNote(n, true); });
  center.addObserver(this, kKeyboardWillHideNotification,
                     [this](const platform::Notification& n) { keyboardNotificationWithNote(n, false); });
  // The screen does not disappear when the program ends or goes to the
  // background: what is being written is kept then too, for the next start.
  for (const char* name :
       {platform::ui::kApplicationWillTerminateNotification, platform::ui::kApplicationDidEnterBackgroundNotification})
    center.addObserver(this, name, [this](const platform::Notification&) {
      if (appearance() == Appearance::Appeared) saveDraft();
    });
}

void ChatViewController::observeChatNotifications() {
  auto& center = platform::NotificationCenter::defaultCenter();
  observeRoomNotifications();
  center.addObserver(this, "kChatStateChanged", [this](const platform::Notification& n) { chatStateChanged(n); });
  center.addObserver(this, "LISTPTT", [this](const platform::Notification&) {
    showPTTTitle();
  });
}

void ChatViewController::viewDidUnload() {
  platform::NotificationCenter::defaultCenter().removeObserver(this);
  if (chatStateTimer_) chatStateTimer_->invalidate();
  chatStateTimer_.reset();
  dismissPicker();
  _refreshHeaderView.reset();
  defaultCell_.reset();
  rowsWidth_ = 0;
  slotLayout_.forget();
  // The outlets pointed into the dropped view tree; the next load binds them again.
  tableView = nullptr;
  textView = nullptr;
  buttonSend = btnExpand = nullptr;
  viewFooter = viewOption = viewCommandMove = connectingView = nullptr;
  buttonPhotos = buttonRecordVideo = buttonRecordAudio = buttonEmotion = buttonMap = btnVcard = nullptr;
  buttonAudioCall = buttonVideoCall = buttonContactInfo = buttonPushToTalk = buttonSchedule = nullptr;
  contactInfoText = nullptr;
  photosView = videoView = voiceView = emotionView = locationBtnView = vCardView = nullptr;
  audiocallView = videoCallView = inforView = pushtotalkView = scheduleView = nullptr;
  lbChatState = nullptr;
  buttonRTC = pttBar = scheduleBanner = nullptr;
  RCview_.reset();
  imageviewRC_ = nullptr;
  timecounter_ = textLB_ = nullptr;
  std::scoped_lock lock(messagesMutex_, pageMutex_);
  messages_.clear();
  showListLoadMore_.clear();
}

void ChatViewController::viewWillAppear(bool animated) {
  ViewController::viewWillAppear(animated);
  prepareToShow();
}

void ChatViewController::showBarItems() {
  if (!setting || !sendSchedueSMS || !barBtnEditOrDone) return;
  std::vector<BarButtonItemPtr> items;
  if (tableView && tableView->isEditing()) {
    // While editing, Done stands in for the screen's items.
    items = {barBtnEditOrDone};
  } else {
    items = {setting};
    if (!isGroupChat_) items.push_back(sendSchedueSMS);
    if (getMessageCount() > 0) items.push_back(barBtnEditOrDone);
  }
  // Every message reloads the list: the bar is laid out again only when its items change.
  if (items != navigationItem().rightBarButtonItems()) navigationItem().setRightBarButtonItems(items);
}

void ChatViewController::prepareToShow() {
  auto* engine = NgnEngine::getInstance();
  contact_ = remoteParty_.empty() ? nullptr : engine->getContactByPhoneNumber(remoteParty_);
  isGroupChat_ = !remoteParty_.empty() && XMPPService::isMUCChat(remoteParty_);
  restoreDraft();
  if (isGroupChat_)
    showPTTTitle();
  else if (pttBar)
    setTopBarHidden(pttBar, true);
  if (setting) setting->setImage(Image::named(isGroupChat_ ? "group.png" : "user.png"));
  showBarItems();
  restoreSchedule();
  updateContactInfoButton();
  if (isModal()) {
    addbuttReturnCall();
    isRecordMode_ = false;
    showSendFace();
  } else {
    hideButtonRTC();
  }
  updateMenuFunction();
  view()->endEditing(true);
  resetViews();
  resizeTextView();
  showChatConnectionState();
  _disableReloadWhenAdded = false;
  refreshDataAndReload();
  auto& center = platform::NotificationCenter::defaultCenter();
  center.removeObserver(this, kNgnHistoryEventArgs_Name);
  center.addObserver(this, kNgnHistoryEventArgs_Name, [this](const platform::Notification& n) { onHistoryEvent(n); });
  // An empty list keeps the request for when it has something to show.
  if (isNeedScrollToBottom_ && !showListLoadMore().empty()) {
    scrollToBottom(false);
    isNeedScrollToBottom_ = false;
  }
}

void ChatViewController::updateContactInfoButton() {
  if (!buttonContactInfo) return;
  if (hasDisplayName(contact_)) {
    buttonContactInfo->setTitle(L("Contact Info"));
    buttonContactInfo->setTag(kContactInfoTag);
  } else if (isGroupChat_) {
    buttonContactInfo->setTitle(L("Group info"));
  } else {
    buttonContactInfo->setTitle(L("Add Contact"));
    buttonContactInfo->setTag(kAddContactTag);
  }
  if (contactInfoText) contactInfoText->setText(buttonContactInfo->titleForState(ControlState::Normal));
}

void ChatViewController::viewDidAppear(bool animated) {
  ViewController::viewDidAppear(animated);
  indexSearch_ = 0;
  strSearch_.clear();
}

void ChatViewController::viewWillDisappear(bool animated) {
  ViewController::viewWillDisappear(animated);
  prepareToHide();
}

void ChatViewController::prepareToHide() {
  if (_isShareModeEnable) enableShareMode(false);
  if (isGroupMode_) reloadUnGroupTable();
  sendChatStateNotification("paused");
  stopChatState();
  indexSearch_ = 0;
  strSearch_.clear();
  if (buttonMap) buttonMap->setEnabled(true);
  if (isExpand_) {
    closeOptionPanel();
    isExpand_ = false;
  }
  saveDraft();
  // The keyboard goes with the screen: left up, the next party's screen
  // would be laid out above a keyboard that is no longer there.
  if (isViewLoaded()) view()->endEditing(true);
  if (popoverController_ && popoverController_->isPopoverVisible()) popoverController_->dismiss(false);
  popoverController_.reset();
  dismissPicker();
  if (!isGroupChat_) saveSchedule();
  platform::NotificationCenter::defaultCenter().removeObserver(this, kNgnHistoryEventArgs_Name);
  _disableReloadWhenAdded = true;
}

void ChatViewController::handleViewAppearEvent(bool showing) {
  // The page shows its chat by scrolling to it, without the containers'
  // appearance calls: the page's word stands for them.
  bool wasShowing = showingInConference_;
  showingInConference_ = showing;
  if (!showing) {
    if (wasShowing && isViewLoaded() && appearance() != Appearance::Appeared) prepareToHide();
    _disableReloadWhenAdded = true;
    return;
  }
  if (!wasShowing && isViewLoaded() && appearance() != Appearance::Appeared) prepareToShow();
  _disableReloadWhenAdded = false;
  reloadData();
  if (isNeedScrollToBottom_) {
    scrollToBottom(false);
    isNeedScrollToBottom_ = false;
  }
}

// ---- Option panel and embedded form -----------------------------------------

void ChatViewController::updateMenuFunction() {
  if (isGroupChat_) {
    navigationItem().setTitle(roomTitle());
    setTitle(navigationItem().title());
    enableButton(buttonAudioCall, false);
    enableButton(buttonVideoCall, false);
    enableButton(buttonSchedule, false);
    showChatSlot(audiocallView, false);
    showChatSlot(videoCallView, false);
    showChatSlot(scheduleView, false);
    // The screen may have been laid out for a one-to-one party first (the
    // room is known once joined), which put the information in the column
    // push-to-talk takes now: back to its own.
    if (inforView) {
      Rect f = inforView->frame();
      inforView->setFrame(Rect(chatui::kInfoSlotX, f.y(), f.width(), f.height()));
    }
    if (isModal()) {
      showChatSlot(pushtotalkView, false);
      enableButton(buttonMap, true);
      isLockSchedule_ = true;
      setTopBarHidden(scheduleBanner, true);
      return;
    }
    enableButton(buttonPushToTalk, true, 1.0);
    showChatSlot(pushtotalkView, true);
    if (pushtotalkView && scheduleView) {
      Rect s = scheduleView->frame();
      pushtotalkView->setFrame(Rect(chatui::kModeSlotX, s.y(), s.width(), s.height()));
    }
    return;
  }
  showChatSlot(scheduleView, false);
  if (scheduleView) {
    Rect s = scheduleView->frame();
    scheduleView->setFrame(Rect(chatui::kModeSlotX, s.y(), s.width(), s.height()));
  }
  if (pushtotalkView) {
    Rect p = pushtotalkView->frame();
    pushtotalkView->setFrame(Rect(chatui::kHiddenPushToTalkSlotX, p.y(), p.width(), p.height()));
  }
  showChatSlot(pushtotalkView, false);
  navigationItem().setTitle(partyTitle());
  setTitle(navigationItem().title());
  enableButton(buttonPushToTalk, false, 0.5);
  if (inforView && scheduleView) inforView->setFrame(scheduleView->frame());
}

void ChatViewController::addbuttReturnCall() {
  mRTCButtonShow_ = true;
  if (buttonRTC) {
    buttonRTC->setTitle(L("Return To Call"));
    if (buttonRTC->superview() != view()) view()->addSubview(buttonRTC->shared_from_this());
    buttonRTC->setAlpha(1.0);
    buttonRTC->setHidden(false);
  }
  for (Button* b : {buttonAudioCall, buttonVideoCall, buttonContactInfo, buttonRecordAudio, buttonPushToTalk})
    enableButton(b, false, 0.5);
  for (View* slot : {videoCallView, audiocallView, pushtotalkView, inforView}) showChatSlot(slot, false);
}

void ChatViewController::hideButtonRTC() {
  mRTCButtonShow_ = false;
  if (buttonRTC) {
    buttonRTC->setHidden(true);
    buttonRTC->setAlpha(0);
  }
  for (Button* b :
       {buttonAudioCall, buttonVideoCall, buttonContactInfo, buttonRecordVideo, buttonRecordAudio, buttonPushToTalk})
    enableButton(b, true, 1.0);
  showChatSlot(videoCallView, true);
  showChatSlot(audiocallView, true);
  showChatSlot(pushtotalkView, false);
  showChatSlot(inforView, !isGroupChat_);
}

void ChatViewController::removeRTC() {
  dismissKeyboard();
  if (conferenceView_ && returnToCall_) returnToCall_();
}

void ChatViewController::onButtonClick(Control& sender) {
  // In a room these pick the participant to call, or show the room's page.
  if (isGroupChat_ && (&sender == buttonAudioCall || &sender == buttonVideoCall || &sender == buttonContactInfo)) {
    if (!isAudioRecording()) chatSetting(&sender == buttonAudioCall ? 1 : &sender == buttonVideoCall ? 2 : 0);
    return;
  }
  if (&sender == buttonAudioCall) {
    if (isAudioRecording()) return;
    navigation::ScreenNavigation::current().placeCall(remotePartyUri_, navigation::CallMedia::Audio);
  } else if (&sender == buttonVideoCall) {
    if (isAudioRecording()) return;
    navigation::ScreenNavigation::current().placeCall(remotePartyUri_, navigation::CallMedia::AudioVideo);
  } else if (&sender == buttonContactInfo) {
    if (isAudioRecording()) return;
    auto* nav = navigationController();
    if (!nav) return;
    auto& navigation = navigation::ScreenNavigation::current();
    auto screen = sender.tag() == kAddContactTag ? navigation.addContactForm(remoteParty_) : navigation.contactCard(contact_);
    if (screen) nav->pushViewController(screen, true);
  } else if (&sender == buttonSchedule) {
    showSchedule();
  } else if (&sender == buttonSend) {
    finishedRecord();
  }
}


// ---- Keyboard and option panel ---------------------------------------------

void ChatViewController::placeTypingLabel(double aboveFooter) {
  if (!lbChatState || !viewFooter) return;
  lbChatState->setFrame(Rect(0, viewFooter->frame().y() - aboveFooter, view()->bounds().width(), 20));
}

void ChatViewController::keyboardNotificationWithNote(const platform::Notification& n, bool willShow) {
  if (!isViewLoaded()) return;
  keyboardshow_ = willShow;
  keyboardBeginBounds_ = rectFromString(n.userInfo[kKeyboardFrameBeginKey].asString());
  keyboardEndBounds_ = keyboardFrameEnd(n);
  resetViews();
  if (willShow) scrollToBottom(false);
  placeTypingLabel(25);
}

void ChatViewController::dismissKeyboard() {
  if (keyboardshow_) {
    placeTypingLabel(20);
    isExpand_ = false;
    view()->endEditing(true);
    return;
  }
  if (isExpand_)
    closeOptionPanel();
  else
    openOptionPanel();
}

void ChatViewController::onBtnExpandClick() {
  if (_isShareModeEnable) {
    enableShareMode(false);
    return;
  }
  if (!isLockSchedule_ && !TrackCurrentTime()) {
    showAlerScheduleTime();
    return;
  }
  showActionbnt(true);
}

void ChatViewController::showActionbnt(bool) {
  view()->endEditing(true);
  if (isExpand_) {
    closeOptionPanel();
    placeTypingLabel(20);
    if (textView) textView->becomeFirstResponder();
    isExpand_ = false;
  } else {
    openOptionPanel();
  }
}

void ChatViewController::openOptionPanel() {
  isExpand_ = true;
  resetViews();
}

void ChatViewController::closeOptionPanel() {
  isExpand_ = false;
  resetViews();
}

// ---- Layout ----------------------------------------------------------------

bool ChatViewController::isSixDotX() const {
  double v = Application::shared().systemVersionNumber();
  return v >= 6 && v < 7;
}

void ChatViewController::viewWillLayoutSubviews() {
  ViewController::viewWillLayoutSubviews();
  resetViews();
}

void ChatViewController::resetViews() {
  if (!isViewLoaded()) return;
  View* root = view();
  // The container decides the view's size (below the navigation bar here);
  // a view on its own takes the screen's.
  Rect frame = root->frame();
  if (!root->superview()) {
    NgnRect screen = NgnScreenUtils::screenBounds();
    frame = Rect(frame.x(), frame.y(), screen.size.width, screen.size.height);
    root->setFrame(frame);
  }
  double W = frame.width(), H = frame.height();
  double A = (isSixDotX() && !isModal()) ? 60 : 0;
  // Under a shown navigation bar the view already starts below it; the
  // platform's 64 points are the status and navigation bars it lies under.
  auto* nav = navigationController();
  yiOS6_ = (isSixDotX() || (nav && !nav->isNavigationBarHidden())) ? 0 : 64;
  // The connecting view, while shown, heads the bars: the schedule banner
  // and the push-to-talk bar stand under it rather than over its text.
  double barsTop = yiOS6_;
  if (connectingView && !connectingView->isHidden()) {
    connectingView->setFrame(Rect(0, yiOS6_, W, 50));
    barsTop += 50;
  }
  if (pttBar) pttBar->setFrame(Rect(0, barsTop, W, 50));
  if (scheduleBanner) scheduleBanner->setFrame(Rect(0, barsTop, W, 50));
  double tableTop = 0;
  if (buttonRTC) {
    Size s = buttonRTC->bounds().size;
    buttonRTC->setFrame(Rect((W - s.width) / 2, 20, s.width, s.height));
    if (isModal()) tableTop = 20 + s.height;
  }
  // A bar across the top (push-to-talk, schedule mode) pushes the list down
  // so its first day separator stays readable.
  for (View* bar : {static_cast<View*>(pttBar), static_cast<View*>(scheduleBanner), connectingView})
    if (bar && !bar->isHidden()) tableTop = std::max(tableTop, bar->frame().maxY());
  double K = 0;
  if (keyboardshow_) {
    double version = Application::shared().systemVersionNumber();
    Orientation o = Application::shared().statusBarOrientation();
    bool landscape = o == Orientation::LandscapeLeft || o == Orientation::LandscapeRight;
    K = (version >= 8 || !landscape) ? keyboardEndBounds_.height() : keyboardEndBounds_.width();
    // Only the part of the keyboard over this view pushes the footer up.
    if (root->window()) {
      Rect inWindow = root->convertRect(root->bounds(), nullptr);
      double screenBottom = Screen::bounds().height();
      K = std::max(0.0, K - (screenBottom - inWindow.maxY()));
    }
  }
  // The slots stand in a band between equal margins of the panel, one row
  // when they all fit in it.
  const double bandX = (W > chatui::kSlotBandWidth || isGroupChat_ || isModal()) ? 30 : 0;
  double panelHeight = 0;
  if (viewOption && viewCommandMove) {
    panelHeight = slotLayout_.place({photosView, videoView, voiceView, emotionView, locationBtnView, vCardView},
                                    {audiocallView, videoCallView, inforView, scheduleView, pushtotalkView},
                                    W - 2 * bandX);
    viewCommandMove->setFrame(Rect(bandX, 0, W - 2 * bandX, panelHeight));
  }
  double P = (isExpand_ && !keyboardshow_) ? panelHeight : 0;
  // The field grows with its lines up to kMaxFieldHeight (then shows its
  // last lines), and the footer with it; its buttons stay at the bottom.
  double fieldHeight = 44;
  if (textView && !textView->text().empty()) {
    textView->setFrame(Rect(50, 8, W - 170, textView->frame().height()));
    fieldHeight = std::clamp(fieldTextHeight(), 44.0, kMaxFieldHeight);
  }
  double footerHeight = viewFooter ? fieldHeight + 16 : 60;
  double tableBottom = H - footerHeight - A - K - P;
  if (tableView) {
    const double before = tableHeight_;
    const bool atEnd = tableView->contentOffset().y + before >= tableView->contentSize().height - 1;
    tableView->setFrame(Rect(0, tableTop, W, std::max(0.0, tableBottom - tableTop)));
    // Bubbles are laid out for the table's width: a turn lays them out again.
    const bool relaid = rowsWidth_ != W;
    if (relaid) {
      rowsWidth_ = W;
      if (tableView->numberOfRows(0) > 0) reloadData();
    }
    // A list showing its latest message keeps it in view when it turns or
    // shrinks for the keyboard or the panel.
    const int rows = tableView->numberOfRows(0);
    tableHeight_ = tableView->frame().height();
    if (atEnd && rows > 0 && before > 0 && (relaid || before != tableHeight_))
      tableView->scrollToRow({0, rows - 1}, TableView::ScrollPosition::Bottom, false);
  }
  if (viewFooter) viewFooter->setFrame(Rect(0, tableBottom, W, footerHeight));
  if (viewOption) {
    viewOption->setFrame(P == 0 ? Rect(0, tableBottom + footerHeight, W, panelHeight)
                                : Rect(0, H - panelHeight - A, W, panelHeight));
  }
  if (textView) textView->setFrame(Rect(50, 8, W - 170, fieldHeight));
  if (btnExpand) btnExpand->setFrame(Rect(btnExpand->frame().x(), footerHeight - 52, btnExpand->frame().width(), 44));
  if (buttonSend) buttonSend->setFrame(Rect(W - 110, btnExpand ? btnExpand->frame().y() : footerHeight - 52, 100, 44));
  if (tableView && !_refreshHeaderView) {
    double h = tableView->bounds().height();
    _refreshHeaderView = make<PullToRefreshView>(Rect(0, -h, W, h));
    _refreshHeaderView->setDelegate(this);
    tableView->addSubview(_refreshHeaderView);
  }
  if (_refreshHeaderView) _refreshHeaderView->refreshLastUpdatedDate();
  if (connectingView) {
    Rect c = connectingView->frame();
    connectingView->setFrame(Rect(c.x(), c.y(), W, c.height()));
  }
  if (lbChatState) placeTypingLabel(lbChatState->isHidden() ? 30 : 25);
}

void ChatViewController::willRotateToInterfaceOrientation(Orientation o, double duration) {
  ViewController::willRotateToInterfaceOrientation(o, duration);
  placeTypingLabel(30);
  refreshDataAndReload();
}

void ChatViewController::didRotateFromInterfaceOrientation(Orientation from) {
  ViewController::didRotateFromInterfaceOrientation(from);
  // A pop-over stays where it was put: the schedule picker goes with the
  // field to its place after the turn, in the window.
  if (popoverController_ && popoverController_->isPopoverVisible()) placeSchedulePicker(false);
}

// ---- Bars ------------------------------------------------------------------

void ChatViewController::setTextforTip(const std::string& text) {
  if (pttBar) pttBar->setTitle(text);
}

void ChatViewController::showPTTTitle() {
  if (!pttBar) return;
  auto service = xmppOfShell();
  if (!isGroupChat_ || !service || !mChatRoom_ || !service->isInPushToTalkSession(mChatRoom_)) {
    setTopBarHidden(pttBar, true);
    return;
  }
  std::string title = "Tap to join Push To Talk";
  auto ptt = navigation::ScreenNavigation::current().pushToTalkCall();
  if (ptt && ptt->room == XMPPService::getUserFromUri(remoteParty_) && ptt->joined > 0)
    title = std::to_string(ptt->joined) + L(" people in the session");
  pttBar->setTitle(title);
  setTopBarHidden(pttBar, false);
}

void ChatViewController::setTopBarHidden(platform::ui::Button* bar, bool hidden) {
  if (!bar || bar->isHidden() == hidden) return;
  bar->setHidden(hidden);
  resetViews();
}

View* ChatViewController::presentationView() {
  if (conferenceView_ && conferenceView_->isViewLoaded()) return conferenceView_->view();
  return view();
}

double ChatViewController::now() const {
  auto wall = platform::RunLoop::main().clock().wallNow();
  return std::chrono::duration<double>(wall.time_since_epoch()).count();
}
