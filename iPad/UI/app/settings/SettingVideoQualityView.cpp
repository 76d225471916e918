/*
 * Lists video bandwidth, picture size and TCP choices as table rows and stores each change in the
 * configuration service at once. The row number ties it together: it picks the title, the settings
 * key through keyOf and, added to a base, the tag of the action sheet. Tapping a bandwidth or size
 * row opens a sheet whose answer is stored in a later callback, while a TCP row flips its flag
 * directly. Both paths end in a table reload, which makes willDisplayCell read the settings again.
 */
#include "iPad/UI/app/settings/SettingVideoQualityView.h"

#include <algorithm>
#include <cstdio>

#include "engine/services/impl/NgnConfigurationEntry.h"
#include "engine/services/impl/NgnConfigurationService.h"
#include "engine/services/impl/NgnEngine.h"
#include "iPad/UI/app/settings/SettingsTable.h"
#include "iPad/UI/app/shared/CellLabell.h"
#include "iPad/UI/app/shared/LocalizedText.h"
#include "platform/Bundle.h"
#include "platform/ui/Registry.h"
#include "platform/ui/Window.h"

using namespace platform::ui;

namespace {

// The order matters: the sheet adds its buttons in this order and the chosen index becomes the
// stored size code, so moving an entry would change the meaning of saved settings.
constexpr const char* kSizeTitles[] = {"Auto", "Small", "Medium", "Large", "High Definition"};

using ui_text::L;

std::vector<ViewPtr> buildQualityInterface(platform::Object* owner) {
  // With an owner of another class the pointer is null, and the table is requested without an
  // outlet, data source or delegate.
  auto* screen = dynamic_cast<SettingVideoQualityView*>(owner);
  return settingstable::interface(screen ? &screen->tableView : nullptr, screen, screen);
}

// The settings key of a row.
const char* keyOf(int row) {
  switch (row) {
    case SettingVideoQualityView::kWlanBandwidth: return WLAN_MEDIA_VIDEO_BANDWIDTH;
    case SettingVideoQualityView::kWlanSize: return WLAN_MEDIA_VIDEO_SIZE;
    case SettingVideoQualityView::kCellularBandwidth: return THREEG_MEDIA_VIDEO_BANDWIDTH;
    case SettingVideoQualityView::kCellularSize: return THREEG_MEDIA_VIDEO_SIZE;
    case SettingVideoQualityView::kVideoTcp: return MEDIA_VIDEO_TRANSPORT_TCP_2;
    case SettingVideoQualityView::kAudioTcp: return MEDIA_AUDIO_TRANSPORT_TCP_2;
    // Null marks a row without a setting; didSelectRow relies on it to ignore such a row.
    default: return nullptr;
  }
}

}  // namespace

SettingVideoQualityView::SettingVideoQualityView(const std::string& nibName) : ViewController(nibName) {
  auto& registry = InterfaceRegistry::shared();
  if (!nibName.empty() && !registry.contains(nibName)) registry.add(nibName, buildQualityInterface);
}

// Detaches the table and the last sheet, which were given this screen as a plain pointer and could
// otherwise call it after its end.
SettingVideoQualityView::~SettingVideoQualityView() {
  if (tableView) {
    tableView->setDataSource(nullptr);
    tableView->setDelegate(nullptr);
  }
  if (sheet_) sheet_->setDelegate(nullptr);
}

// The service must be set before rows are shown, since they use it unchecked. The titles have to
// stay in the order of the row constants, because one number picks both title and key.
void SettingVideoQualityView::viewDidLoad() {
  ViewController::viewDidLoad();
  mConfigurationService = NgnEngine::getInstance()->getConfigurationService();
  setTitle(L("Video Quality Settings"));
  VideoQualityArray = {"WLAN bandwidth",   "WLAN video size",
                       "3G/4G bandwidth",  "3G/4G video size",
                       "Use TCP to transfer video data", "Use TCP to transfer audio data"};
}

void SettingVideoQualityView::willRotateToInterfaceOrientation(Orientation, double) {
  if (tableView) tableView->reloadData();
}

std::string SettingVideoQualityView::bandwidthText(int kbps) {
  char text[32];
  if (kbps < 1024)
    std::snprintf(text, sizeof text, "%d Kbps", kbps);
  else
    std::snprintf(text, sizeof text, "%.2f Mbps", kbps / 1024.0);
  return text;
}

// Codes 0 to 3 have their own titles; anything else, negative values included, reads as high
// definition.
std::string SettingVideoQualityView::sizeText(int code) {
  return code >= 0 && code <= 3 ? kSizeTitles[code] : kSizeTitles[kHighDefinition];
}

int SettingVideoQualityView::numberOfRows(TableView&, int) { return static_cast<int>(VideoQualityArray.size()); }

std::string SettingVideoQualityView::titleForHeader(TableView&, int) { return L("Video Quality Settings"); }

// Tries a reusable cell first, then one loaded from the interface, and builds a plain one if that
// fails, so the table always gets a cell.
TableViewCellPtr SettingVideoQualityView::cellForRow(TableView& table, IndexPath) {
  if (auto reused = table.dequeueReusableCell(SettingVideoQualityCellTableViewCell::kReuseIdentifier)) return reused;
  TableViewCellPtr cell = SettingVideoQualityCellTableViewCell::loadFromInterface();
  if (!cell) cell = std::make_shared<SettingVideoQualityCellTableViewCell>();
  return cell;
}

