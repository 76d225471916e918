// Taps inside a bubble: a voice note plays in place with a count-down
// clock; pictures and videos open their viewers; the avatar opens the
// sender's contact card; "Agree", "Rejoin" and the whiteboard disclosure
// act on their command messages.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "engine/services/impl/NgnContact.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnHistorySMSEvent.h"
#include "engine/services/impl/NgnSoundService.h"
#include "engine/services/impl/NgnUriUtils.h"
#include "engine/services/impl/NgnWebServiceUtils.h"
#include "engine/sip/NgnSipService.h"
#include "iPad/UI/app/shared/LocalizedText.h"
#include "iPad/UI/chat/BaloonCell.h"
#include "iPad/UI/chat/ChatMapViewController.h"
#include "iPad/UI/chat/ChatMediaViewers.h"
#include "iPad/UI/chat/ChatViewController.h"
#include "iPad/UI/chat/WavDuration.h"
#include "iPad/UI/navigation/ScreenNavigation.h"
#include "messaging/NgnFriendService.h"
#include "messaging/NgnSMS.h"
#include "messaging/iTulvexMessageManager.h"
#include "platform/Bundle.h"
#include "platform/Log.h"
#include "platform/audio/SoundFilePlayer.h"
#include "platform/ui/Alert.h"
#include "platform/ui/EditMenu.h"
#include "platform/ui/Navigation.h"
#include "platform/ui/PersonViewController.h"
#include "platform/addressbook/Person.h"
#include "platform/ui/TabBar.h"
#include "whiteboard/WhiteboardLimits.h"
#include "whiteboard/WhiteBoardViewController.h"

namespace chat {

namespace ui = platform::ui;

namespace {

using ui_text::L;

// The error_code overload keeps a path that cannot be examined from throwing, so it counts as not
// playable. An empty path, a missing file and a directory all give false, and the viewers then
// open nothing.
bool playableFileExists(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

// getline yields nothing after a final separator, so that last empty field is added by hand:
// "host,5000,g," gives four fields, the fourth empty, and "a,,b" gives three. Empty text gives no
// fields at all. Callers rely on the count to tell a complete message from a short one.
std::vector<std::string> splitAt(const std::string& text, char sep) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, sep);) parts.push_back(part);
  if (!text.empty() && text.back() == sep) parts.emplace_back();
  return parts;
}

// Turns a reply field into text whether the server sent it as a string or a number. A real with no
// fraction is printed as an integer, so 42.0 becomes "42" and can serve as an id; 42.5 is left to
// asString, and null becomes empty text.
std::string textField(const platform::Value& v) {
  if (v.isNull()) return {};
  if (v.isReal()) {
    double d = v.asReal();
    if (d == std::floor(d)) return std::to_string(int64_t(d));
  }
  return v.asString();
}

}  // namespace

// ---- Wiring ------------------------------------------------------------------

