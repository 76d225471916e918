/*
 * Registers one builder per settings cell class under its interface name; the builder makes the
 * cell and hands it to addTitleLabel. loadFromInterface registers first and then takes the first
 * object of the wanted class from the registry, so a screen needs no set-up call. Both classes go
 * through the same template.
 */
#include "iPad/UI/app/shared/CellLabell.h"

#include "platform/ui/Registry.h"

using namespace platform::ui;

namespace {

// What both interface files hold: the title label at the left of the
// content view, the rest of the row left to the screen's controls.
void addTitleLabel(CellLabell& cell) {
  cell.setFrame(Rect(0, 0, 540, 44));
  cell.contentView()->setFrame(cell.bounds());
  cell.label = make<Label>(Rect(20, 0, 220, 44));
  cell.label->setFont(Font::boldSystem(17));
  cell.label->setBackgroundColor(Color::clear());
  // The label starts at the full 44 points of the row and grows with it, so the title stays
  // centred in a higher row.
  cell.label->setAutoresizingMask(autoresizing::FlexibleHeight);
  cell.contentView()->addSubview(cell.label);
}

template <class Cell>
void registerCell(const char* name) {
  auto& registry = InterfaceRegistry::shared();
  // Every load passes here, so a name already present keeps its first builder.
  if (registry.contains(name)) return;
  registry.add(name, [](platform::Object*) -> std::vector<ViewPtr> {
    auto cell = std::make_shared<Cell>();
    addTitleLabel(*cell);
    return {cell};
  });
}

}  // namespace

CellLabell::CellLabell(std::string reuseIdentifier) : TableViewCell(Style::Default, std::move(reuseIdentifier)) {}

void CellLabell::registerInterface() { registerCell<CellLabell>(kInterfaceName); }

std::shared_ptr<CellLabell> CellLabell::loadFromInterface() {
  registerInterface();
  return InterfaceRegistry::shared().loadFirst<CellLabell>(kInterfaceName);
}

void SettingVideoQualityCellTableViewCell::registerInterface() {
  registerCell<SettingVideoQualityCellTableViewCell>(kInterfaceName);
}

std::shared_ptr<SettingVideoQualityCellTableViewCell> SettingVideoQualityCellTableViewCell::loadFromInterface() {
  registerInterface();
  return InterfaceRegistry::shared().loadFirst<SettingVideoQualityCellTableViewCell>(kInterfaceName);
}
