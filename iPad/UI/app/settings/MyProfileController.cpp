/*
 * Fills one table according to the page number: the data-source methods choose a title list by
 * nType_, cellForRow returns a bare cell, and willDisplayCell then puts the switch, field or value
 * label into it. Switches, NAT fields and the encoder value are read from the settings store
 * whenever their row is displayed, so a table reload brings the screen up to date. Row taps open
 * sheets, alerts, pickers or further pages, and their callbacks return here to write a setting or
 * call the engine. Avatar and display-name changes pass through runLocked, which works in the
 * background and reloads on the main thread. The page number must be set before the view loads,
 * since viewDidLoad takes the title and Save button from it.
 */
#include "iPad/UI/app/settings/MyProfileController.h"

#include <algorithm>

#include "engine/services/impl/NgnConfigurationEntry.h"
#include "engine/services/impl/NgnConfigurationService.h"
#include "engine/media/UIImageNgnUtils.h"
#include "engine/services/impl/NgnContact.h"
#include "engine/services/impl/NgnContactEventArgs.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnFileUtils.h"
#include "engine/services/impl/NgnStringUtils.h"
#include "iPad/UI/app/settings/SettingsTable.h"
#include "iPad/UI/app/shared/LocalizedText.h"
#include "iPad/UI/contacts/QRCodeGenerator.h"
#include "messaging/NgnFriendPresence.h"
#include "messaging/NgnPresenceService.h"
#include "platform/Bundle.h"
#include "platform/Dispatch.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/ui/Application.h"
#include "platform/ui/Image.h"
#include "platform/ui/Navigation.h"
#include "platform/ui/ReadyMade.h"
#include "platform/ui/Registry.h"
#include "platform/ui/Window.h"

using namespace platform::ui;

namespace {

// In seconds; scheduleReload turns it into 2000 milliseconds.
constexpr double kReloadDelay = 2.0;
// Side of the stored square, twice the 48 of the view that shows it in the profile row.
constexpr double kAvatarSide = 96;
// The closing slash is needed: the file name is appended to this directly.
constexpr char kAvatarFolder[] = "Vantrelmore/root/media/";
constexpr size_t kMinimumPasswordLength = 6;
// Counted in characters, not bytes; displayNameProblem does the counting.
constexpr size_t kMaximumDisplayNameLength = 64;

using ui_text::L;

// Builder kept in the interface registry under the screen's name. It passes the address of
// tableView so that the table can be stored there, and null when the owner is of another class.
std::vector<ViewPtr> buildInterface(platform::Object* owner) {
  auto* screen = dynamic_cast<MyProfileController*>(owner);
  return settingstable::interface(screen ? &screen->tableView : nullptr, screen, screen);
}

// Row order matters: heightForRow and willDisplayCell go by index, while didSelectRow compares
// these exact strings. A change here must be carried into all three.
const std::vector<std::string>& profileRows() {
  static const std::vector<std::string> rows = {"My Avatar", "Display Name", "Status", "My QR Code"};
  return rows;
}

// Returns the untranslated text, which the caller passes to L. 7 is the value the status sheet
// sets for "Invisible"; a number not listed gives an empty string and so a blank label.
std::string statusText(int status) {
  switch (status) {
    case NgnPresenceStatus_Offline: return "Offline";
    case NgnPresenceStatus_Online: return "Online";
    case NgnPresenceStatus_Busy: return "Busy";
    case NgnPresenceStatus_Away: return "Away";
    case 4: return "Be right back";
    case 5: return "On the phone";
    case 7: return "Invisible";
    default: return {};
  }
}

// The numbers are the button positions of the hardware-encoder sheet, stored unchanged. 3 has no
// case of its own, so it and any number outside 0 to 2 read "High Profile".
std::string encoderText(int value) {
  switch (value) {
    case 0: return "Not Use";
    case 1: return "Base Profile";
    case 2: return "Main Profile";
    default: return "High Profile";
  }
}

}  // namespace

// The screen must be owned by a shared_ptr, because scheduleReload, runLocked and the pickers take
// weak or shared references to it.
std::shared_ptr<MyProfileController> MyProfileController::initWithNibName(const std::string& nibName) {
  return std::make_shared<MyProfileController>(nibName);
}

// The builder is registered once per name: a second screen finds the name present and leaves it
// alone. An empty name registers nothing.
MyProfileController::MyProfileController(const std::string& nibName) : ViewController(nibName) {
  auto& registry = InterfaceRegistry::shared();
  if (!nibName.empty() && !registry.contains(nibName)) registry.add(nibName, buildInterface);
}