void BaloonCell::wireTapActions() {
  // Safe to repeat on a cell that shows another message: each control ends with one action, chosen
  // from the kind of the message bound now. A message without a parser is treated as plain text.
  if (!smsEvent_) return;
  auto sms = smsEvent_->getSMSParser();
  const NgnSMSKind kind = sms ? sms->smsKind() : NgnSMSKindText;
  auto wire = [this](ui::Control* c, void (BaloonCell::*action)()) {
    if (!c) return;
    // Dropping the earlier action registered under this cell comes first; otherwise a rewired
    // button would run the old action as well as the new one, and a voice note would start and
    // stop on one tap.
    c->removeTarget(this);
    c->addTarget(ui::ControlEvent::TouchUpInside, [this, action](ui::Control&) { (this->*action)(); }, this);
  };
  if (btnImage_) {
    // Kinds are tested as bits and the first match wins, so the order of this chain decides which
    // viewer opens if more than one bit is set.
    if (kind & NgnSMSKindImage)
      wire(btnImage_.get(), &BaloonCell::playImage);
    else if (kind & NgnSMSKindLocation)
      wire(btnImage_.get(), &BaloonCell::mapViewZoom);
    else if (kind & NgnSMSKindAudio)
      wire(btnImage_.get(), &BaloonCell::playAudio);
    else if (kind & NgnSMSKindVideo)
      wire(btnImage_.get(), &BaloonCell::playMovie);
    else if (kind & NgnSMSKindVCard)
      wire(btnImage_.get(), &BaloonCell::clickVcard);
  }
  if (kind & NgnSMSKindAudio) {
    wire(btnAudio_.get(), &BaloonCell::playAudio);
    // Wiring may run in the middle of playback. The running count is then shown again and
    // audioDuration_ is left alone, because the player has already supplied it.
    if (audioPlayer_ && audioPlayer_->isPlaying()) {
      // The layout made the button afresh; the playing note keeps its face.
      if (btnAudio_) btnAudio_->setImage(ui::Image::named("audio_stop_48.png"));
      showClock(timerCount_);
    } else {
      const std::string file = mediaUrl();
      // The WAV reading is tried first; a result of 0 means it gave no length, and the sound
      // player is asked instead, provided the file exists. The length is what the clock returns to
      // when a note ends.
      audioDuration_ = wavSeconds(file);
      if (audioDuration_ == 0 && playableFileExists(file)) audioDuration_ = platform::audio::SoundFilePlayer::durationOfFile(file);
    }
  }
  // The cast gives null for a missing accessory or one that is not a button. "Agree" is recognised
  // by its localized title, so the button must be titled from the same text key.
  if (auto* accessory = dynamic_cast<ui::Button*>(accessoryView().get())) {
    if (accessory->buttonType() == ui::Button::Type::DetailDisclosure)
      wire(accessory, &BaloonCell::enterGroup);
    else if (accessory->currentTitle() == L("Agree"))
      wire(accessory, &BaloonCell::agreeRequestFriend);
  }
  // A tagged view that is not a control casts to null, which the helper ignores.
  for (const auto& v : contentView()->subviews())
    if (v->tag() == kRejoinButtonTag) wire(dynamic_cast<ui::Control*>(v.get()), &BaloonCell::RejoinPTTROOM);
  // Unlike the buttons, the recognizer is not replaced: it is added only while the avatar has
  // none, so repeated wiring does not open the card twice. It reads the message at tap time and so
  // stays right when the cell is reused.
  if (avatarImageView_ && avatarImageView_->gestureRecognizers().empty()) {
    avatarImageView_->addGestureRecognizer(std::make_shared<ui::TapGestureRecognizer>([this](ui::GestureRecognizer& g) {
      if (g.state() == ui::GestureRecognizer::State::Ended) showUserInfo();
    }));
  }
}

// ---- Voice notes ----------------------------------------------------------------

bool BaloonCell::isAudioPlaying() const { return audioPlayer_ && audioPlayer_->isPlaying(); }

// Minutes are not wrapped into hours: 75 seconds shows "01:15" and 3600 shows "60:00".
void BaloonCell::showClock(int seconds) {
  if (!audioSeconds_) return;
  char clock[16];
  std::snprintf(clock, sizeof clock, "%02i:%02i", seconds / 60, seconds % 60);
  audioSeconds_->setText(clock);
}

void BaloonCell::stopClock() {
  if (timerPlayAudio_) timerPlayAudio_->invalidate();
  timerPlayAudio_.reset();
}

// Stops the bubble's note only while that playback lasts: the screen may hold
// it after the bubble stopped, or after its cell went away or shows another
// message.
class BaloonCell::NotePlayback : public chat::VoiceNotePlayer {
 public:
  NotePlayback(BaloonCell* cell, std::weak_ptr<ui::View> alive) : cell_(cell), alive_(std::move(alive)) {}
  void stop() override {
    // The life check must come first, since cell_ is a plain pointer that may dangle. Comparing
    // handles then tells whether this playback is still the cell's current one; an older handle
    // does nothing, and so does a second stop.
    if (alive_.lock() && cell_->notePlayback_.get() == this) cell_->audioPlayerDidFinishPlaying();
  }

