// The settings screens' table cells: one title label, made by the
// interface files "CellLabell" (network, main settings and profile) and
// "SettingVideoQualityCellTableViewCell" (video quality). The screens fill
// `label` with the row's title and add their own controls to the content
// view.
//
// Threads: main thread only. Ownership: the table (or its reuse queue)
// holds a cell; `label` lives in the cell's content view.
#pragma once

#include <memory>

#include "platform/ui/TableView.h"

class CellLabell : public platform::ui::TableViewCell {
 public:
  static constexpr const char* kReuseIdentifier = "CellIdentifier";
  static constexpr const char* kInterfaceName = "CellLabell";

  explicit CellLabell(std::string reuseIdentifier = kReuseIdentifier);
  const char* className() const override { return "CellLabell"; }
  // A cell from its interface file (registered on first use).
  static std::shared_ptr<CellLabell> loadFromInterface();
  // Adds the interface file to the registry when it is not there.
  static void registerInterface();

  std::shared_ptr<platform::ui::Label> label;
};

class SettingVideoQualityCellTableViewCell : public CellLabell {
 public:
  static constexpr const char* kReuseIdentifier = "SettingVideoCell";
  static constexpr const char* kInterfaceName = "SettingVideoQualityCellTableViewCell";

  SettingVideoQualityCellTableViewCell() : CellLabell(kReuseIdentifier) {}
  const char* className() const override { return "SettingVideoQualityCellTableViewCell"; }
  static std::shared_ptr<SettingVideoQualityCellTableViewCell> loadFromInterface();
  static void registerInterface();
};
