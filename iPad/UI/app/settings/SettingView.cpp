/*
 * Fills one grouped table from a fixed list of row titles and turns taps on it into pages, sheets
 * and alerts. The untranslated title is the key throughout: rowTitle looks it up, willDisplayCell
 * translates it for display and didSelectRow compares against it. Questions go out through
 * showAlert, and their answers come back to alertViewClickedButtonAtIndex, which tells the alerts
 * apart by identity first and then by tag. viewDidLoad has to run before the table has sections or
 * the settings store can be used, because it sets TitleArray and mConfigurationService.
 */
#include "iPad/UI/app/settings/SettingView.h"

#include "engine/services/impl/NgnConfigurationEntry.h"
#include "engine/services/impl/NgnConfigurationService.h"
#include "engine/services/impl/NgnContact.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnHistoryEventArgs.h"
#include "engine/services/impl/NgnPhoneNumber.h"
#include "engine/services/impl/NgnStringUtils.h"
#include "engine/sip/NgnSipService.h"
#include "iPad/UI/app/about/AboutViewController.h"
#include "iPad/UI/app/iTulvexAppDelegate.h"
#include "iPad/UI/app/settings/MyProfileController.h"
#include "iPad/UI/app/settings/SettingVideoQualityView.h"
#include "iPad/UI/app/settings/SettingsTable.h"
#include "iPad/UI/app/shared/LocalizedText.h"
#include "iPad/UI/contacts/QRCodeGenerator.h"
#include "messaging/DownloadService.h"
#include "messaging/NgnFriendPresence.h"
#include "messaging/NgnPresenceService.h"
#include "messaging/UploadService.h"
#include "messaging/xmpp/XMPPService.h"
#include "platform/Bundle.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/ui/Application.h"
#include "platform/ui/Composers.h"
#include "platform/ui/Navigation.h"
#include "platform/ui/Registry.h"
#include "platform/ui/Window.h"

using namespace platform::ui;

namespace {

constexpr double kLogoutHeight = 40;
constexpr char kTellAFriendText[] =
    "This is link for you download Tulvex application, call video, chat message, share more some thing...";

// The hooks are function-local statics, so they exist from first use and are shared by all
// instances of the screen. An empty function means the built-in behaviour.
SettingView::VersionCheck& settingsVersionCheck() {
  static SettingView::VersionCheck check;
  return check;
}
SettingView::PageFactory& profilePageFactory() {
  static SettingView::PageFactory factory;
  return factory;
}
std::function<ViewControllerPtr()>& videoQualityPageFactory() {
  static std::function<ViewControllerPtr()> factory;
  return factory;
}

using ui_text::L;

// The interface: the grouped table filling the screen, bound to the owner.
std::vector<ViewPtr> buildSettingsInterface(platform::Object* owner) {
  // Without an owner the cast gives null, and the table is then built with no outlet, data source
  // or delegate.
  auto* screen = dynamic_cast<SettingView*>(owner);
  return settingstable::interface(screen ? &screen->tableView : nullptr, screen, screen, Color::rgb255(239, 239, 244));
}

// The outer index is the section number and has to stay in step with the Section enum and with
// TitleArray. The row counts are 2, 0, 4, 4 and 0; the last section is empty because it exists
// only for its Logout header. A title changed here must also change in willDisplayCell and
// didSelectRow, which compare these exact strings.
const std::vector<std::vector<std::string>>& rowTitles() {
  static const std::vector<std::vector<std::string>> rows = {
      {"My Number", "My Profile"},
      {},
      {"NAT Traversal", "Audio Codec", "Video Codec", "Video Quality Settings"},
      {"Tell a Friend", "Help", "About", "Check Version..."},
      {}};
  return rows;
}

}  // namespace

// Installing an empty function brings the default back, since the hooks are tested before they are
// called. The same holds for the two page factories below.
void SettingView::setVersionCheck(VersionCheck check) { settingsVersionCheck() = std::move(check); }
void SettingView::setProfilePageFactory(PageFactory factory) { profilePageFactory() = std::move(factory); }
void SettingView::setVideoQualityPageFactory(std::function<ViewControllerPtr()> factory) {
  videoQualityPageFactory() = std::move(factory);
}

