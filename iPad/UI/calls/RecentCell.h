// A row of the call log: the status icon, the party's name in a marquee
// (with the number of calls for a group), the duration and the date of the
// newest call. Used by the recents screen and the dial pad.
//
// Threads: main thread only (the table's cell builder).
// Ownership: made by the table's reuse queue and kept by the table.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/ui/Controls.h"
#include "platform/ui/ReadyMade.h"
#include "platform/ui/TableView.h"

class CallHistory;
class NgnHistoryEvent;

class RecentCell : public platform::ui::TableViewCell {
 public:
  static constexpr char kReuseIdentifier[] = "RecentCellIdentifier";
  static constexpr double kHeight = 44;

  RecentCell();
  const char* className() const override { return "RecentCell"; }
  static std::string reuseIdentifier() { return kReuseIdentifier; }
  // Registers the cell's builder with a table.
  static void registerWith(platform::ui::TableView& table);

  // The name shown for a party text: "x,Alice;y,Bob" (an owner prefix
  // before the first "," in every ";"-separated piece) reads "Alice,Bob";
  // a name without "," is shown as it is.
  static std::optional<std::string> setDisplayName(const std::optional<std::string>& name);
  // A meeting call's party ("<mcu>#<meeting>", as the call log keeps it)
  // named by its meeting's topic ("Meeting Room" when not stored here);
  // none for any other party.
  static std::optional<std::string> meetingName(const std::string& party);
  // "%02d:%02d" minutes and seconds of a call's length.
  static std::string durationText(const NgnHistoryEvent& event);

  // A group row: "name (count)", the newest call's icon, colour, duration
  // and day; the accessory shown.
  void setHistory(const CallHistory& row);
  // One call: the name, icon, colour, duration, date and time; no accessory.
  void setEvent(const std::shared_ptr<NgnHistoryEvent>& event);

  platform::ui::Label* labelDisplayName() const { return labelDisplayName_.get(); }
  platform::ui::Label* labelType() const { return labelType_.get(); }
  platform::ui::Label* labelDate() const { return labelDate_.get(); }
  platform::ui::ImageView* sate_call() const { return sateCall_.get(); }
  platform::ui::ScrollingLabel* scrollLabel() const { return scrollLabel_.get(); }

  void layoutSubviews() override;

 private:
  void showStatus(int status);
  std::shared_ptr<platform::ui::Label> labelDisplayName_, labelType_, labelDate_;
  std::shared_ptr<platform::ui::ImageView> sateCall_;
  std::shared_ptr<platform::ui::ScrollingLabel> scrollLabel_;
};
