/*
 * Shows a grouped table of network choices and writes each one to the configuration service as
 * soon as it is made, with no separate save step. The first use of a nib name registers a builder,
 * which creates the bars and table and points the screen's outlets at them; viewDidLoad then
 * fetches the service and fills the title lists that the table callbacks read. Cells come out
 * blank and are filled in willDisplayCell, which reads the stored values again, so reloading the
 * table is how a change becomes visible. Reset and the version check end in an alert, and the
 * answer comes back through one callback that tells them apart by tag.
 */
#include "iPad/UI/app/settings/SettingNetWorkView.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <strings.h>

#include "engine/services/impl/NgnConfigurationEntry.h"
#include "engine/services/impl/NgnConfigurationService.h"
#include "engine/services/impl/NgnEngine.h"
#include "iPad/UI/app/about/AboutViewController.h"
#include "iPad/UI/app/iTulvexAppDelegate.h"
#include "iPad/UI/app/settings/SettingsTable.h"
#include "iPad/UI/app/shared/CellLabell.h"
#include "iPad/UI/app/shared/LocalizedText.h"
#include "platform/Bundle.h"
#include "platform/ui/Application.h"
#include "platform/ui/Registry.h"
#include "platform/ui/Window.h"

using namespace platform::ui;

namespace {

constexpr double kNetworkBarHeight = 44;

// The function-local static is created on first use and returned by reference, so the setter and
// checkVersion work on the same object for the whole process. An empty function means that the app
// delegate's check is used.
SettingNetWorkView::VersionCheck& versionCheck() {
  static SettingNetWorkView::VersionCheck check;
  return check;
}

using ui_text::L;

bool equalsIgnoringCase(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// The interface: a title bar with Done, the grouped table and the bottom
// toolbar; the owner's outlets are bound here.
std::vector<ViewPtr> buildNetworkInterface(platform::Object* owner) {
  // The cast gives null for an owner of another class. The layout is still built then, but no
  // outlets, data source or delegate are set.
  auto* screen = dynamic_cast<SettingNetWorkView*>(owner);
  Rect frame = Screen::applicationFrame();
  auto root = std::make_shared<View>(Rect(Point{}, frame.size));
  root->setBackgroundColor(Color::rgb255(239, 239, 244));
  root->setAutoresizingMask(autoresizing::FlexibleWidth | autoresizing::FlexibleHeight);

  auto bar = std::make_shared<NavigationBar>(Rect(0, 0, frame.size.width, kNetworkBarHeight));
  bar->setAutoresizingMask(autoresizing::FlexibleWidth);
  root->addSubview(bar);

  // The table takes what the two bars leave: in a frame 1000 high it starts at 44 and is 912 high,
  // ending at 956 where the toolbar begins. Only the table has a flexible height, so the bars keep
  // their 44 points when the screen is resized.
  auto table = std::make_shared<TableView>(Rect(0, kNetworkBarHeight, frame.size.width, frame.size.height - 2 * kNetworkBarHeight),
                                           TableView::Style::Grouped);
  table->setAutoresizingMask(autoresizing::FlexibleWidth | autoresizing::FlexibleHeight);
  root->addSubview(table);

  auto toolbar = std::make_shared<Toolbar>(Rect(0, frame.size.height - kNetworkBarHeight, frame.size.width, kNetworkBarHeight));
  toolbar->setAutoresizingMask(autoresizing::FlexibleWidth | autoresizing::FlexibleTopMargin);
  root->addSubview(toolbar);

  if (screen) {
    // The outlets are plain pointers. The local shared pointers end with this function, so the
    // views live on through the root view's hierarchy and not through the screen's fields.
    screen->tableView = table.get();
    screen->_toolBar = toolbar.get();
    // This is the screen's own navigation item, the same one the bar shows below, so later title
    // changes through the outlet reach the bar.
    screen->cusNavigationItem = &screen->navigationItem();
    screen->btnDone = BarButtonItem::withTitle("Done", BarButtonItem::Style::Done,
                                               [screen](BarButtonItem& sender) { screen->done(sender); });
    screen->navigationItem().setRightBarButtonItem(screen->btnDone);
    bar->show(&screen->navigationItem(), std::nullopt, {});
    table->setDataSource(screen);
    table->setDelegate(screen);
  }
  return {root};
}

}  // namespace

// The check applies to all instances of the screen, including one already open, because it is
// looked up at each run. Passing an empty function brings the default back.
void SettingNetWorkView::setVersionCheck(VersionCheck check) { versionCheck() = std::move(check); }

// The builder is registered once per name and captures no instance; it gets the screen as its
// owner when the interface is built. An empty name registers nothing.
SettingNetWorkView::SettingNetWorkView(const std::string& nibName) : ViewController(nibName) {
  auto& registry = InterfaceRegistry::shared();
  if (!nibName.empty() && !registry.contains(nibName)) registry.add(nibName, buildNetworkInterface);
}

// The table and the alert were given this screen as a plain pointer and may be held elsewhere.
// Clearing it keeps them from calling into a destroyed screen.
SettingNetWorkView::~SettingNetWorkView() {
  if (tableView) {
    tableView->setDataSource(nullptr);
    tableView->setDelegate(nullptr);
  }
  if (alert_) alert_->setDelegate(nullptr);
}

// Must run before the table shows rows: willDisplayCell and didSelectRow dereference the
// configuration service without a null check. The lists hold untranslated text that is passed
// through L only when displayed. That matters most for the transports, whose entries are also the
// exact strings written to the settings, so translating them here would change what is stored.
void SettingNetWorkView::viewDidLoad() {
  ViewController::viewDidLoad();
  settingdefault = BarButtonItem::system(BarButtonItem::SystemItem::Refresh,
                                         [this](BarButtonItem& sender) { onButtonsettingdefaultClick(sender); });
  if (_toolBar) _toolBar->setItems({BarButtonItem::fixedSpace(36), settingdefault}, false);
  mConfigurationService = NgnEngine::getInstance()->getConfigurationService();
  if (btnDone) btnDone->setTitle(L("Done"));
  setTitle(L("Settings"));
  if (cusNavigationItem) cusNavigationItem->setTitle(L("Settings"));
  TitleNetworkArray = {"Type", "Transport", "Connection", "Compression", "About"};
  TypeNetworkArray = {"WIFI", "3G/2.5G"};
  // TLS too: an account signing in over TLS sees its transport ticked, and
  // can go back to it after trying another.
  TransportNetworkArray = {"UDP", "TCP", "TLS"};
  ConnectionNetworkArray = {"Proxy Port"};
  CompressionArray = {"None", "Tulvex Signal Compression"};
}

void SettingNetWorkView::viewWillAppear(bool animated) {
  ViewController::viewWillAppear(animated);
  // Setting the title to itself is deliberate: it counts as a change of the item and makes the bar
  // place its items for the current width, as after a rotation.
  if (cusNavigationItem) cusNavigationItem->setTitle(cusNavigationItem->title());
  if (tableView) tableView->reloadData();
}

void SettingNetWorkView::didRotateFromInterfaceOrientation(Orientation) {
  view()->setFrame(Screen::applicationFrame());
  // The title bar places its items when its item changes: re-place them
  // for the new width.
  if (cusNavigationItem) cusNavigationItem->setTitle(cusNavigationItem->title());
  if (tableView) tableView->reloadData();
}

// The lists are empty until viewDidLoad has run, so a table asked earlier has no sections.
int SettingNetWorkView::numberOfSections(TableView&) { return static_cast<int>(TitleNetworkArray.size()); }

int SettingNetWorkView::numberOfRows(TableView&, int section) {
  switch (section) {
    case kSectionType:
      return static_cast<int>(TypeNetworkArray.size());
    case kSectionTransport:
      return static_cast<int>(TransportNetworkArray.size());
    case kSectionConnection:
      return static_cast<int>(ConnectionNetworkArray.size());
    case kSectionCompression:
      return static_cast<int>(CompressionArray.size());
    case kSectionAbout:
      // These two rows have no list behind them. Row 0 is About and row 1 the version check, and
      // both willDisplayCell and didSelectRow depend on that order.
      return 2;
    default:
      return 0;
  }
}

std::string SettingNetWorkView::titleForHeader(TableView&, int section) {
  if (section < 0 || section >= static_cast<int>(TitleNetworkArray.size())) return {};
  return L(TitleNetworkArray[static_cast<size_t>(section)]);
}

// Rows of all sections share one kind of cell, which is why a reused cell can arrive with another
// section's switch, field or check mark. The content is set in willDisplayCell.
TableViewCellPtr SettingNetWorkView::cellForRow(TableView& table, IndexPath) {
  return settingstable::labelCell(table);
}

// Prefers the label of the app's own cell class and falls back to the standard text label, so
// callers need not know which kind of cell they have.
Label* SettingNetWorkView::titleLabelOf(TableViewCell& cell) const {
  if (auto* shared = dynamic_cast<CellLabell*>(&cell); shared && shared->label) return shared->label.get();
  return cell.textLabel();
}

// Gives the translated title of a list row. The About section and rows outside their list give an
// empty string, so a bad index never reaches the vector.
std::string SettingNetWorkView::rowTitle(IndexPath p) const {
  const std::vector<std::string>* list = nullptr;
  switch (p.section) {
    case kSectionType:
      list = &TypeNetworkArray;
      break;
    case kSectionTransport:
      list = &TransportNetworkArray;
      break;
    case kSectionConnection:
      list = &ConnectionNetworkArray;
      break;
    case kSectionCompression:
      list = &CompressionArray;
      break;
    default:
      return {};
  }
  if (p.row < 0 || p.row >= static_cast<int>(list->size())) return {};
  return L((*list)[static_cast<size_t>(p.row)]);
}

void SettingNetWorkView::willDisplayCell(TableView&, TableViewCell& cell, IndexPath p) {
  // The switches and the port field move between cells as rows are reused:
  // take away whatever the cell showed last time first.
  std::vector<View*> stale;
  // Collects first and removes afterwards, because removing a view inside the loop could change
  // the list being walked.
  for (auto& sub : cell.contentView()->subviews())
    if (dynamic_cast<Switch*>(sub.get()) || dynamic_cast<TextField*>(sub.get())) stale.push_back(sub.get());
  for (auto* v : stale) v->removeFromSuperview();
  cell.setSelectionStyle(TableViewCell::SelectionStyle::None);
  // Clears a check mark or arrow left from the cell's last use. The sections below only add an
  // accessory and never take one away, so this has to come before them.
  cell.setAccessoryType(TableViewCell::Accessory::None);
  cell.setNeedsLayout();
  Label* label = titleLabelOf(cell);
  label->setAdjustsFontSizeToFitWidth(true);  // "Tulvex Signal Compression" is wider than the cell's label
  label->setMinimumScaleFactor(0.75);
  auto& config = *mConfigurationService;
  View* content = cell.contentView();

  switch (p.section) {
    case kSectionType: {
      label->setText(rowTitle(p));
      // A reference to the member, so a switch made here is kept and the same one is placed again
      // at the next reload. Creating it once also means its action is attached once; attaching it
      // at each display would run the handler several times per touch.
      auto& sw = p.row == 0 ? switchwifi : switch3g;
      if (!sw) {
        sw = std::make_shared<Switch>(content->bounds());
        bool wifi = p.row == 0;
        sw->addTarget(ControlEvent::TouchUpInside, [this, wifi](Control& sender) {
          if (wifi)
            actionswitchwifi(sender);
          else
            actionswitch3g(sender);
        });
      }
      Size size = sw->sizeThatFits({});
      sw->setFrame(settingstable::trailingFrame(*content, size));
      sw->setAutoresizingMask(autoresizing::FlexibleLeftMargin);  // the cell widens after it is prepared
      if (p.row == 0) {
        // The Wi-Fi row is shown on and locked, whatever the settings hold; only the 3G switch
        // reflects a stored value.
        sw->setOn(true);
        sw->setEnabled(false);
      } else {
        sw->setOn(config.getBoolWithKey(NETWORK_USE_3G));
      }
      content->addSubview(sw);
      break;
    }
    case kSectionTransport: {
      label->setText(rowTitle(p));
      // Compared with the raw list entry and not the translated label. Case is ignored, so a
      // stored "tls" still ticks the "TLS" row; a value that is not in the list ticks none.
      std::string transport = config.getStringWithKey(NETWORK_TRANSPORT);
      if (p.row < static_cast<int>(TransportNetworkArray.size()) &&
          equalsIgnoringCase(transport, TransportNetworkArray[static_cast<size_t>(p.row)].c_str()))
        cell.setAccessoryType(TableViewCell::Accessory::Checkmark);
      break;
    }
    case kSectionConnection: {
      label->setText(L("Proxy Port"));
      // The field is built on first display and then kept, like the switches. The Return key only
      // gives up the focus; storing is left to the action for the end of editing.
      if (!txtport) {
        txtport = std::make_shared<TextField>(Rect(250, 4, 450, 40));
        txtport->setTextColor(Color::rgb(0.6, 0.4, 0.2));
        txtport->keyboardType = KeyboardType::NumbersAndPunctuation;
        txtport->returnKeyType = ReturnKeyType::Done;
        txtport->setPlaceholder(std::to_string(config.getDefaultIntWithKey(NETWORK_PCSCF_PORT)));
        txtport->addTarget(ControlEvent::EditingDidEnd, [this](Control& sender) { Textchangeport(sender); });
        txtport->addTarget(ControlEvent::EditingDidEndOnExit, [this](Control& sender) { onTextFieldReturn(sender); });
      }
      int port = config.getIntWithKey(NETWORK_PCSCF_PORT);
      // A stored port below 1 means none is set. The field is then left empty, which lets the
      // placeholder with the default port show.
      txtport->setText(port >= 1 ? std::to_string(port) : std::string());
      content->addSubview(txtport);
      break;
    }
    case kSectionCompression: {
      label->setText(rowTitle(p));
      {
        // Only a check mark follows these titles: they may use the row's width.
        Rect f = label->frame();
        // Widens the label up to 30 points from the right edge, but never narrows it: with a
        // content width of 700 and a label starting at 20, the width becomes at least 650.
        f.size.width = std::max(f.size.width, content->bounds().size.width - f.origin.x - 30);
        label->setFrame(f);
      }
      bool bbq = config.getBoolWithKey(NETWORK_USE_SIGBBQ);
      bool sigcomp = config.getBoolWithKey(NETWORK_USE_SIGCOMP);
      // "None" is ticked only when both flags are off, and the second row follows the SIGBBQ flag
      // alone. With only SIGCOMP stored as on, neither row is ticked.
      if ((p.row == 0 && !bbq && !sigcomp) || (p.row == 1 && bbq))
        cell.setAccessoryType(TableViewCell::Accessory::Checkmark);
      break;
    }
    case kSectionAbout:
      cell.setAccessoryType(TableViewCell::Accessory::DisclosureIndicator);
      if (p.row == 0)
        label->setText(L("About") + "\t(" + platform::Bundle::main().shortVersionString() + ")");
      else
        label->setText(L("Check Version..."));
      break;
    default:
      break;
  }
}

// Handles the rows that act on a tap; those with a switch or a field are left to their controls.
// The reload after a write moves the check mark, since the rows read the settings again.
void SettingNetWorkView::didSelectRow(TableView& table, IndexPath p) {
  auto& config = *mConfigurationService;
  switch (p.section) {
    case kSectionTransport:
      if (p.row >= 0 && p.row < static_cast<int>(TransportNetworkArray.size()))
        config.setStringWithKey(NETWORK_TRANSPORT, TransportNetworkArray[static_cast<size_t>(p.row)]);
      table.reloadData();
      break;
    case kSectionCompression:
      // Row 0 turns both flags off and row 1 turns on SIGBBQ alone. SIGCOMP is cleared in either
      // case, so a choice made here never leaves both on.
      config.setBoolWithKey(NETWORK_USE_SIGBBQ, p.row == 1);
      config.setBoolWithKey(NETWORK_USE_SIGCOMP, false);
      table.reloadData();
      break;
    case kSectionAbout:
      if (p.row == 0)
        openAbout();
      else
        checkVersion();
      break;
    default:
      break;
  }
}

// Runs when editing of the port ends. A usable number, or 0 for a text without one, is stored;
// otherwise the setting stays untouched, the field goes back to it and an alert gives the allowed
// range.
void SettingNetWorkView::Textchangeport(Control&) {
  std::string text = txtport ? txtport->text() : std::string();
  if (std::optional<int> port = portOfText(text)) {
    mConfigurationService->setIntWithKey(NETWORK_PCSCF_PORT, *port);
    return;
  }
  // No port has that number: the stored one stays, and shows again.
  const int stored = mConfigurationService->getIntWithKey(NETWORK_PCSCF_PORT);
  if (txtport) txtport->setText(stored >= 1 ? std::to_string(stored) : std::string());
  showAlert(std::make_shared<AlertView>(L("Proxy Port"), L("The proxy port must be a number from 1 to 65535."),
                                        nullptr, L("OK")));
}

// Reads " +05060x" as 5060: the space and sign are skipped, the digits end at "x" and the leading
// zero is dropped. "abc" and an empty text give 0, while "-5" and "70000" give nullopt.
std::optional<int> SettingNetWorkView::portOfText(const std::string& text) {
  // The text's leading number, 0 when it has none, as the field promises.
  size_t at = 0;
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  size_t digits = at;
  while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
  if (digits == at) return 0;
  // Leading zeros do not count towards the length.
  while (at + 1 < digits && text[at] == '0') ++at;
  // The length is checked before the conversion: five digits reach 99999 at most, so stoi can
  // neither overflow nor throw, however long the typed number is.
  if (digits - at > 5) return std::nullopt;
  const int value = std::stoi(text.substr(at, digits - at));
  // Zero is tested before the sign, so "-0" counts as no port and is not refused.
  if (value == 0) return 0;
  if (negative || value > kHighestPort) return std::nullopt;
  return value;
}

void SettingNetWorkView::Textchangehost(Control&) {
  if (txthost) mConfigurationService->setStringWithKey(NETWORK_PCSCF_HOST_2, txthost->text());
}

void SettingNetWorkView::Textchangeidenty(Control&) {
  if (txtidenty) mConfigurationService->setStringWithKey(IDENTITY_IMPU_2, txtidenty->text());
}

void SettingNetWorkView::actionswitchwifi(Control&) {
  if (switchwifi) mConfigurationService->setBoolWithKey(NETWORK_USE_WIFI, switchwifi->isOn());
}

void SettingNetWorkView::actionswitch3g(Control&) {
  if (switch3g) mConfigurationService->setBoolWithKey(NETWORK_USE_3G, switch3g->isOn());
}

void SettingNetWorkView::actionswitchenablesigcomp(Control&) {
  bool on = switchenablesigcomp && switchenablesigcomp->isOn();
  mConfigurationService->setBoolWithKey(NETWORK_USE_SIGCOMP, on);
  if (on) mConfigurationService->setBoolWithKey(NETWORK_USE_SIGBBQ, false);
}

void SettingNetWorkView::actionswitchenablesigbbq(Control&) {
  bool on = switchenablessigbbq && switchenablessigbbq->isOn();
  mConfigurationService->setBoolWithKey(NETWORK_USE_SIGBBQ, on);
  if (on) mConfigurationService->setBoolWithKey(NETWORK_USE_SIGCOMP, false);
}

void SettingNetWorkView::InfoButtonClicked(Control&) { openAbout(); }

void SettingNetWorkView::done(BarButtonItem&) { dismissViewController(true); }

void SettingNetWorkView::onTextFieldReturn(Control& sender) { sender.resignFirstResponder(); }

// Only asks. The reset itself happens in alertViewClickedButtonAtIndex, which recognises this
// question by the tag, so the tag is set before the alert is shown.
void SettingNetWorkView::onButtonsettingdefaultClick(BarButtonItem&) {
  auto alert = std::make_shared<AlertView>(L("Reset the settings"), L("Do you want to reset the network's settings?"),
                                           this, L("No"), std::vector<std::string>{L("Yes")});
  alert->setTag(kResetAlertTag);
  showAlert(alert);
}

// Index 0 is the "No" button and 1 the single other button. The reload after a reset is needed
// because the rows still show the old values. The update address was left in mUpdateUrl by
// checkVersion when it raised the alert.
void SettingNetWorkView::alertViewClickedButtonAtIndex(AlertView& alert, int index) {
  if (alert.tag() == kResetAlertTag && index != 0) {
    mConfigurationService->resetNetworkSettings();
    if (tableView) tableView->reloadData();
  } else if (alert.tag() == kUpdateAlertTag && index == 1) {
    Application::shared().openURL(mUpdateUrl);
  }
}

void SettingNetWorkView::openAbout() {
  auto about = AboutViewController::initWithNibName(AboutViewController::kInterfaceName);
  // Called for its effect: asking for the view loads the interface, and the navigation bar outlet
  // is not bound before that.
  about->view();
  if (about->_navigationBar) about->_navigationBar->setHidden(false);
  presentViewController(about, true);
}

// Clears the old address first, so a failed check cannot leave one from an earlier run. No value
// means failure, an empty string means up to date, and other text is the newer version. Only that
// last case passes this screen as delegate, as the other alerts need no answer.
void SettingNetWorkView::checkVersion() {
  mUpdateUrl.clear();
  std::string failure;
  std::optional<std::string> newer = versionCheck() ? versionCheck()(&mUpdateUrl, &failure)
                                                    : app::iTulvexAppDelegate::CheckVersion(mUpdateUrl, &failure);
  std::shared_ptr<AlertView> alert;
  if (!newer) {
    // A check that learnt nothing is no news of being up to date.
    std::string text = L("The version check failed: %@");
    if (auto at = text.find("%@"); at != std::string::npos) text.replace(at, 2, failure);
    alert = std::make_shared<AlertView>(L("System Update"), text, nullptr, L("OK"));
  } else if (newer->empty()) {
    alert = std::make_shared<AlertView>(L("System Update"), L("You are the newest version!"), nullptr, L("OK"));
  } else {
    std::string text = L("Found a new version, are you sure to update?\nThe new version: %@");
    auto at = text.find("%@");
    // Replaces the first placeholder with the version. A translation without a placeholder is
    // shown as it stands, because replacing at npos would throw.
    if (at != std::string::npos) text.replace(at, 2, *newer);
    alert =
        std::make_shared<AlertView>(L("System Update"), text, this, L("No"), std::vector<std::string>{L("Update Now")});
    alert->setTag(kUpdateAlertTag);
  }
  showAlert(alert);
}

// Keeps one alert at a time. The previous one loses its delegate before it is let go, so a late
// answer to it cannot reach the screen, and alert_ holds the new one while it is up.
void SettingNetWorkView::showAlert(std::shared_ptr<AlertView> alert) {
  if (alert_) alert_->setDelegate(nullptr);
  alert_ = std::move(alert);
  alert_->show();
}