// The notification center, table, sheet and alert hold plain pointers to this screen or callbacks
// that capture it, so they are cut off before it goes.
MyProfileController::~MyProfileController() {
  platform::NotificationCenter::defaultCenter().removeObserver(this);
  if (tableView) {
    tableView->setDataSource(nullptr);
    tableView->setDelegate(nullptr);
  }
  if (sheet_) sheet_->setDelegate(nullptr);
  if (alert_) alert_->setDelegate(nullptr);
}

void MyProfileController::viewDidLoad() {
  ViewController::viewDidLoad();
  // These lists supply both the titles and the row counts. Their order must match the row indexes
  // in willDisplayCell, where the control for each title is chosen.
  NATTraversalArray = {"Enable STUN/TURN", "Server", "Port"};
  AudioArray = {"OPUS 16k", "OPUS 48k", "GSM", "G.729", "PCMU", "PCMA"};
  VideoArray = {"H.264", "VP8", "H.263", "H.263+", "Hardware Encoder"};
  ChangePassArray = {"Old Pass:", "New Pass:", "Confirm Pass:"};
  // Decided once, at load; changing nType_ afterwards would not add or remove the Save button.
  if (nType_ == kPageChangePassword) {
    saveButton = BarButtonItem::system(BarButtonItem::SystemItem::Save,
                                       [this](BarButtonItem& sender) { onButtonChangePassDone(sender); });
    navigationItem().setRightBarButtonItem(saveButton);
  }
  // Must be set before any row is displayed, as placeSwitch and placeNatField use the pointer
  // without a check. The screen does not own the store.
  mConfigurationService = NgnEngine::getInstance()->getConfigurationService();
  static const char* const titles[] = {"My Profile", "NAT Traversal", "Audio Codec", "Video Codec", "Change Password"};
  // The range check keeps the page number inside the five titles, 0 to 4.
  if (nType_ >= 0 && nType_ <= kPageChangePassword) setTitle(L(titles[nType_]));
  // This observer stays until the destructor, unlike the contact observer, which lasts only while
  // the screen is showing.
  platform::NotificationCenter::defaultCenter().addObserver(
      this, kApplicationWillEnterForegroundNotification,
      [this](const platform::Notification&) { appHasGoneInForeground(); });
}

void MyProfileController::appHasGoneInForeground() { scheduleReload(); }

void MyProfileController::viewWillAppear(bool animated) {
  ViewController::viewWillAppear(animated);
  // Added at each appearance and taken away in viewWillDisappear, so the two stay paired and a
  // covered page does not reload for contact changes.
  platform::NotificationCenter::defaultCenter().addObserver(
      this, kNgnContactEventArgs_Name, [this](const platform::Notification&) { reloadData(); });
  // Shows at once what the engine already holds; the delayed reload then picks up what arrives in
  // the meantime.
  reloadData();
  scheduleReload();
}

void MyProfileController::viewWillDisappear(bool animated) {
  // Removes by name, so that the foreground observer set in viewDidLoad keeps working.
  platform::NotificationCenter::defaultCenter().removeObserver(this, kNgnContactEventArgs_Name);
  ViewController::viewWillDisappear(animated);
}

void MyProfileController::willRotateToInterfaceOrientation(Orientation, double) { reloadData(); }

void MyProfileController::reloadData() {
  if (tableView) tableView->reloadData();
}

void MyProfileController::scheduleReload() {
  // The engine may still be fetching the own contact: look again shortly.
  std::weak_ptr<ViewController> weak = weak_from_this();
  // The weak reference lets the screen be closed during the wait: the timer does not keep it
  // alive, and does nothing if it has gone.
  platform::dispatch::mainAfter(std::chrono::milliseconds(static_cast<int>(kReloadDelay * 1000)), [weak] {
    if (auto self = std::static_pointer_cast<MyProfileController>(weak.lock())) self->reloadData();
  });
}

// The profile page has three sections, of which the middle one is empty: numberOfRows gives 4, 0
// and 1.
int MyProfileController::numberOfSections(TableView&) { return nType_ == kPageProfile ? 3 : 1; }