SettingView::SettingView(const std::string& nibName) : ViewController(nibName) {
  auto& registry = InterfaceRegistry::shared();
  // The registry is shared, so the builder is added only when the name is still unknown; later
  // instances reuse it, and a layout already registered under that name is kept.
  if (!nibName.empty() && !registry.contains(nibName)) registry.add(nibName, buildSettingsInterface);
  setTitle("Settings");
}

// The table, the alerts, the sheet and the notification centre can outlive this object, and they
// hold a plain pointer to it or a lambda that captured it. Each link is cut here so that none of
// them calls into a destroyed screen.
SettingView::~SettingView() {
  platform::NotificationCenter::defaultCenter().removeObserver(this);
  if (tableView) {
    tableView->setDataSource(nullptr);
    tableView->setDelegate(nullptr);
  }
  if (alert_) alert_->setDelegate(nullptr);
  if (alertNotice) alertNotice->setDelegate(nullptr);
  if (sheet_) sheet_->setDelegate(nullptr);
}

void SettingView::viewDidLoad() {
  auto& center = platform::NotificationCenter::defaultCenter();
  // Dropping earlier registrations first keeps a second load of the view from leaving two
  // observers, which would reload the table twice per event.
  center.removeObserver(this);
  settingdefault = BarButtonItem::system(BarButtonItem::SystemItem::Refresh,
                                         [this](BarButtonItem& sender) { onButtonsettingdefaultClick(sender); });
  navigationItem().setRightBarButtonItem(settingdefault);
  mConfigurationService = NgnEngine::getInstance()->getConfigurationService();
  // The size of this list is the number of sections, so the entries for the empty section and for
  // Logout must stay although they show no text of use. Until it is filled the table reports no
  // sections.
  TitleArray = {L("Profile"), "", L("Advance"), L("About"), " "};
  center.addObserver(this, kNgnHistoryEventArgs_Name, [this](const platform::Notification&) {
    if (tableView) tableView->reloadData();
  });
  ViewController::viewDidLoad();
}

// The reload picks up what may have changed while another page covered this one, such as the
// number shown in the first row. The layout comes first, so the rows are built at the final width.
void SettingView::viewWillAppear(bool animated) {
  ViewController::viewWillAppear(animated);
  layoutForOrientation(Application::shared().statusBarOrientation());
  if (tableView) tableView->reloadData();
}

void SettingView::layoutForOrientation(Orientation o) {
  // Inside the tab's navigation the view's frame is the navigation's to
  // give; the table fills what is left above the tab bar.
  bool landscape = isLandscape(o);
  // These sizes count only when no navigation controller holds the screen; the view then takes the
  // full 1024 x 768 in landscape or 768 x 1024 in portrait.
  Size full = landscape ? Size{1024, 768} : Size{768, 1024};
  if (!navigationController()) view()->setFrame(Rect(Point{}, full));
  // Read after the frame may have changed, so that the table gets the new size. With empty bounds
  // the table keeps the frame it has.
  Size bounds = view()->bounds().size;
  if (tableView && bounds.width > 0 && bounds.height > 0) tableView->setFrame(Rect(Point{}, bounds));
}

void SettingView::willRotateToInterfaceOrientation(Orientation, double) {
  if (tableView) tableView->reloadData();
}

void SettingView::didRotateFromInterfaceOrientation(Orientation) {
  // The Logout header is sized from the table's width: build it again.
  if (tableView) tableView->reloadData();
}

int SettingView::numberOfSections(TableView&) { return static_cast<int>(TitleArray.size()); }

int SettingView::numberOfRows(TableView&, int section) {
  // The range is checked while the section is still signed: a negative value cast to size_t would
  // become a huge index.
  if (section < 0 || section >= static_cast<int>(rowTitles().size())) return 0;
  return static_cast<int>(rowTitles()[static_cast<size_t>(section)].size());
}