void SettingVideoQualityView::willDisplayCell(TableView&, TableViewCell& cell, IndexPath p) {
  Label* title = settingstable::clearReusedCell(cell);
  if (p.row < 0 || p.row >= static_cast<int>(VideoQualityArray.size())) return;
  title->setText(L(VideoQualityArray[static_cast<size_t>(p.row)]));
  cell.setAccessoryType(TableViewCell::Accessory::DisclosureIndicator);
  cell.setNeedsLayout();
  auto& config = *mConfigurationService;
  // The split depends on the four value rows being numbered before the two TCP rows. Value rows
  // get a right-aligned text beside the title; TCP rows show their flag as a check mark.
  if (p.row <= kCellularSize) {
    View* content = cell.contentView();
    // Starts at 150 and ends 4 points before the right edge: a content width of 320 gives a label
    // 166 wide.
    auto value = std::make_shared<Label>(Rect(150, 4, content->bounds().size.width - 154, 36));
    value->setAutoresizingMask(autoresizing::FlexibleWidth);
    value->setAdjustsFontSizeToFitWidth(true);
    value->setTextAlignment(TextAlignment::Right);
    value->setBackgroundColor(Color::clear());
    int stored = config.getIntWithKey(keyOf(p.row));
    bool bandwidth = p.row == kWlanBandwidth || p.row == kCellularBandwidth;
    value->setText(bandwidth ? L(bandwidthText(stored)) : L(sizeText(stored)));
    content->addSubview(value);
  } else {
    // No value on these rows: their long titles may use the whole width.
    Rect f = title->frame();
    f.size.width = std::max(f.size.width, cell.contentView()->bounds().size.width - f.origin.x - 8);
    title->setFrame(f);
    // Replaces the arrow set above, as a tap on these rows opens nothing.
    cell.setAccessoryType(config.getBoolWithKey(keyOf(p.row)) ? TableViewCell::Accessory::Checkmark
                                                              : TableViewCell::Accessory::None);
  }
}

// The sheet is only shown here, and its answer arrives in actionSheetClickedButtonAtIndex. The
// closing reload therefore shows a flipped TCP flag, but no new bandwidth or size yet.
void SettingVideoQualityView::didSelectRow(TableView& table, IndexPath p) {
  auto& config = *mConfigurationService;
  if (p.row <= kCellularSize && p.row >= 0) {
    bool bandwidth = p.row == kWlanBandwidth || p.row == kCellularBandwidth;
    std::vector<std::string> buttons;
    if (bandwidth)
      for (int kbps : kBandwidths) buttons.push_back(L(bandwidthText(kbps)));
    else
      for (const char* size : kSizeTitles) buttons.push_back(L(size));
    // The field is about to take the new sheet, so the old one is detached first and can no longer
    // report a choice.
    if (sheet_) sheet_->setDelegate(nullptr);
    // This platform's sheet buttons carry no image, so the current choice is
    // not marked.
    sheet_ = std::make_shared<ActionSheet>(L(VideoQualityArray[static_cast<size_t>(p.row)]), this, L("Cancel"),
                                           std::string(), buttons);
    // The tag carries the row to the callback, which subtracts the same base to learn which
    // setting the choice belongs to.
    sheet_->setTag(kSheetTagBase + p.row);
    sheet_->showInView(view());
  } else if (const char* key = keyOf(p.row)) {
    config.setBoolWithKey(key, !config.getBoolWithKey(key));
  }
  table.reloadData();
}

void SettingVideoQualityView::actionSheetClickedButtonAtIndex(ActionSheet& sheet, int index) {
  auto& config = *mConfigurationService;
  int row = sheet.tag() - kSheetTagBase;
  if (row == kWlanBandwidth || row == kCellularBandwidth) {
    // The buttons were added in the order of kBandwidths, so the index leads straight to the
    // value. An index outside the table stores nothing.
    if (index >= 0 && index < static_cast<int>(std::size(kBandwidths))) config.setIntWithKey(keyOf(row), kBandwidths[index]);
  } else if (row == kWlanSize || row == kCellularSize) {
    if (index >= 0 && index < kHighDefinition) {
      config.setIntWithKey(keyOf(row), index);
    } else if (index == kHighDefinition) {
      config.setIntWithKey(keyOf(row), kHighDefinition);
      // Works only while each size row directly follows the bandwidth row of its network;
      // reordering the row constants would raise the wrong setting.
      const char* bandwidthKey = keyOf(row - 1);  // the same network's bandwidth row
      // The bandwidth is only ever raised here: a stored value at or above the minimum stays as it
      // is, and no alert appears.
      if (config.getIntWithKey(bandwidthKey) < kHighDefinitionBandwidth) {
        config.setIntWithKey(bandwidthKey, kHighDefinitionBandwidth);
        alert_ = std::make_shared<AlertView>(
            L("Warning..."), L("High definition video need more bandwidth, we change the bandwidth to 512K automatically!"),
            nullptr, L("OK"));
        alert_->show();
      }
    }
  }
  if (tableView) tableView->reloadData();
}