int MyProfileController::numberOfRows(TableView&, int section) {
  switch (nType_) {
    case kPageProfile: return section == 0 ? 4 : section == 2 ? 1 : 0;
    case kPageNatTraversal: return static_cast<int>(NATTraversalArray.size());
    case kPageAudio: return static_cast<int>(AudioArray.size());
    case kPageVideo: return static_cast<int>(VideoArray.size());
    case kPageChangePassword: return static_cast<int>(ChangePassArray.size());
    default: return 0;
  }
}

// The avatar row is 56 high: the 48 picture with 4 above and 4 below.
double MyProfileController::heightForRow(TableView&, IndexPath p) {
  return nType_ == kPageProfile && p.section == 0 && p.row == 0 ? 56 : 40;
}

TableViewCellPtr MyProfileController::cellForRow(TableView& table, IndexPath) {
  return settingstable::labelCell(table);
}

// Gives the untranslated title, because didSelectRow compares it with English text;
// willDisplayCell translates it for showing. A row outside the list gives an empty string, which
// matches no action.
std::string MyProfileController::rowTitle(IndexPath p) const {
  const std::vector<std::string>* list = nullptr;
  switch (nType_) {
    case kPageProfile:
      if (p.section == 2) return p.row == 0 ? "Change Password" : "";
      list = &profileRows();
      break;
    case kPageNatTraversal: list = &NATTraversalArray; break;
    case kPageAudio: list = &AudioArray; break;
    case kPageVideo: list = &VideoArray; break;
    case kPageChangePassword: list = &ChangePassArray; break;
    default: return {};
  }
  if (p.row < 0 || p.row >= static_cast<int>(list->size())) return {};
  return (*list)[static_cast<size_t>(p.row)];
}

// The switch is made at the first display of its row and kept in the member that `sw` refers to,
// where the MediaSwitches operations find it. Later displays only place it again and refresh its
// state, so the action given at the first call stays bound.
void MyProfileController::placeSwitch(TableViewCell& cell, SwitchPtr& sw, const char* key,
                                      Action action) {
  View* content = cell.contentView();
  if (!sw) {
    sw = std::make_shared<Switch>();
    sw->addTarget(ControlEvent::TouchUpInside, [this, action](Control& sender) {
      MediaSwitches* switches = this;
      (switches->*action)(sender);
    });
  }
  Size size = sw->sizeThatFits({});
  sw->setFrame(settingstable::trailingFrame(*content, size));
  sw->setAutoresizingMask(autoresizing::FlexibleLeftMargin);  // the cell widens after it is prepared
  // The store decides the state shown, so a reload also picks up a value changed elsewhere.
  sw->setOn(mConfigurationService->getBoolWithKey(key));
  content->addSubview(sw);
}

// Made once and kept, like the switches. The text is saved when editing ends: the return key calls
// onTextFieldReturn, which gives up the focus, and the end of editing then runs `action`.
void MyProfileController::placeNatField(TableViewCell& cell, FieldPtr& field, const char* key,
                                        Action action, bool numeric) {
  if (!field) {
    field = std::make_shared<TextField>();
    field->setAutoresizingMask(autoresizing::FlexibleWidth);  // the cell widens after it is prepared
    field->setTextColor(Color::rgb(0.6, 0.4, 0.2));
    field->returnKeyType = ReturnKeyType::Done;
    if (numeric) field->keyboardType = KeyboardType::NumbersAndPunctuation;
    field->addTarget(ControlEvent::EditingDidEnd, [this, action](Control& sender) {
      MediaSwitches* switches = this;
      (switches->*action)(sender);
    });
    field->addTarget(ControlEvent::EditingDidEndOnExit, [this](Control& sender) { onTextFieldReturn(sender); });
  }
  field->setText(mConfigurationService->getStringWithKey(key));
  // On the title's line, to the end of the row.
  const Size content = cell.contentView()->bounds().size;
  // Starts at 150, after the title, and is never narrower than 150. With content 250 wide, at most
  // 100 would be left, so 150 is used; with content 40 high, the top is at 0.
  field->setFrame(Rect(150, (content.height - 40) / 2, std::max(150.0, content.width - 150 - settingstable::kRowInset), 40));
  cell.contentView()->addSubview(field);
}