// The Logout section returns no text because viewForHeader supplies its button instead; its entry
// in TitleArray only makes the section count come out right.
std::string SettingView::titleForHeader(TableView&, int section) {
  if (section < 0 || section >= static_cast<int>(TitleArray.size()) || section == kSectionLogout) return {};
  return TitleArray[static_cast<size_t>(section)];
}

double SettingView::heightForHeader(TableView&, int section) { return section == kSectionLogout ? kLogoutHeight : -1; }

// A new header is made on every request, with the button's width taken from the table at that
// moment: a table 768 wide gives a button 384 wide. That is why a rotation has to reload the
// table.
ViewPtr SettingView::viewForHeader(TableView& table, int section) {
  if (section != kSectionLogout) return nullptr;
  double width = table.bounds().size.width;
  auto header = std::make_shared<View>(Rect(width / 4, 0, width / 2, kLogoutHeight));
  auto button = Button::withType(Button::Type::Custom);
  button->setFrame(Rect(width / 4, 0, width / 2, kLogoutHeight));
  button->setBackgroundColor(Color::rgb(1, 0, 0));
  button->setTitle(L("Logout"));
  button->setTitleColor(Color::rgb(1, 1, 1));
  button->layer().cornerRadius = 8;
  button->addTarget(ControlEvent::TouchUpInside, [this](Control&) { Logout(); }, this);
  header->addSubview(button);
  return header;
}

TableViewCellPtr SettingView::cellForRow(TableView& table, IndexPath) {
  return settingstable::labelCell(table);
}

// Returns an empty string for a path outside the list. No branch in didSelectRow matches it, so
// such a tap opens nothing.
std::string SettingView::rowTitle(IndexPath p) const {
  if (p.section < 0 || p.section >= static_cast<int>(rowTitles().size())) return {};
  const auto& rows = rowTitles()[static_cast<size_t>(p.section)];
  if (p.row < 0 || p.row >= static_cast<int>(rows.size())) return {};
  return rows[static_cast<size_t>(p.row)];
}

// Cells are reused, so everything an earlier row may have set is put back first: extra controls
// are removed, and accessory and selection style are reset. Only then is the row's own content
// added.
void SettingView::willDisplayCell(TableView&, TableViewCell& cell, IndexPath p) {
  Label* title = settingstable::clearReusedCell(cell);
  cell.setAccessoryType(TableViewCell::Accessory::None);
  cell.setSelectionStyle(TableViewCell::SelectionStyle::None);
  cell.setNeedsLayout();

  std::string row = rowTitle(p);
  if (row == "My Number") {
    title->setText(L(row));
    View* content = cell.contentView();
    // Its right edge lines up with the other rows' disclosure arrows.
    auto value = std::make_shared<Label>(Rect(250, 4, content->bounds().size.width - 250 - 18, 36));
    value->setAutoresizingMask(autoresizing::FlexibleWidth);
    value->setTextAlignment(TextAlignment::Right);
    value->setAdjustsFontSizeToFitWidth(true);
    value->setBackgroundColor(Color::clear());
    value->setText(myNumber());
    content->addSubview(value);
    return;
  }
  cell.setAccessoryType(TableViewCell::Accessory::DisclosureIndicator);
  if (row == "About")
    title->setText(L("About") + "\t(" + platform::Bundle::main().shortVersionString() + ")");
  else
    title->setText(L(row));
}

// An empty main number counts as none, so the fallback is used both when the contact or its number
// is absent and when the number is blank.
std::string SettingView::myNumber() {
  auto* engine = NgnEngine::getInstance();
  if (auto me = engine->myContact())
    if (auto main = me->getMainPhoneNumber(); main && !main->number().empty()) return main->number();
  // A registrar that hands out no id of its own: the user signed in with
  // the id they are reached at.
  return engine->getConfigurationService()->getStringWithKey(IDENTITY_IMPI);
}

