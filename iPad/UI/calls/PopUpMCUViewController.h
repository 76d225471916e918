// The pop-up of a started meeting: its topic, start time and duration, a
// row of the invited participants with their pictures, and Join, which
// closes the pop-up and dials the meeting's room on the MCU.
//
// The application delegate fills the fields (setTopicmcu ... setMcuparticipans)
// before it shows the view in its pop-up overlay, and calls viewWillAppear /
// viewWillDisappear around the showing.
//
// Threads: main thread only.
// Ownership: the application delegate creates the one instance on first use
// and keeps it; the pop-up is the data source and delegate of its own row.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/Value.h"
#include "platform/ui/CollectionView.h"
#include "platform/ui/Controls.h"
#include "platform/ui/ViewController.h"

// One participant of the row.
class McuPopUpCollecCellCollectionViewCell : public platform::ui::CollectionViewCell {
 public:
  static constexpr const char* kReuseIdentifier = "POPUPMCUCELL";
  McuPopUpCollecCellCollectionViewCell();
  const char* className() const override { return "McuPopUpCollecCellCollectionViewCell"; }
  // Styles the cell from its fields: border by role, "0"-prefixed id, the
  // contact's picture or the no-avatar image, the name.
  void initUI();
  void awakeFromNib();

  std::shared_ptr<platform::ui::ImageView> avatar;
  std::shared_ptr<platform::ui::Label> name;
  const std::string& Uid() const { return Uid_; }
  void setUid(std::string v) { Uid_ = std::move(v); }
  const std::string& Uname() const { return Uname_; }
  void setUname(std::string v) { Uname_ = std::move(v); }
  const std::string& Urole_id() const { return Urole_id_; }
  void setUrole_id(std::string v) { Urole_id_ = std::move(v); }
  const std::string& Uuid_type() const { return Uuid_type_; }
  void setUuid_type(std::string v) { Uuid_type_ = std::move(v); }

 private:
  void style(bool normaliseId);
  std::string Uid_, Uname_, Urole_id_, Uuid_type_;
};

class PopUpMCUViewController : public platform::ui::ViewController,
                               public platform::ui::CollectionViewDataSource,
                               public platform::ui::CollectionViewDelegate {
 public:
  // The content's size in the overlay.
  static constexpr double kWidth = 500;
  static constexpr double kHeight = 300;

  PopUpMCUViewController();
  const char* className() const override { return "PopUpMCUViewController"; }
  void loadView() override;
  void viewDidLoad() override;
  // Fills the labels, enables Join, lays the row out (after this pass of
  // the main loop) and starts the meeting tone.
  void viewWillAppear(bool animated) override;
  // Empties the participants and stops the meeting tone.
  void viewWillDisappear(bool animated) override;

  // Join: closes the pop-up, then dials "mcu#meeting#own id" when both ids
  // are set.
  void joinMCU(platform::ui::Control* sender);
  // "yyyy-MM-dd  HH:mm" in the device's zone for seconds since 1970 (text).
  std::string convertNSTime2Date(const std::string& seconds) const;
  // "N minutes" below 3660 s, else "H hours M minutes".
  static std::string durationText(long seconds);

  // Collection view.
  int numberOfItems(platform::ui::CollectionView&, int section) override;
  platform::ui::CollectionViewCellPtr cellForItem(platform::ui::CollectionView&, platform::ui::IndexPath p) override;

  // Outlets.
  std::shared_ptr<platform::ui::Label> Topic;
  std::shared_ptr<platform::ui::Button> Joinbnt;
  std::shared_ptr<platform::ui::Label> Duration;
  std::shared_ptr<platform::ui::Label> StartTime;
  std::shared_ptr<platform::ui::CollectionView> Participans;
  std::shared_ptr<platform::ui::Label> lbDuration;
  std::shared_ptr<platform::ui::Label> lbStartTime;

  // Properties the application delegate sets.
  const std::string& topicmcu() const { return topicmcu_; }
  void setTopicmcu(std::string v) { topicmcu_ = std::move(v); }
  const std::string& durationmcu() const { return durationmcu_; }
  void setDurationmcu(std::string v) { durationmcu_ = std::move(v); }
  const std::string& starttimemcu() const { return starttimemcu_; }
  void setStarttimemcu(std::string v) { starttimemcu_ = std::move(v); }
  const std::string& joinmcu() const { return joinmcu_; }
  void setJoinmcu(std::string v) { joinmcu_ = std::move(v); }
  const std::string& mcu_id() const { return mcu_id_; }
  void setMcu_id(std::string v) { mcu_id_ = std::move(v); }
  const std::string& meeting_id() const { return meeting_id_; }
  void setMeeting_id(std::string v) { meeting_id_ = std::move(v); }
  const std::vector<platform::Dictionary>& mcuparticipans() const { return mcuparticipans_; }
  // Participants without an "id" are left out (logged): the row could not
  // look them up.
  void setMcuparticipans(std::vector<platform::Dictionary> participants);

 private:
  void layoutParticipantRow();

  std::string topicmcu_, durationmcu_, starttimemcu_, joinmcu_, mcu_id_, meeting_id_;
  std::vector<platform::Dictionary> mcuparticipans_;
};