// Unlike a NAT field, this one is neither filled from the store nor writes to it. What was typed
// stays in the member through reloads until onButtonChangePassDone reads it.
void MyProfileController::placePasswordField(TableViewCell& cell, FieldPtr& field, const char* placeholder,
                                             bool numeric) {
  if (!field) {
    field = std::make_shared<TextField>();
    field->setTextColor(Color::rgb(0.6, 0.4, 0.2));
    field->secureTextEntry = true;
    field->returnKeyType = ReturnKeyType::Done;
    field->setPlaceholder(L(placeholder));
    // Only chooses the keyboard that opens; it does not limit what can be entered.
    if (numeric) field->keyboardType = KeyboardType::NumbersAndPunctuation;
    field->addTarget(ControlEvent::EditingDidEndOnExit, [this](Control& sender) { onTextFieldReturn(sender); });
  }
  // On the title's line.
  field->setFrame(Rect(180, (cell.contentView()->bounds().size.height - 40) / 2, 400, 40));
  cell.contentView()->addSubview(field);
}

void MyProfileController::addValueLabel(TableViewCell& cell, const std::string& text) {
  View* content = cell.contentView();
  // The 254 is the left edge of 250 plus a right margin of 4: content 600 wide gives a label of
  // 346, ending at 596.
  auto value = std::make_shared<Label>(Rect(250, 4, content->bounds().size.width - 254, 36));
  value->setAutoresizingMask(autoresizing::FlexibleWidth);
  value->setTextAlignment(TextAlignment::Right);
  value->setAdjustsFontSizeToFitWidth(true);
  // A long value shrinks a little, then ends in "...": it stays readable.
  value->setMinimumScaleFactor(0.75);
  value->setLineBreakMode(LineBreakMode::TruncateTail);
  value->setBackgroundColor(Color::clear());
  value->setText(text);
  content->addSubview(value);
}

// Cells are reused across rows, so the old contents, accessory and selection style are reset
// before anything is added. Without that, a row could show another row's value label or arrow.
void MyProfileController::willDisplayCell(TableView&, TableViewCell& cell, IndexPath p) {
  Label* title = settingstable::clearReusedCell(cell, true);
  cell.setAccessoryType(TableViewCell::Accessory::None);
  cell.setSelectionStyle(TableViewCell::SelectionStyle::None);
  cell.setNeedsLayout();
  title->setText(L(rowTitle(p)));

  using Self = MediaSwitches;
  switch (nType_) {
    case kPageProfile: {
      // Set before the section check, so that "Change Password" in section 2 gets the arrow too.
      cell.setAccessoryType(TableViewCell::Accessory::DisclosureIndicator);
      if (p.section != 0) break;
      auto me = NgnEngine::getInstance()->myContact();
      if (p.row == 0) {
        Rect f = title->frame();
        // A title 40 high starts at (52 - 40) / 2 = 6.
        f.origin.y = (52 - f.size.height) / 2;
        title->setFrame(f);
        View* content = cell.contentView();
        // Placed 4 from the right edge: with content 600 wide it runs from 548 to 596. The
        // flexible left margin keeps it there when the cell widens.
        auto avatar = std::make_shared<ImageView>(Rect(content->bounds().size.width - 4 - 48, 4, 48, 48));
        avatar->setAutoresizingMask(autoresizing::FlexibleLeftMargin);
        std::string file = me ? me->getLocalAvatarFile() : std::string();
        ImagePtr picture = file.empty() ? nullptr : Image::fromFile(file);
        avatar->setImage(picture ? picture : Image::named("noavatar_icon_48.png"));
        content->addSubview(avatar);
      } else if (p.row == 1) {
        addValueLabel(cell, me ? me->displayName().value_or("") : std::string());
      } else if (p.row == 2) {
        auto* presence = NgnEngine::getInstance()->getPresenceService();
        addValueLabel(cell, presence ? L(statusText(presence->getMyPresence())) : std::string());
      }
      break;
    }
    case kPageNatTraversal:
      if (p.row == 0) placeSwitch(cell, switch_USE_STUN, NATT_USE_STUN, &Self::actionswitch_USE_STUN);
      if (p.row == 1) placeNatField(cell, txt_STUN_SERVER, NATT_STUN_SERVER, &Self::Textchange_STUN_SERVER, false);
      if (p.row == 2) placeNatField(cell, txt_STUN_PORT, NATT_STUN_PORT, &Self::Textchange_STUN_PORT, true);
      break;
    case kPageAudio: {
      struct Row {
        SwitchPtr* sw;
        const char* key;
        Action action;
      };
      // In the order of AudioArray: row 0, "OPUS 16k", takes switchOPUS16k. The entries hold the
      // address of the member, so that placeSwitch can create the switch in it. A new codec needs
      // a title, an entry here and a higher bound below.
      const Row rows[] = {{&switchOPUS16k, MEDIA_CODEC_USE_OPUS16K, &Self::actionswitchOPUS16k},
                          {&switchOPUS, MEDIA_CODEC_USE_OPUS, &Self::actionswitchOPUS},
                          {&switchGSM, MEDIA_CODEC_USE_GSM, &Self::actionswitchGSM},
                          {&switchG729, MEDIA_CODEC_USE_G729AB, &Self::actionswitchG729},
                          {&switchPCMU, MEDIA_CODEC_USE_PCMU, &Self::actionswitchPCMU},
                          {&switchPCMA, MEDIA_CODEC_USE_PCMA, &Self::actionswitchPCMA}};
      if (p.row >= 0 && p.row < 6) {
        const Row& r = rows[p.row];
        placeSwitch(cell, *r.sw, r.key, r.action);
      }
      break;
    }
    case kPageVideo: {
      struct Row {
        SwitchPtr* sw;
        const char* key;
        Action action;
      };
      // Matches the first four titles of VideoArray; the fifth, "Hardware Encoder", has no switch
      // and shows its stored value instead.
      const Row rows[] = {{&switchH264BP, MEDIA_CODEC_USE_H264BP, &Self::actionswitchH264BP},
                          {&switchVP8, MEDIA_CODEC_USE_VP8, &Self::actionswitchVP8},
                          {&switchH263, MEDIA_CODEC_USE_H263, &Self::actionswitchH263},
                          {&switchH263P, MEDIA_CODEC_USE_H263P, &Self::actionswitchH263P}};
      if (p.row >= 0 && p.row < 4) {
        placeSwitch(cell, *rows[p.row].sw, rows[p.row].key, rows[p.row].action);
      } else if (p.row == 4) {
        cell.setAccessoryType(TableViewCell::Accessory::DisclosureIndicator);
        addValueLabel(cell, L(encoderText(mConfigurationService->getIntWithKey(MEDIA_VIDEO_HARDWARE_ENCODER))));
      }
      break;
    }
    case kPageChangePassword:
      if (p.row == 0) placePasswordField(cell, oldPass, "Old Password", false);
      if (p.row == 1) placePasswordField(cell, newPass, "New Password", true);
      if (p.row == 2) placePasswordField(cell, confirmNewPass, "Confirm New Password", true);
      break;
    default:
      break;
  }
}