void SettingView::didSelectRow(TableView& table, IndexPath p) {
  std::string row = rowTitle(p);
  // Maps the four profile and call-settings rows to page types 0 to 3. The value -1 means another
  // kind of row and lets the comparisons below decide; "My Number" matches none of them and opens
  // nothing.
  int nType = row == "My Profile" ? 0 : row == "NAT Traversal" ? 1 : row == "Audio Codec" ? 2 : row == "Video Codec" ? 3 : -1;
  if (nType >= 0) {
    auto& factory = profilePageFactory();
    if (factory) {
      push(factory(nType));
    } else {
      auto page = MyProfileController::initWithNibName(MyProfileController::kInterfaceName);
      // The type is set before the page is pushed, so it is already in place when the page comes
      // on screen.
      page->setNType(nType);
      push(page);
    }
  } else if (row == "Video Quality Settings") {
    auto& factory = videoQualityPageFactory();
    push(factory ? factory() : std::make_shared<SettingVideoQualityView>());
  } else if (row == "Tell a Friend") {
    // The sheet being replaced may still be held elsewhere, so it is detached before this screen
    // lets go of it.
    if (sheet_) sheet_->setDelegate(nullptr);
    sheet_ = std::make_shared<ActionSheet>(L("Tell a Friend"), this, L("Cancel"), std::string(),
                                           std::vector<std::string>{L("Tell a Friend via SMS"),
                                                                    L("Tell a Friend via Email"),
                                                                    L("Tell a Friend via QR Code")});
    sheet_->setTag(kTellAFriendSheetTag);
    sheet_->showInView(view());
  } else if (row == "Help") {
    if (auto* shell = app::iTulvexAppDelegate::sharedInstance())
      shell->showIntroView(nullptr);
  } else if (row == "About") {
    openAbout();
  } else if (row == "Check Version...") {
    checkVersion();
  }
  table.reloadData();
}

// Falls back to a modal presentation when the screen is not inside a navigation controller, so a
// row opens its page either way.
void SettingView::push(ViewControllerPtr screen) {
  if (auto* nav = navigationController())
    nav->pushViewController(std::move(screen), true);
  else
    presentViewController(std::move(screen), true);
}

void SettingView::openAbout() {
  auto about = AboutViewController::initWithNibName(AboutViewController::kInterfaceName);
  // Asking for the view makes the page load its interface; before that the _navigationBar outlet
  // tested on the next line would not be set.
  about->view();
  if (about->_navigationBar) about->_navigationBar->setHidden(true);
  push(about);
}

void SettingView::checkVersion() {
  // Clears the address left by an earlier check, so that "Update Now" can only open one set by
  // this check.
  mUpdateUrl.clear();
  // The result has three cases: no value means the check failed and `failure` says why, an empty
  // string means this version is the newest, and any other text is the newer version. The first
  // two alerts have no delegate, because their single button needs no answer.
  std::string failure;
  std::optional<std::string> newer = settingsVersionCheck() ? settingsVersionCheck()(mUpdateUrl, &failure)
                                                            : app::iTulvexAppDelegate::CheckVersion(mUpdateUrl, &failure);
  if (!newer) {
    // A check that learnt nothing is no news of being up to date.
    std::string text = L("The version check failed: %@");
    if (auto at = text.find("%@"); at != std::string::npos) text.replace(at, 2, failure);
    showAlert(std::make_shared<AlertView>(L("System Update"), text, nullptr, L("OK")));
    return;
  }
  if (newer->empty()) {
    showAlert(std::make_shared<AlertView>(L("System Update"), L("You are the newest version!"), nullptr, L("OK")));
    return;
  }
  std::string text = L("Found a new version, are you sure to update?\nThe new version: %@");
  // Only the first placeholder is replaced. A translation without "%@" is shown as it stands, just
  // without the version.
  if (auto at = text.find("%@"); at != std::string::npos) text.replace(at, 2, *newer);
  auto alert =
      std::make_shared<AlertView>(L("System Update"), text, this, L("No"), std::vector<std::string>{L("Update Now")});
  alert->setTag(kUpdateAlertTag);
  showAlert(alert);
}