 private:
  BaloonCell* cell_;
  std::weak_ptr<ui::View> alive_;
};

// A tap toggles between playing and stopped; there is no pause. Stopping discards the player, so
// the next tap opens the file again and starts from the beginning. Starting opens the file, sets
// the sound route, starts the clock and the sound, then tells the screen.
void BaloonCell::playAudio() {
  if (audioPlayer_ && audioPlayer_->isPlaying()) {
    if (btnAudio_) btnAudio_->setImage(ui::Image::named("audio_start_48.png"));
    stopClock();
    audioPlayer_->stop();
    // Adding 0.5 before the cast rounds to the nearest second: 12.6 becomes 13 and shows "00:13",
    // 12.4 becomes 12.
    timerCount_ = int(audioDuration_ + 0.5);
    showClock(timerCount_);
    audioPlayer_.reset();
    notePlayback_.reset();
    return;
  }
  // Clears a player that ended without being released. Dropping the handle also makes the one the
  // screen may still hold powerless over the playback about to start.
  audioPlayer_.reset();
  notePlayback_.reset();
  std::string error;
  const std::string file = mediaUrl();
  auto player = platform::audio::SoundFilePlayer::open(file, &error);
  // audioPlayer_ is still empty here, so a file that cannot be opened leaves the bubble idle and
  // the next tap tries again.
  if (!player) {
    platform::log::linef("Error: %s", error.c_str());
    auto alert = std::make_shared<ui::AlertView>(
        L("Play audio error!"),
        L("iOS can only support some media types such as : MOV,MP4.. M4A, so it can not read some media types from "
          "android phone."),
        nullptr, L("OK"));
    alert->show();
    updateShow();
    return;
  }
  audioDuration_ = player->duration();
  std::weak_ptr<ui::View> weakCell = weak_from_this();
  // The player may report after the cell is gone, so the weak reference is checked before the
  // captured pointer is used. The flag is ignored: a playback that ended badly is tidied up like
  // one that ended well.
  player->setFinishedHandler([weakCell, this](bool) {
    if (weakCell.lock()) audioPlayerDidFinishPlaying();
  });
  audioPlayer_ = std::move(player);
  // A chat embedded in a conference page leaves the sound route alone. Elsewhere the speaker is
  // turned on unless a headset is reported; in that case it is switched off first, and back on if
  // the second check finds no headset.
  if (mParentController && !mParentController->isModal()) {
    if (auto* sound = NgnEngine::getInstance()->getSoundService()) {
      if (sound->hasHeadset()) {
        sound->setSpeakerEnabled(false);
        if (!sound->checkHeadset()) sound->setSpeakerEnabled(true);
      } else {
        sound->setSpeakerEnabled(true);
      }
    }
  }
  timerCount_ = int(audioDuration_ + 0.5);
  // A timer left from an earlier playback would make the count drop twice a second.
  stopClock();
  std::weak_ptr<ui::View> weak = weak_from_this();
  timerPlayAudio_ = platform::Timer::scheduled(platform::seconds(1.0), true, [weak, this](platform::Timer&) {
    if (weak.lock()) countup();
  });
  audioPlayer_->play();
  // The handle must be stored before the screen receives it, because stop() compares against the
  // stored one. When the same bubble is replayed, the screen stops the old handle, which no longer
  // matches, so the new playback goes on.
  notePlayback_ = std::make_shared<NotePlayback>(this, weak_from_this());
  if (mParentController) mParentController->play_pause_Audio(notePlayback_, smsEvent_);
  updateShow();
}

void BaloonCell::countup() {
  // The finish handler may already have released the player. While sound continues the count holds
  // at 0, as with a note of 12.4 seconds that was rounded to 12.
  if (!audioPlayer_) return;
  if (timerCount_ > 0 && audioPlayer_->isPlaying()) {
    --timerCount_;
    showClock(timerCount_);
  }
  // A player that stopped by itself has finished.
  if (!audioPlayer_->isPlaying()) audioPlayerDidFinishPlaying();
}