// Rows are recognized by untranslated title, so this works in any display language. The switch,
// field and password rows have no branch here and ignore taps.
void MyProfileController::didSelectRow(TableView& table, IndexPath p) {
  std::string row = rowTitle(p);
  if (nType_ == kPageProfile) {
    if (row == "My Avatar") {
      auto sheet = std::make_shared<ActionSheet>(
          L("My Avatar"), this, L("Cancel"), std::string(),
          std::vector<std::string>{L("Take Photo"), L("Choose Existing"), L("Remove Avatar")});
      sheet->setTag(kAvatarSheetTag);
      showSheet(sheet);
    } else if (row == "Display Name") {
      auto me = NgnEngine::getInstance()->myContact();
      askDisplayName(me ? me->displayName().value_or("") : std::string(), "");
    } else if (row == "Status") {
      auto sheet = std::make_shared<ActionSheet>(L("Status"), this, L("Cancel"), std::string(),
                                                 std::vector<std::string>{L("Online"), L("Busy"), L("Away"),
                                                                          L("Invisible")});
      sheet->setTag(kStatusSheetTag);
      showSheet(sheet);
    } else if (row == "My QR Code") {
      if (auto* nav = navigationController())
        nav->pushViewController(std::make_shared<QRCodeGenerator>(), true);  // the add-me code
    } else if (row == "Change Password") {
      auto page = initWithNibName(kInterfaceName);
      // Must come before the push, because viewDidLoad reads the page number.
      page->setNType(kPageChangePassword);
      if (auto* nav = navigationController()) nav->pushViewController(page, true);
      table.reloadData();
    }
  } else if (nType_ == kPageVideo && row == "Hardware Encoder") {
    auto sheet = std::make_shared<ActionSheet>(
        L("Hardware Encoder"), this, L("Cancel"), std::string(),
        std::vector<std::string>{L("Not Use"), L("Base Profile"), L("Main Profile"), L("High Profile")});
    sheet->setTag(kHardwareEncoderSheetTag);
    showSheet(sheet);
  }
}