// The index follows the order of the titles given in didSelectRow: 0 is SMS, 1 is email and 2 is
// the QR code. Any other index, such as one for Cancel, does nothing. Changing the order of the
// titles means changing the numbers here.
void SettingView::actionSheetClickedButtonAtIndex(ActionSheet& sheet, int index) {
  if (sheet.tag() != kTellAFriendSheetTag) return;
  if (index == 2) {
    // The code of the install page, for a friend's camera.
    auto code = std::make_shared<QRCodeGenerator>();
    code->setIsTulvexInstall(true);
    if (auto* nav = navigationController()) nav->pushViewController(code, true);
    return;
  }
  const std::string body = L(kTellAFriendText);
  if (index == 0) {
    if (!MessageComposeViewController::canSendText()) return;
    auto composer = std::make_shared<MessageComposeViewController>();
    composer->setBody(body);
    // The callback captures nothing and dismisses through the composer it is handed, so it does
    // not depend on this screen still being there. The mail composer below works the same way.
    composer->setMessageComposeDelegate([](MessageComposeViewController& c, MessageComposeViewController::Result r) {
      c.dismissViewController(true);
      using R = MessageComposeViewController::Result;
      platform::log::linef("%s", r == R::Cancelled ? "Message cancelled" : r == R::Sent ? "Message sent" : "Message failed");
    });
    presentViewController(composer, true);
  } else if (index == 1) {
    if (!MailComposeViewController::canSendMail()) {
      platform::log::linef("Device is unable to send email in its current state.");
      return;
    }
    auto composer = std::make_shared<MailComposeViewController>();
    composer->setSubject("Sent From Tulvex");
    composer->setMessageBody(body, false);
    composer->setMailComposeDelegate([](MailComposeViewController& c, MailComposeViewController::Result r) {
      c.dismissViewController(true);
      using R = MailComposeViewController::Result;
      platform::log::linef("%s", r == R::Cancelled ? "Mail cancelled"
                                 : r == R::Saved   ? "Mail saved"
                                 : r == R::Sent    ? "Mail sent"
                                                   : "Mail failed");
    });
    presentViewController(composer, true);
  }
}

// Only asks the question. The reset itself happens in alertViewClickedButtonAtIndex under
// kResetAlertTag, once the user has confirmed.
void SettingView::onButtonsettingdefaultClick(BarButtonItem&) {
  auto alert = std::make_shared<AlertView>(L("Reset the settings"), L("Do you want to reset the settings?"), this,
                                           L("No"), std::vector<std::string>{L("Yes")});
  alert->setTag(kResetAlertTag);
  showAlert(alert);
}

// Transfers stop first, while the services are still signed in. The shell, its XMPP service, the
// SIP service and the presence service may each be null, and the remaining steps still run.
void SettingView::Logout() {
  DownloadService::sharedInstance().cancelAll();
  UploadService::sharedInstance().cancelAll();
  auto* shell = app::iTulvexAppDelegate::sharedInstance();
  if (shell)
    if (auto xmpp = shell->xmppService()) xmpp->logout();
  auto* engine = NgnEngine::getInstance();
  // Both automatic sign-in flags are off before the identity is unregistered, so they already hold
  // when the registration ends and the user is not signed in again.
  engine->getConfigurationService()->setBoolWithKey(AUTO_LOGIN, false);
  auto* sip = engine->getSipService();
  if (sip) sip->setAllowAutoLoginAfterOffline(false);
  // Offline presence is set while the identity is still registered; unregistering comes last.
  if (auto* presence = engine->getPresenceService()) presence->setMyPresence(NgnPresenceStatus_Offline);
  if (sip) sip->unRegisterIdentity();
}

void SettingView::InfoButtonClicked(Control&) { openAbout(); }

void SettingView::actionswitchPushNotifications(Switch& sender) {
  // The engine's setting is the opposite of the switch: on means "disable" is false.
  NgnEngine::getInstance()->setDisablePushNotifications(!sender.isOn());
}

void SettingView::onTextFieldReturn(Control& sender) { sender.resignFirstResponder(); }