// Common end of a playback, reached from the player's finish handler, from a clock tick that finds
// the player stopped, and from the screen through the handle. It returns the bubble to its idle
// face with the full length on the clock, and running it again with no player is harmless.
void BaloonCell::audioPlayerDidFinishPlaying() {
  if (btnAudio_) btnAudio_->setImage(ui::Image::named("audio_start_48.png"));
  timerCount_ = int(audioDuration_ + 0.5);
  stopClock();
  if (audioPlayer_) audioPlayer_->stop();
  audioPlayer_.reset();
  notePlayback_.reset();
  showClock(timerCount_);
}

// ---- Viewers -----------------------------------------------------------------------

void BaloonCell::presentViewer(const std::shared_ptr<ui::ViewController>& viewer) {
  if (!mParentController || !viewer) return;
  auto* screen = mParentController->presentingController();
  // Inside a navigation stack the viewer is pushed and gets the stack's own way back. Without one
  // it is presented in a new navigation controller, whose root has no back button, hence the
  // "Back" item added below.
  if (auto* nav = screen->navigationController()) {
    nav->pushViewController(viewer, true);
    return;
  }
  viewer->navigationItem().setLeftBarButtonItem(ui::BarButtonItem::withTitle(
      L("Back"), ui::BarButtonItem::Style::Plain, [this](ui::BarButtonItem&) { backVcardButtonClicked(); }));
  auto nav = std::make_shared<ui::NavigationController>(viewer);
  screen->presentViewController(nav, true);
}

// Serves every viewer that presentViewer presents, not only contact cards.
void BaloonCell::backVcardButtonClicked() {
  if (mParentController) mParentController->presentingController()->dismissViewController(true);
}

void BaloonCell::playImage() {
  auto& menu = ui::MenuController::shared();
  if (menu.isMenuVisible()) menu.setMenuVisible(false, true);
  const std::string file = mediaUrl();
  if (!playableFileExists(file)) return;
  // A camera's large picture takes seconds to decode whole: its reduced
  // decode shows at once, and the whole one follows from a worker.
  constexpr int64_t kWaitedForPixels = int64_t(12) * 1000 * 1000;
  constexpr int kReducedSide = 1024;
  ui::Image::FileFacts facts = ui::Image::factsOfFile(file);
  // The limit is 12,000,000 pixels: 4000 x 3000 is exactly that and is decoded whole, while 4032 x
  // 3024 (12,192,768) opens reduced. A picture flagged tooLarge does not take the reduced route.
  const bool large = facts.pixelWidth * facts.pixelHeight > kWaitedForPixels && !facts.tooLarge;
  auto viewer = ChatImageViewController::initWithImage(large ? ui::Image::fromFileReduced(file, kReducedSide)
                                                             : ui::Image::fromFile(file));
  if (large) viewer->loadWholePictureLater(file);
  viewer->setImageURL(file);
  viewer->setSmsEvent(smsEvent_);
  presentViewer(viewer);
}

