// The chat screen's attachments: pictures and movies from the library or the
// camera, movies from the camera recorder, contact cards from the address
// book and locations from the map. Each is written into the media folder
// under a new UUID name and recorded as a history event with message status
// 1; the bubble uploads it and the message manager sends it when the upload
// is done. A file that cannot be written alerts and records nothing.
#include <algorithm>
#include <cctype>
#include <cstdio>

#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnFileUtils.h"
#include "engine/services/impl/NgnHistoryEvent.h"
#include "engine/services/impl/NgnHistoryService.h"
#include "engine/services/impl/NgnHistorySMSEvent.h"
#include "engine/services/impl/NgnStringUtils.h"
#include "engine/sip/NgnSipService.h"
#include "iPad/UI/app/shared/LocalizedText.h"
#include "iPad/UI/chat/ChatMapViewController.h"
#include "iPad/UI/chat/ChatViewController.h"
#include "iPad/UI/navigation/ScreenNavigation.h"
#include "iPad/UI/app/shared/VCard.h"
#include "messaging/NgnSMS.h"
#include "platform/Bundle.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/TabBar.h"
#include "platform/video/MovieAsset.h"

using namespace platform::ui;
using platform::video::ImagePickerController;
using platform::video::PickedMedia;

namespace {

using ui_text::L;

// Must name the same folder that writeMediaFile creates, and end in a slash, since file names are
// added straight to it.
constexpr char kMediaFolder[] = "Vantrelmore/root/media/";

std::string lower(std::string s) {
  // tolower is undefined for most negative values, which a plain char can hold for bytes above
  // 127; the cast prevents that.
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The file behind a "file://" address (or a plain path).
std::string pathOfUrl(const std::string& url) {
  const std::string scheme = "file://";
  return url.compare(0, scheme.size(), scheme) == 0 ? url.substr(scheme.size()) : url;
}

// The extension of an address's last path component, without the dot.
std::string extensionOf(const std::string& url) {
  std::string path = pathOfUrl(url);
  size_t cut = path.find_first_of("?#");
  if (cut != std::string::npos) path.resize(cut);
  size_t slash = path.rfind('/');
  std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = last.rfind('.');
  return dot == std::string::npos || dot + 1 == last.size() ? "" : last.substr(dot + 1);
}

std::string bytesOf(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

}  // namespace

std::string ChatViewController::genRandString() { return NgnStringUtils::generateUuidString(); }

// Tells the user about a failure itself, so callers just return on false. The cause goes to the
// log, the alert stays general.
bool ChatViewController::writeMediaFile(const std::string& name, std::string_view bytes) {
  std::string path = NgnFileUtils::generateFilePathFromFileOrDirectory(std::string(kMediaFolder) + name);
  std::string error;
  // The folder must exist before the write. Its result is not looked at here: without the folder
  // the write fails and that is reported.
  NgnFileUtils::createDirectoryAndSubDirectory("Vantrelmore/root/media");
  if (platform::files::writeAtomically(path, bytes, &error)) return true;
  platform::log::linef("Error: cannot write %s: %s", path.c_str(), error.c_str());
  showAlert(L("Error"), L("The file could not be saved, nothing was sent."), "OK");
  return false;
}

void ChatViewController::showAlert(const std::string& title, const std::string& message, const std::string& button) {
  alert_ = std::make_shared<AlertView>(title, message, nullptr, button);
  alert_->show();
}

// Moves no bytes: it records an event whose body is a web address ending in fileName, so the file
// must already lie in the media folder under that name. A type other than the four returns false
// before anything is recorded. True means the event was made, not that the history stored it.
bool ChatViewController::Upload(const std::string& type, const std::string& fileName) {
  std::string address = NgnEngine::getInstance()->getSipService()->getXWebUrl("/m/") + fileName;
  std::shared_ptr<NgnSMS> body;
  if (type == "image")
    body = NgnSMS::imageSMS(address);
  else if (type == "media")
    body = NgnSMS::videoSMS(address);
  else if (type == "audio")
    body = NgnSMS::audioSMS(address);
  else if (type == "vcard")
    body = NgnSMS::VCardSMS(address);
  if (!body) return false;
  currentEvent_ = NgnHistoryEvent::createSMSEventWithStatus(HistoryEventStatus_Outgoing, remoteParty_, body);
  currentEvent_->setMessageStatus(1);
  currentEvent_->getSMSParser()->setUrlLocal(address);
  currentEvent_->setSender("Me");
  // An attachment keeps the chosen time even when it has passed: its
  // bubble offers a new one if the server refuses it.
  currentEvent_->setSchedule(isGroupChat_ || isLockSchedule_ ? 0 : selectedDate_.value_or(0));
  isNeedScrollToBottom_ = true;
  auto* history = NgnEngine::getInstance()->getHistoryService();
  if (!history->addEvent(currentEvent_) && history->isOutOfSpace()) showStorageFullAlert();
  return true;
}

// ---- Pictures and movies -------------------------------------------------------------------

void ChatViewController::presentFull(ViewControllerPtr screen) {
  // A conference view, while there is one, does the presenting. The people picker's delegate
  // methods dismiss from the same choice, so the two must stay alike.
  ViewController* from = conferenceView_ ? static_cast<ViewController*>(conferenceView_) : this;
  from->presentViewController(std::move(screen), true);
}

// Opens the library in a popover whose width is half the view's shorter side: 768 by 1024 gives
// 384 in either orientation. The size is worked out once, at each opening.
void ChatViewController::presentPicker(ImagePickerController::SourceType source, bool movies, View* anchor) {
  auto picker = std::make_shared<ImagePickerController>();
  picker->sourceType = source;
  picker->mediaTypes = {movies ? ImagePickerController::kMediaTypeMovie : ImagePickerController::kMediaTypeImage};
  picker->allowsEditing = false;
  picker->setDelegate(this);
  pickerPopover_ = std::make_shared<PopoverController>(picker);
  pickerPopover_->setDelegate(this);
  bool portrait = view()->bounds().height() > view()->bounds().width();
  double side = portrait ? view()->bounds().width() / 2 : view()->bounds().height() / 2;
  pickerPopover_->setPopoverContentSize(Size{side, 500});
  View* host = conferenceView_ ? conferenceView_->view() : view();
  // The anchor's bounds are turned into the host's space, because the popover is placed in the
  // host. Without an anchor it points at a single point in the middle of the host's top edge.
  Rect at = anchor ? anchor->convertRect(anchor->bounds(), host) : Rect(host->bounds().midX(), 0, 1, 1);
  pickerPopover_->presentFromRect(at, host, PopoverArrow::Down, true);
}

namespace {

// The source menu points at the button that opened it when that button is
// on screen (the option panel), else it stands in the middle of the chat.
void showSourceMenu(ActionSheet& sheet, View* anchor, View* chatView) {
  if (anchor && anchor->window() && !anchor->isHidden())
    sheet.showFromRect(anchor->convertRect(anchor->bounds(), chatView), chatView, true);
  else
    sheet.showInView(chatView);
}

}  // namespace

// Share mode is checked first, so sharing works during a voice recording while picking does not.
// With mRTCButtonShow_ set the library opens at once, without the menu.
void ChatViewController::Photos() {
  // In share mode this button is "Facebook".
  if (_isShareModeEnable) {
    facebookShare();
    return;
  }
  if (isAudioRecording()) return;
  if (mRTCButtonShow_) {
    presentPicker(ImagePickerController::SourceType::PhotoLibrary, false, buttonPhotos);
    return;
  }
  act_ = std::make_shared<ActionSheet>(L("Photos"), nullptr, L("Cancel"), "",
                                       std::vector<std::string>{L("Choose Existing"), L("Take Photo")});
  act_->setTag(kPhotosSheetTag);
  actAnchor_ = buttonPhotos;
  // Clears the flag before looking at the choice, so cancelling leaves it down too. A negative
  // index is treated like cancel.
  act_->setCallback([this](ActionSheet& sheet, int index) {
    isActShow_ = false;
    if (index == sheet.cancelButtonIndex() || index < 0) return;
    if (index == 0) {
      presentPicker(ImagePickerController::SourceType::PhotoLibrary, false, actAnchor_);
    } else if (index == 1) {
      if (!ImagePickerController::isSourceTypeAvailable(ImagePickerController::SourceType::Camera)) return;
      imagePicker_ = std::make_shared<ImagePickerController>();
      imagePicker_->sourceType = ImagePickerController::SourceType::Camera;
      imagePicker_->cameraCaptureMode = ImagePickerController::CaptureMode::Photo;
      imagePicker_->setDelegate(this);
      presentFull(imagePicker_);
    }
  });
  showSourceMenu(*act_, actAnchor_, view());
  // Tells stopImageVideoRecordForInCallComming that a menu is there to dismiss.
  isActShow_ = true;
}

// Follows the steps of Photos, but the library is asked for movies and the camera choice leads to
// our recorder, whose result comes to FinishRecordVideoWithPath.
void ChatViewController::RecordVideo() {
  // In share mode this button is "Email".
  if (_isShareModeEnable) {
    emailShare();
    return;
  }
  if (isAudioRecording()) return;
  if (mRTCButtonShow_) {
    presentPicker(ImagePickerController::SourceType::SavedPhotosAlbum, true, buttonRecordVideo);
    return;
  }
  act_ = std::make_shared<ActionSheet>(L("Video"), nullptr, L("Cancel"), "",
                                       std::vector<std::string>{L("Choose Existing"), L("Take Video")});
  act_->setTag(kVideoSheetTag);
  actAnchor_ = buttonRecordVideo;
  act_->setCallback([this](ActionSheet& sheet, int index) {
    isActShow_ = false;
    if (index == sheet.cancelButtonIndex() || index < 0) return;
    if (index == 0) {
      presentPicker(ImagePickerController::SourceType::SavedPhotosAlbum, true, actAnchor_);
    } else if (index == 1) {
      // Movies are filmed by the camera recorder; it hands the movie back.
      auto recorder = std::make_shared<AVCamViewController>();
      recorder->setDelegate(this);
      presentFull(recorder);
    }
  });
  showSourceMenu(*act_, actAnchor_, view());
  isActShow_ = true;
}

void ChatViewController::imagePickerControllerDidFinishPickingMedia(ImagePickerController& picker,
                                                                   const PickedMedia& media) {
  // Clearing imagePicker_ or the popover below may drop the last owner of the picker, which is
  // still in use as the caller; this holds it to the end.
  auto keep = picker.shared_from_this();
  if (picker.presentingViewController()) picker.dismissViewController(true);
  imagePicker_.reset();
  if (pickerPopover_) {
    // Without a delegate the dismissal cannot come back through popoverControllerDidDismiss while
    // the popover is being let go.
    pickerPopover_->setDelegate(nullptr);
    pickerPopover_->dismiss(true);
    pickerPopover_.reset();
  }
  // Done before the media is read, so the early returns below leave the audio session set as well.
  NgnEngine::getInstance()->setRecordSessionCategory();
  if (media.mediaType == ImagePickerController::kMediaTypeMovie) {
    auto data = platform::files::readAll(pathOfUrl(media.mediaURL));
    if (!data) {
      showAlert(L("Error"), L("The movie could not be read."), "OK");
      return;
    }
    // A picked movie is sent as ".mp4" when it is a QuickTime file or has
    // no extension; the bytes are not converted.
    std::string ext = extensionOf(media.mediaURL);
    // "MOV" and no extension become ".mp4", "m4v" stays ".m4v". The path goes along because
    // showSizePrompt checks the file itself for a picture it can decode.
    showSizePrompt(std::move(*data), ext.empty() || lower(ext) == "mov" ? ".mp4" : "." + ext,
                   pathOfUrl(media.mediaURL));
    return;
  }
  ImagePtr picture = media.editedImage ? media.editedImage : media.originalImage;
  auto png = picture ? picture->pngData() : std::vector<uint8_t>();
  if (png.empty()) {
    showAlert(L("Error"), L("The picture could not be read."), "OK");
    return;
  }
  // The bytes are PNG whatever the picked file was, so the name says so.
  std::string name = genRandString() + ".png";
  if (!writeMediaFile(name, bytesOf(png))) return;
  Upload("image", name);
}

void ChatViewController::imagePickerControllerDidCancel(ImagePickerController& picker) {
  auto keep = picker.shared_from_this();
  if (picker.presentingViewController()) picker.dismissViewController(true);
  if (pickerPopover_) {
    pickerPopover_->setDelegate(nullptr);
    pickerPopover_->dismiss(true);
    pickerPopover_.reset();
  }
  imagePicker_.reset();
}

// Both popovers report here, so the address tells them apart. The picker's finish and cancel
// methods clear the delegate first; this handles a dismissal that did not come from them.
void ChatViewController::popoverControllerDidDismiss(PopoverController& popover) {
  if (&popover == pickerPopover_.get()) {
    NgnEngine::getInstance()->setRecordSessionCategory();
    pickerPopover_.reset();
  } else if (&popover == popoverControllerAudio_.get()) {
    resetAudioRecordView();
  }
}

// Works in up to two rounds. Given a path, it first looks for a decodable picture; if there is
// none it asks whether to send anyway, and a yes calls it again without a path, which skips the
// check and reaches the size question. The movie's bytes are moved from step to step, not copied.
void ChatViewController::showSizePrompt(std::string data, std::string extension, const std::string& path) {
  auto facts = path.empty() ? std::nullopt : platform::video::describeMovie(path);
  if (!path.empty() && !(facts && facts->firstFrame)) {
    // Sent as it is, it would reach the other side as a video nobody can play.
    sizePrompt_ = std::make_shared<AlertView>(
        L("Note"), L("No picture of this video can be decoded: it may not play on the other side. Send it anyway?"),
        nullptr, L("No"), std::vector<std::string>{L("Yes")});
    // Held behind a shared pointer, so copying the callback or the posted task does not copy the
    // movie's bytes.
    auto movie = std::make_shared<std::pair<std::string, std::string>>(std::move(data), std::move(extension));
    // Weak, because the screen may be closed before the answer or before the posted task runs;
    // then nothing happens.
    std::weak_ptr<ViewController> weak = weak_from_this();
    sizePrompt_->setCallback([weak, movie](AlertView&, int index) {
      if (index != 1) return;
      // After this alert is gone: the size prompt takes its place.
      platform::RunLoop::main().post([weak, movie] {
        if (auto self = std::static_pointer_cast<ChatViewController>(weak.lock()))
          self->showSizePrompt(std::move(movie->first), std::move(movie->second));
      });
    });
    sizePrompt_->show();
    return;
  }
  uploadtype_ = "media";
  // A second movie replaces one still waiting for its answer.
  pendingMovie_ = std::move(data);
  pendingMovieExtension_ = std::move(extension);
  char message[160];
  // Rounded up in thousands of bytes: 1000 gives 1K, 1001 gives 2K. The format is a translated
  // text, so each translation must keep exactly one %d.
  std::snprintf(message, sizeof message, L("File size is %dK after commpression. Want to send it?").c_str(),
                int((pendingMovie_.size() + 999) / 1000));
  sizePrompt_ = std::make_shared<AlertView>(L("Note"), message, nullptr, L("No"), std::vector<std::string>{L("Yes")});
  sizePrompt_->setTag(kSizePromptTag);
  sizePrompt_->setCallback([this](AlertView&, int index) {
    // Taken out before the answer is looked at, so a no frees the movie too. The members are
    // cleared because a moved-from string has no promised content.
    std::string data = std::move(pendingMovie_), ext = std::move(pendingMovieExtension_);
    pendingMovie_.clear();
    pendingMovieExtension_.clear();
    if (index != 1) return;
    std::string name = genRandString() + ext;
    if (writeMediaFile(name, data)) Upload("media", name);
  });
  sizePrompt_->show();
}

// Passes no path, so the decoding check is skipped. The extension stays as recorded: "mov" is sent
// as ".mov", unlike a picked movie.
void ChatViewController::FinishRecordVideoWithPath(const std::string& fileUrl) {
  std::string ext = extensionOf(fileUrl);
  auto data = platform::files::readAll(pathOfUrl(fileUrl));
  if (!data) {
    showAlert(L("Error"), L("The movie could not be read."), "OK");
    return;
  }
  // Our own recorder's movie: its pictures decode.
  showSizePrompt(std::move(*data), ext.empty() ? ".mp4" : "." + ext);
}

// ---- Contact cards -----------------------------------------------------------------------

void ChatViewController::vCard() {
  if (isAudioRecording()) return;
  auto picker = std::make_shared<PeoplePickerNavigationController>();
  picker->setPeoplePickerDelegate(this);
  // The people a user has here are the directory and the friends; the
  // device's address book is often empty.
  picker->setOffersServiceContacts(true);
  presentFull(picker);
}

// The picker closes without animation before the card is written, so a failure alert does not
// appear over a screen on its way out.
void ChatViewController::peoplePickerDidSelectPerson(const VCardPerson& person) {
  ViewController* from = conferenceView_ ? static_cast<ViewController*>(conferenceView_) : this;
  from->dismissViewController(false);
  std::string card = VCard::generateVCardStringWithRec(person);
  std::string name = genRandString() + ".vcf";
  if (!writeMediaFile(name, card)) return;
  Upload("vcard", name);
}

void ChatViewController::peoplePickerNavigationControllerDidCancel() {
  ViewController* from = conferenceView_ ? static_cast<ViewController*>(conferenceView_) : this;
  from->dismissViewController(true);
}

void ChatViewController::onContact() {
  if (auto card = navigation::ScreenNavigation::current().contactCard(contact_)) presentViewController(card, true);
}

// ---- Locations ---------------------------------------------------------------------------

void ChatViewController::Map() {
  if (isAudioRecording()) return;
  auto status = LocationManager::authorizationStatus();
  if (!LocationManager::locationServicesEnabled() || status == LocationManager::AuthorizationStatus::Denied ||
      status == LocationManager::AuthorizationStatus::Restricted) {
    showAlert(L("Location Service Disabled"),
              L("To re-enable, please go to Settings and turn on Location Service for this app."), "OK");
    return;
  }
  if (!locationManager_) {
    locationManager_ = std::make_unique<LocationManager>();
    locationManager_->setDelegate(this);
    locationManager_->desiredAccuracy = LocationManager::kAccuracyNearestTenMeters;
  }
  // Asks, then runs Map again from the top a second later. While the user has not answered this
  // repeats each second; a refusal ends in the alert above and a grant goes on to the location.
  if (Application::shared().systemVersionNumber() >= 8 && status == LocationManager::AuthorizationStatus::NotDetermined) {
    locationManager_->requestWhenInUseAuthorization();
    mapRetry_ = platform::Timer::scheduled(platform::seconds(1.0), false, [this](platform::Timer&) { Map(); });
    return;
  }
  locationManager_->startUpdatingLocation();
  // A location already known opens the picker at once and ends the updates. Otherwise they keep
  // running and locationManagerDidUpdateToLocation opens the picker on the first one.
  if (auto known = locationManager_->location()) {
    coordinate_ = known->coordinate;
    locationManager_->stopUpdatingLocation();
    auto picker = std::make_shared<ChatMapViewController>();
    picker->initWithLocation(coordinate_, false, mRTCButtonShow_, this);
    locationPickerOpen_ = true;
    platform::NotificationCenter::defaultCenter().addObserver(
        this, "sendLocation", [this](const platform::Notification& n) { sendLocation(n); });
    presentFull(picker);
  }
}

void ChatViewController::locationManagerDidUpdateToLocation(LocationManager&, const Location& newest,
                                                            const std::optional<Location>& previous) {
  // A previous location means this is not the first report, and only the first may open the
  // picker.
  if (previous) {
    platform::log::linef("%.8f %.8f", newest.coordinate.latitude, newest.coordinate.longitude);
    return;
  }
  if (locationPickerOpen_) return;
  coordinate_ = newest.coordinate;
  auto picker = std::make_shared<ChatMapViewController>();
  picker->initWithLocation(coordinate_, false, mRTCButtonShow_, this);
  locationPickerOpen_ = true;
  platform::NotificationCenter::defaultCenter().addObserver(
      this, "sendLocation", [this](const platform::Notification& n) { sendLocation(n); });
  presentViewController(picker, true);
}

void ChatViewController::locationManagerDidFailWithError(LocationManager& manager, const std::string& error) {
  platform::log::linef("didFailWithError: %s", error.c_str());
  // Stopped, so the next tap on the location button asks again.
  manager.stopUpdatingLocation();
  if (locationPickerOpen_) return;  // the picker tells its own failures
  showAlert(L("Error"), L("Failed to Get Your Location") + ": " + error, "OK");
}

void ChatViewController::sendLocation(const platform::Notification& n) {
  // The observer and the flag go first, so each way out below leaves the chat ready for the next
  // location. One observer is added per picker.
  platform::NotificationCenter::defaultCenter().removeObserver(this, "sendLocation");
  locationPickerOpen_ = false;
  auto snap = std::dynamic_pointer_cast<MapSnapshot>(n.object);
  if (!snap || !snap->image) return;
  auto png = snap->image->pngData();
  std::string name = genRandString() + ".png";
  if (png.empty() || !writeMediaFile(name, bytesOf(png))) return;
  std::string address = NgnEngine::getInstance()->getSipService()->getXWebUrl("/m/") + name;
  char text[64];
  // Uses sendCoordinate_, not coordinate_, which is where the picker started. Six decimals each,
  // such as "48.500000,2.250000"; the longest valid pair has 22 characters, well inside the 64.
  std::snprintf(text, sizeof text, "%f,%f", sendCoordinate_.latitude, sendCoordinate_.longitude);
  auto body = NgnSMS::locationSMS(text, address);
  body->setUrlLocal(address);
  // Upload has no location type, so its steps are repeated here; a change to how events are
  // recorded belongs in both. A location takes no scheduled time.
  currentEvent_ = NgnHistoryEvent::createSMSEventWithStatus(HistoryEventStatus_Outgoing, remoteParty_, body);
  currentEvent_->setMessageStatus(1);
  currentEvent_->setSender("Me");
  currentEvent_->setSchedule(0);
  isNeedScrollToBottom_ = true;
  auto* history = NgnEngine::getInstance()->getHistoryService();
  if (!history->addEvent(currentEvent_) && history->isOutOfSpace()) showStorageFullAlert();
}

// ---- An incoming call while capturing ------------------------------------------------------

void ChatViewController::stopImageVideoRecordForInCallComming(std::function<void()> showCall) {
  inCallComming_ = true;
  if (isActShow_ && act_) {
    // Counts as a tap on cancel, so the menu's callback, if it runs, opens no picker.
    act_->dismissWithClickedButtonIndex(act_->cancelButtonIndex(), false);
    isActShow_ = false;
  }
  // The camera goes without animation; the popover branch runs only when no camera is up, and
  // closes what the root screen presents as well.
  if (imagePicker_ && imagePicker_->presentingViewController()) {
    imagePicker_->dismissViewController(false);
    imagePicker_.reset();
  } else if (pickerPopover_ || (popoverControllerEmotion_ && popoverControllerEmotion_->isPopoverVisible())) {
    if (pickerPopover_) pickerPopover_->dismiss(true);
    if (popoverControllerEmotion_) popoverControllerEmotion_->dismiss(true);
    if (auto root = navigation::ScreenNavigation::current().rootScreen()) root->dismissViewController(true);
  }
  // Waits half a second to give the dismissals time to finish. It runs even when nothing was
  // closed, and the callback holds its own copy of showCall, which may be empty.
  incomingCallTimer_ = platform::Timer::scheduled(platform::seconds(0.5), false, [showCall](platform::Timer&) {
    if (showCall) showCall();
  });
}