// The blank lines of the message make room for the three fields laid over it. Each is 25 high and
// they start 35 apart, at 50, 85 and 120, so the last ends at 145. The members share ownership of
// the fields, which lets submitPassword read them when the alert is answered; each call starts
// with new, empty ones.
void SettingView::changePass() {
  auto alert = std::make_shared<AlertView>(L("Change Password"), "\n\n\n\n\n", this, L("Cancel"),
                                           std::vector<std::string>{L("Submit")});
  alert->setTag(kPasswordAlertTag);
  auto field = [this, &alert](double y, const char* placeholder) {
    auto f = std::make_shared<TextField>(Rect(12, y, 260, 25));
    f->setPlaceholder(L(placeholder));
    f->setBackgroundColor(Color::rgb(1, 1, 1));
    f->keyboardType = KeyboardType::NumbersAndPunctuation;
    f->secureTextEntry = true;
    f->addTarget(ControlEvent::EditingDidEndOnExit, [this](Control& sender) { onTextFieldReturn(sender); });
    alert->addSubview(f);
    return f;
  };
  oldPass = field(50, "Old Password");
  newPass = field(85, "New Password");
  confirmNewPass = field(120, "Confirm New Password");
  confirmNewPass->returnKeyType = ReturnKeyType::Done;
  showAlert(alert);
}

// With `remember` the alert also becomes alertNotice, and answering it opens the password form
// again. Without it the alert has no tag that is acted on, so OK just closes it.
void SettingView::notice(const std::string& message, bool remember) {
  auto alert = std::make_shared<AlertView>(L("Notice"), L(message), this, L("OK"));
  if (remember) {
    if (alertNotice) alertNotice->setDelegate(nullptr);
    alertNotice = alert;
  }
  showAlert(alert);
}

// The old password is compared with the one in the settings store, and the new one must be
// non-empty and typed twice alike, before any request goes out. Either mismatch leads back to the
// form through a remembered notice.
void SettingView::submitPassword() {
  std::string stored = mConfigurationService->getStringWithKey(IDENTITY_PASSWORD);
  if (!oldPass || oldPass->text() != stored) return notice("Input old password", true);
  std::string fresh = newPass ? newPass->text() : std::string();
  if (fresh.empty() || !confirmNewPass || confirmNewPass->text() != fresh)
    return notice("New Password do not match", true);
  // The service has to accept the change before anything is stored. After a refusal the store
  // still holds the old password, which remains the one in force.
  if (!postToHTTP(fresh)) return notice("Change Password is fail", false);
  mConfigurationService->setStringWithKey(IDENTITY_PASSWORD, fresh);
  // The hash is stored together with the password, so the two entries always belong to the same
  // one.
  mConfigurationService->setStringWithKey(IDENTITY_PASSWORD_MD5, NgnStringUtils::md5(fresh));
  notice("Change Password is successful", false);
}

bool SettingView::postToHTTP(const std::string& newPassword) {
  return NgnEngine::getInstance()->changeMyPassword(newPassword);
}

void SettingView::alertViewClickedButtonAtIndex(AlertView& alert, int index) {
  // Compared by identity and before the tags, because a notice is given no tag of its own.
  if (&alert == alertNotice.get()) {
    if (index == 0) changePass();
    return;
  }
  switch (alert.tag()) {
    case kResetAlertTag:
      // Index 0 is the cancel button, "No"; the other alerts below act on index 1, their one
      // further button.
      if (index == 0) return;
      view()->endEditing(true);
      mConfigurationService->resetProfileSettings();
      if (tableView) tableView->reloadData();
      break;
    case kPasswordAlertTag:
      if (index == 1) submitPassword();
      break;
    case kUpdateAlertTag:
      if (index == 1) Application::shared().openURL(mUpdateUrl);
      break;
    default:
      break;
  }
}

void SettingView::showAlert(std::shared_ptr<AlertView> alert) {
  // The alert being answered is still on the stack: keep it alive until
  // its own callback returns by releasing it only after the new one shows.
  auto previous = std::exchange(alert_, std::move(alert));
  alert_->show();
  // The replaced alert is detached unless it is alertNotice. That one is still owned by its member
  // and is detached when notice replaces it or the screen is destroyed.
  if (previous && previous != alertNotice) previous->setDelegate(nullptr);
}