void MyProfileController::showSheet(std::shared_ptr<ActionSheet> sheet) {
  // A sheet being replaced loses its delegate first, so a late tap on it cannot be taken as an
  // answer.
  if (sheet_) sheet_->setDelegate(nullptr);
  sheet_ = std::move(sheet);
  sheet_->showInView(view());
}

// The tag tells which sheet answered, and the index is the position in that sheet's button list.
// Cancel leaves before anything is changed or reloaded.
void MyProfileController::actionSheetClickedButtonAtIndex(ActionSheet& sheet, int index) {
  if (index == sheet.cancelButtonIndex()) return;
  switch (sheet.tag()) {
    case kStatusSheetTag: {
      // Same order as the status sheet's buttons: index 2, "Away", gives NgnPresenceStatus_Away,
      // and index 3, "Invisible", gives 7.
      static const NgnPresenceStatus chosen[] = {NgnPresenceStatus_Online, NgnPresenceStatus_Busy,
                                                 NgnPresenceStatus_Away, static_cast<NgnPresenceStatus>(7)};
      if (index >= 0 && index < 4)
        if (auto* presence = NgnEngine::getInstance()->getPresenceService()) presence->setMyPresence(chosen[index]);
      break;
    }
    case kHardwareEncoderSheetTag:
      if (index >= 0 && index <= 3) mConfigurationService->setIntWithKey(MEDIA_VIDEO_HARDWARE_ENCODER, index);
      break;
    case kAvatarSheetTag:
      if (index == 0) presentCameraPicker();
      if (index == 1) presentLibraryPicker();
      // No path means that the avatar is to be removed.
      if (index == 2) changeMyAvatar(std::nullopt);
      break;
    default:
      break;
  }
  // Shows a new status or encoder choice at once. An avatar change is still under way here and
  // gets its own reload at the end of runLocked.
  reloadData();
}

void MyProfileController::presentCameraPicker() {
  using Picker = platform::video::ImagePickerController;
  // On a device without a camera the choice does nothing.
  if (!Picker::isSourceTypeAvailable(Picker::SourceType::Camera)) return;
  auto picker = std::make_shared<Picker>();
  picker->sourceType = Picker::SourceType::Camera;
  picker->cameraCaptureMode = Picker::CaptureMode::Photo;
  if (Picker::isCameraDeviceAvailable(Picker::CameraDevice::Front)) picker->cameraDevice = Picker::CameraDevice::Front;
  picker->mediaTypes = {Picker::kMediaTypeImage};
  picker->setDelegate(this);
  // Shown once the sheet has gone.
  std::weak_ptr<ViewController> weak = weak_from_this();
  // The block holds the picker strongly, as nothing else here keeps it until it is presented, but
  // the screen only weakly.
  platform::dispatch::mainAsync([weak, picker] {
    if (auto self = weak.lock()) self->presentViewController(picker, true);
  });
}

void MyProfileController::presentLibraryPicker() {
  using Picker = platform::video::ImagePickerController;
  auto picker = std::make_shared<Picker>();
  picker->sourceType = Picker::SourceType::PhotoLibrary;
  picker->mediaTypes = {Picker::kMediaTypeImage};
  picker->allowsEditing = true;
  picker->setDelegate(this);
  // An earlier pop-over may still be held, since dismissing it by a tap outside does not reset the
  // member; its delegate is cleared before it is replaced.
  if (popoverController) popoverController->setDelegate(nullptr);
  popoverController = std::make_shared<PopoverController>(picker);
  popoverController->setDelegate(this);
  popoverController->setPopoverContentSize(Size{view()->bounds().size.width / 2, 500});
  std::weak_ptr<ViewController> weak = weak_from_this();
  platform::dispatch::mainAsync([weak] {
    auto self = std::static_pointer_cast<MyProfileController>(weak.lock());
    // Checked again because the block runs later: the screen may have gone, or closePicker may
    // have reset the pop-over.
    if (!self || !self->popoverController || !self->tableView) return;
    // The arrow points at the avatar row, so its rectangle is converted from table to view
    // coordinates.
    Rect row = self->tableView->convertRect(self->tableView->rectForRow({0, 0}), self->view());
    self->popoverController->presentFromRect(row, self->view(), PopoverArrow::Up, true);
  });
}