// The card's first person on the person screen: its numbers call, its
// addresses write, and it can be added to the address book.
void BaloonCell::clickVcard() {
  platform::log::line("editContact");
  auto& menu = ui::MenuController::shared();
  if (menu.isMenuVisible()) menu.setMenuVisible(false, true);
  const std::string file = mediaUrl();
  if (!playableFileExists(file)) return;
  std::ifstream in(file, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto people = platform::addressbook::parseVCards(text);
  // A file that yields no person opens nothing; of several people only the first is shown.
  if (people.empty()) return;
  auto viewer = std::make_shared<ui::PersonViewController>();
  viewer->setDisplayedPerson(people.front());
  viewer->setPersonViewDelegate([](ui::PersonViewController&, ui::PersonViewController::Property,
                                   const platform::addressbook::LabeledValue&) { return true; });
  viewer->setDialer([](const std::string& number) {
    navigation::ScreenNavigation::current().placeCall(number, navigation::CallMedia::Audio);
  });
  presentViewer(viewer);
}

void BaloonCell::playMovie() {
  auto& menu = ui::MenuController::shared();
  if (menu.isMenuVisible()) menu.setMenuVisible(false, true);
  const std::string file = mediaUrl();
  if (!playableFileExists(file)) return;
  if (mParentController && !mParentController->isModal()) {
    bool headset = false;
    // One matching input is enough, wired or Bluetooth hands-free. With no audio device the flag
    // stays false and the speaker is turned on.
    if (auto device = platform::audio::AudioDevice::shared())
      for (auto& port : device->availableInputs())
        headset = headset || port.type == "HeadsetMicrophone" || port.type == platform::audio::kPortBluetoothHFP;
    if (auto* sound = NgnEngine::getInstance()->getSoundService()) sound->setSpeakerEnabled(!headset);
    platform::log::linef("Speaker is %s", headset ? "OFF" : "ON");
  }
  auto viewer = ChatVideoViewController::initWithNSURL(file);
  viewer->setVideoURL(file);
  viewer->setSmsEvent(smsEvent_);
  viewer->setMediaUrl(file);
  viewer->setCell(this);
  viewer->setIsAudio(false);
  presentViewer(viewer);
}

namespace {
// A coordinate field read as the map kit keeps it (single precision); empty
// or trailing garbage is refused.
std::optional<float> degrees(const std::string& field, float limit) {
  const char* begin = field.c_str();
  char* end = nullptr;
  float value = std::strtof(begin, &end);
  while (end && *end == ' ') ++end;
  // Rejects text with no number, leftovers after it and values beyond the limit: "10.5 " passes,
  // "10.5N" does not, and 95 fails as a latitude. The finite test is needed because strtof accepts
  // "nan", which the comparison with the limit would let through.
  if (end == begin || !end || *end != '\0' || !std::isfinite(value) || std::fabs(value) > limit) return std::nullopt;
  return value;
}
}  // namespace

// The location viewer at the message's coordinate ("latitude,longitude").
void BaloonCell::mapViewZoom() {
  if (!mParentController) return;
  auto sms = smsEvent_ ? smsEvent_->getSMSParser() : nullptr;
  auto parts = splitAt(sms ? sms->location() : std::string(), ',');
  // Fewer than two fields leave both values empty, so the check below covers short text and bad
  // numbers alike. Fields after the second are ignored.
  auto latitude = parts.size() >= 2 ? degrees(parts[0], 90) : std::nullopt;
  auto longitude = parts.size() >= 2 ? degrees(parts[1], 180) : std::nullopt;
  if (!latitude || !longitude) {
    platform::log::line("location text without latitude and longitude; ignored");
    return;
  }
  auto viewer = std::make_shared<ChatMapViewController>();
  // The cast gives null when the bubble's screen is not a ChatViewController.
  viewer->initWithLocation({*latitude, *longitude}, /*checkView=*/true, /*inConference=*/false,
                           dynamic_cast<ChatViewController*>(mParentController));
  auto* screen = mParentController->presentingController();
  if (auto* nav = screen->navigationController())
    nav->pushViewController(viewer, true);
  else
    screen->presentViewController(viewer, true);
}

void BaloonCell::showUserInfo() {
  if (!mParentController || !smsEvent_) return;
  auto* engine = NgnEngine::getInstance();
  // The layout writes "Me" into an empty sender for display; the status says
  // whose message it is.
  const bool mine = smsEvent_->status() == HistoryEventStatus_Outgoing;
  const std::string& sender = smsEvent_->sender();
  std::shared_ptr<NgnContact> contact;
  std::string id;
  // In a room the remote party does not identify the writer, so the sender is looked up; in a
  // one-to-one chat it is the remote party. System lines have no card.
  if (mParentController->isGroupChat()) {
    if (sender == "System") return;
    if (mine) {
      contact = engine->myContact();
    } else {
      id = sender;
      contact = engine->getContactByPhoneNumber(sender);
    }
  } else if (mine) {
    contact = engine->myContact();
  } else {
    id = smsEvent_->remoteParty();
    contact = engine->getContactByPhoneNumber(id);
  }
  // Someone not among the contacts still gets a card, built from the bare id.
  if (!contact) contact = NgnContact::initWithZEVRIUser(id, std::string(), std::string(), std::string(), std::nullopt);
  if (auto card = navigation::ScreenNavigation::current().contactCard(contact)) presentViewer(card);
}

// ---- Command buttons ----------------------------------------------------------------

void BaloonCell::agreeRequestFriend() {
  if (!smsEvent_) return;
  const std::string requester = NgnUriUtils::getUserName(NgnUriUtils::makeValidSipUri(smsEvent_->remoteParty()));
  NgnWebReply reply = NgnWebServiceUtils::addContact(requester, "");
  // Zero means the server accepted. Only then are the returned contacts stored locally and the
  // requester told; on failure the table is still reloaded, but nothing else changes.
  if (NgnWebServiceUtils::checkResult(reply) == 0) {
    if (auto* friends = NgnEngine::getInstance()->getFriendService()) {
      const platform::Value& records = reply["contacts"];
      for (size_t i = 0; i < records.size(); ++i) {
        const platform::Value& r = records[i];
        friends->AddContact(textField(r["user_id"]), textField(r["accountName"]), textField(r["name"]),
                            textField(r["email"]), textField(r["avatar"]), std::string());
      }
    }
    iTulvexMessageManager::sendContactMessage("agree_contact", smsEvent_->remoteParty());
  }
  if (mTableView) mTableView->reloadData();
}

void BaloonCell::RejoinPTTROOM() {
  auto* sip = NgnEngine::getInstance()->getSipService();
  // Without a SIP service or a remembered room there is nothing to call, and the tap is ignored.
  if (!sip || remoteRoom_.empty()) return;
  navigation::ScreenNavigation::current().placePushToTalkCall(remoteRoom_, sip->getPTTServer());
}

void BaloonCell::enterGroup() {
  auto sms = smsEvent_ ? smsEvent_->getSMSParser() : nullptr;
  // The text is read as "server,port,group,password"; a trailing comma still counts as a fourth,
  // empty field, and extra fields are ignored.
  auto fields = splitAt(sms ? sms->text() : std::string(), ',');
  // Server, port, group and password are all needed to join.
  if (fields.size() < 4) {
    platform::log::linef("whiteboard invitation with %zu fields; ignored", fields.size());
    return;
  }
  auto read = wb::portOf(fields[1]);
  if (!read) {
    platform::log::linef("whiteboard invitation with port \"%.40s\"; ignored", fields[1].c_str());
    return;
  }
  const int port = *read;
  auto board = std::make_shared<WhiteBoardViewController>();
  board->setServer(fields[0]);
  board->setPort(port);
  board->setGroup(fields[2]);
  board->setGroupPass(fields[3]);
  board->setIsPartner(true);
  board->setIsFromMessage(true);
  platform::log::linef("whiteboard %s:%d group %s", fields[0].c_str(), port, fields[2].c_str());
  auto& navigation = navigation::ScreenNavigation::current();
  // In a conference page the board goes on top of whatever the root screen already presents,
  // because a controller that is presenting cannot present a second one. Otherwise it is pushed
  // onto the application's chat screen, and nothing opens if that screen or its navigation stack
  // is absent.
  if (mParentController && mParentController->isModal()) {
    auto tabs = navigation.rootScreen();
    if (!tabs) return;
    if (auto* presented = tabs->presentedViewController())
      presented->presentViewController(board, true);
    else
      tabs->presentViewController(board, true);
    return;
  }
  if (auto chat = navigation.chatScreen())
    if (auto* nav = chat->navigationController()) nav->pushViewController(board, true);
}

}  // namespace chat