// Covers both ways of showing: the camera is a presented controller, the library a pop-over. The
// same call therefore serves a pick and a cancel.
void MyProfileController::closePicker() {
  if (presentedViewController()) dismissViewController(true);
  if (popoverController) {
    popoverController->dismiss(false);
    popoverController->setDelegate(nullptr);
    popoverController.reset();
  }
  NgnEngine::getInstance()->setRecordSessionCategory();
}

void MyProfileController::imagePickerControllerDidCancel(platform::video::ImagePickerController&) { closePicker(); }

void MyProfileController::popoverControllerDidDismiss(PopoverController&) {
  NgnEngine::getInstance()->setRecordSessionCategory();
}

void MyProfileController::imagePickerControllerDidFinishPickingMedia(platform::video::ImagePickerController&,
                                                                     const platform::video::PickedMedia& media) {
  // Closed first, so that none of the early returns below leaves a picker on the screen.
  closePicker();
  if (media.mediaType != platform::video::ImagePickerController::kMediaTypeImage || !media.originalImage) return;
  std::string extension = std::filesystem::path(media.mediaURL).extension().string();
  // The fresh identifier keeps a new picture from overwriting an earlier one. A source without an
  // extension gets ".png".
  std::string name = NgnStringUtils::generateUuidString() + (extension.empty() ? ".png" : extension);
  // Upright and at most 1280 pixels, then through PNG, so the square is
  // drawn from plain pixels whatever the source's form.
  ImagePtr upright = UIImageNgnUtils::rotateImage(media.originalImage, 1);
  // A step that fails passes null on to the next, and the chain ends in empty data, so the one
  // check below covers them all.
  ImagePtr plain = upright ? Image::fromData(upright->pngData()) : nullptr;
  ImagePtr square = plain ? plain->scaledTo(Size{kAvatarSide, kAvatarSide}) : nullptr;
  std::vector<uint8_t> png = square ? square->pngData() : std::vector<uint8_t>();
  if (png.empty()) {
    LOG_ERROR("MyProfileController: the picked photo cannot be drawn");
    return;
  }
  // The folder must exist before the file is written into it.
  NgnFileUtils::createDirectoryAndSubDirectory(kAvatarFolder);
  std::string path = NgnFileUtils::generateFilePathFromFileOrDirectory(kAvatarFolder + name);
  std::string error;
  // Written whole or not at all, and the upload below is reached only after success, so the engine
  // is never given the path of a partial file.
  if (!platform::files::writeAtomically(path, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()),
                                        &error)) {
    LOG_ERROR("MyProfileController: cannot write the avatar %s: %s", path.c_str(), error.c_str());
    return;
  }
  changeMyAvatar(path);
}

// Changes `name` even when it is accepted, so callers that need the original text must keep a
// copy. The result is an untranslated message; askDisplayName translates it.
std::optional<std::string> MyProfileController::displayNameProblem(std::string& name) {
  // Blanks around the name are no part of it.
  const char* blanks = " \t\r\n";
  size_t first = name.find_first_not_of(blanks);
  // For two blanks, "Ann" and a blank, `first` is 2 and the last non-blank is at 4, so 4 - 2 + 1 =
  // 3 characters are kept. A name of blanks only becomes empty and is refused below.
  name = first == std::string::npos ? std::string() : name.substr(first, name.find_last_not_of(blanks) - first + 1);
  if (name.empty()) return "The display name cannot be empty.";
  size_t characters = 0;
  // In UTF-8 the bytes after the first of a character have the form 10xxxxxx and are skipped. "é"
  // is the two bytes C3 A9 and counts as one.
  for (unsigned char c : name)
    if ((c & 0xC0) != 0x80) ++characters;
  if (characters > kMaximumDisplayNameLength) return "The display name can have at most 64 characters.";
  return std::nullopt;
}

// Serves the first question, with an empty `problem`, and the repeat after a refusal. Each call
// makes a new alert and detaches the one before it.
void MyProfileController::askDisplayName(const std::string& name, const std::string& problem) {
  auto alert = std::make_shared<AlertView>(L("Display Name"), problem.empty() ? std::string() : L(problem), this,
                                           L("Cancel"), std::vector<std::string>{L("Submit")});
  alert->setTag(kDisplayNameAlertTag);
  alert->setAlertViewStyle(AlertView::Style::PlainTextInput);
  if (auto* field = alert->textFieldAtIndex(0)) field->setText(name);
  if (alert_) alert_->setDelegate(nullptr);
  alert_ = alert;
  alert_->show();
}

void MyProfileController::alertViewClickedButtonAtIndex(AlertView& alert, int index) {
  if (alert.tag() == kDisplayNameAlertTag && index == 1) {
    auto* field = alert.textFieldAtIndex(0);
    // Kept apart from `name`, which displayNameProblem trims, so a refused entry comes back
    // exactly as typed.
    const std::string typed = field ? field->text() : std::string();
    std::string name = typed;
    // Refused: asked again with what was typed, for the person to mend.
    if (auto problem = displayNameProblem(name)) return askDisplayName(typed, *problem);
    changeMyDisplayName(name);
  }
}

void MyProfileController::setInteraction(bool enabled) {
  view()->setUserInteractionEnabled(enabled);
  // The navigation's view is locked as well, so the page cannot be left with the back button while
  // the work runs.
  if (auto* nav = navigationController()) nav->view()->setUserInteractionEnabled(enabled);
  if (tableView) tableView->setUserInteractionEnabled(enabled);
}

// `work` runs off the main thread and must not touch the controls. The strong reference keeps the
// screen alive until the final block, so that the overlay is dismissed and the lock lifted even if
// the screen has been removed meanwhile.
void MyProfileController::runLocked(const std::string& status, std::function<void()> work) {
  auto self = std::static_pointer_cast<MyProfileController>(shared_from_this());
  ProgressOverlay::show(L(status));
  setInteraction(false);
  platform::dispatch::globalAsync([self, work = std::move(work)] {
    work();
    platform::dispatch::mainAsync([self] {
      self->reloadData();
      ProgressOverlay::dismiss();
      self->setInteraction(true);
    });
  });
}

void MyProfileController::changeMyAvatar(const std::optional<std::string>& path) {
  // The path is copied into the block, because the caller's string may be gone by the time it
  // runs.
  runLocked("Uploading...", [path] { NgnEngine::getInstance()->changeMyAvatar(path); });
}

void MyProfileController::changeMyDisplayName(const std::string& name) {
  std::weak_ptr<ViewController> weak = weak_from_this();
  runLocked("Changing...", [name, weak] {
    if (NgnEngine::getInstance()->changeMyDisplayName(name)) return;
    // The service refused it or did not answer: the old name stays, and
    // the person is told rather than left to wonder.
    platform::dispatch::mainAsync([weak] {
      if (auto self = std::static_pointer_cast<MyProfileController>(weak.lock()))
        self->showNotice("The display name could not be changed. Please try later.");
    });
  });
}

// For a NAT field, giving up the focus ends the editing, and that is what saves the text.
void MyProfileController::onTextFieldReturn(Control& sender) { sender.resignFirstResponder(); }

void MyProfileController::showNotice(const std::string& message) {
  if (alert_) alert_->setDelegate(nullptr);
  // No delegate: nothing depends on the answer to a notice.
  alert_ = std::make_shared<AlertView>(L("Notice"), L(message), nullptr, L("OK"));
  alert_->show();
}

// The checks run in order and the first failure shows its notice and leaves the page open: old
// password, match, difference from the old one, length. A new password of five characters, entered
// the same twice, passes the match and is stopped at the length check.
void MyProfileController::onButtonChangePassDone(BarButtonItem&) {
  view()->endEditing(true);
  std::string stored = mConfigurationService->getStringWithKey(IDENTITY_PASSWORD);
  // A field whose row was never displayed does not exist yet and counts as empty.
  std::string old = oldPass ? oldPass->text() : std::string();
  std::string fresh = newPass ? newPass->text() : std::string();
  std::string confirm = confirmNewPass ? confirmNewPass->text() : std::string();
  if (old != stored) return showNotice("Input old password");
  if (fresh.empty() || confirm.empty() || fresh != confirm) return showNotice("New Password do not match");
  if (fresh == stored) return showNotice("New Password should not be same as old password!");
  if (fresh.size() < kMinimumPasswordLength) return showNotice("The password must be at least six characters.");
  // The engine asks the web service (the old password is the stored one,
  // checked above), stores both forms and hands the new one to the running
  // SIP stack, whose next refresh and challenge use it.
  if (!NgnEngine::getInstance()->changeMyPassword(fresh)) return showNotice("Change Password is fail");
  // Reached only after the engine has accepted the change; on failure the page stays, with the
  // fields as typed.
  if (auto* nav = navigationController()) nav->popViewController(true);
  showNotice("Change Password is successful");
}
