/*
 * Formats the meeting's fields into labels, builds the row of participants and dials the meeting
 * on Join. The setters only store values; viewWillAppear turns them into text, reloads the row and
 * queues its layout, and cellForItem then copies each participant's entries into a cell that
 * styles itself. viewWillDisappear empties the participants, so they have to be set again before
 * each showing, while the other fields stay. The meeting tone starts and stops with the same pair
 * of calls.
 */
#include "iPad/UI/calls/PopUpMCUViewController.h"

#include <cstdlib>
#include <ctime>

#include "engine/services/impl/NgnContact.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnSoundService.h"
#include "engine/sip/NgnSipService.h"
#include "iPad/UI/navigation/ScreenNavigation.h"
#include "iPad/UI/app/shared/LocalizedText.h"
#include "iPad/UI/calls/CallViewController.h"
#include "platform/Bundle.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/ui/Image.h"

namespace {

using platform::ui::Rect;

constexpr char kMcuNoAvatarImage[] = "noavatar_icon_48.png";
// Seconds below which the duration reads in minutes alone (61 minutes).
constexpr long kMinutesOnlyBelow = 3660;
// More participants than this use the fixed wide row.
constexpr size_t kCenteredRowMax = 6;
// One cell of 64 points plus the gap of 6 that loadView derives from it.
constexpr double kItemWidth = 70;
// The same frame loadView gives the row: 484 is the width of 500 less 8 on each side, and a height
// of 89 holds a cell of 64 + 22 = 86.
const Rect kWideRowFrame(8, 141, 484, 89);
constexpr double kCellSize = 64;
// A name under a picture: two lines of 11 points, smaller down to 9 for a
// word longer than the picture is wide.
// Under the square: the rest of the two lines of the name.
constexpr double kItemExtraHeight = 22;
constexpr double kNameTop = 52, kNamePoints = 11, kNameSmallestPoints = 9;
constexpr int kNameLines = 2;

using ui_text::localized;

// The no-avatar image serves three cases: no contact for the id, a contact without a picture file,
// and a file that does not load.
platform::ui::ImagePtr avatarFor(const std::string& userId) {
  if (auto contact = NgnEngine::getInstance()->getContactByPhoneNumber(userId)) {
    std::string file = contact->getLocalAvatarFile();
    if (!file.empty())
      if (auto image = platform::ui::Image::fromFile(file)) return image;
  }
  return platform::ui::Image::named(kMcuNoAvatarImage);
}

// The name's size: the largest from kNamePoints down that fits the name
// whole in the label's lines, each word on a line of its own width.
double namePoints(const std::string& text, double width) {
  // Tries 11, 10.5 and so on down to 9.5. The smallest size is returned without measuring, so a
  // very long name can still be cut by the label.
  for (double points = kNamePoints; points > kNameSmallestPoints; points -= 0.5) {
    platform::ui::Font font = platform::ui::Font::system(points);
    bool wordsFit = true;
    size_t start = 0;
    // Measures word by word: "Carol Cooper" gives "Carol" (0 to 5), then "Cooper" (6 to 12), and
    // start becomes 13, which ends the loop. Height alone is not enough, since a word wider than
    // the label could be broken in the middle and still fit two lines.
    while (wordsFit && start < text.size()) {
      size_t end = text.find(' ', start);
      if (end == std::string::npos) end = text.size();
      wordsFit = platform::ui::measureText(text.substr(start, end - start), font).width <= width;
      start = end + 1;
    }
    if (wordsFit && platform::ui::measureText(text, font, width).height <= kNameLines * font.lineHeight())
      return points;
  }
  return kNameSmallestPoints;
}

// A list that names a participant by id alone: the contact's name, else
// the id, so no picture goes without a name under it.
std::string nameFor(const std::string& userId, const std::string& listed) {
  if (!listed.empty()) return listed;
  if (auto contact = NgnEngine::getInstance()->getContactByPhoneNumber(userId)) {
    std::string name = contact->displayName().value_or("");
    if (!name.empty()) return name;
  }
  return userId;
}

}  // namespace

// ---- Participant cell ------------------------------------------------------

McuPopUpCollecCellCollectionViewCell::McuPopUpCollecCellCollectionViewCell()
    : platform::ui::CollectionViewCell(Rect(0, 0, kCellSize, kCellSize + kItemExtraHeight)) {
  // Centred in the cell: 7 + 50 + 7 = 64. The corner radius of 25 set in style() is half of this
  // side, which makes the picture a circle.
  avatar = std::make_shared<platform::ui::ImageView>(Rect(7, 0, 50, 50));
  // Shows the circle while a picture is missing or loading.
  avatar->setBackgroundColor(platform::ui::Color::lightGray());
  // Two lines: "Carol Cooper" reads whole rather than as "Carol Co...".
  name = std::make_shared<platform::ui::Label>(
      Rect(0, kNameTop, kCellSize, kNameLines * platform::ui::Font::system(kNamePoints).lineHeight()));
  name->setFont(platform::ui::Font::system(kNamePoints));
  name->setNumberOfLines(kNameLines);
  name->setLineBreakMode(platform::ui::LineBreakMode::TruncateTail);
  name->setTextAlignment(platform::ui::TextAlignment::Center);
  contentView()->addSubview(avatar);
  contentView()->addSubview(name);
}

void McuPopUpCollecCellCollectionViewCell::initUI() { style(true); }

void McuPopUpCollecCellCollectionViewCell::awakeFromNib() { style(false); }

// Runs again each time a cell is filled, so whatever depends on the participant is set anew here.
// Only initUI asks for the id to be normalised; awakeFromNib leaves it as it is.
void McuPopUpCollecCellCollectionViewCell::style(bool normaliseId) {
  avatar->layer().cornerRadius = 25;
  avatar->layer().borderWidth = 2;
  avatar->layer().borderColor = Urole_id_ == "1" ? platform::ui::Color::green() : platform::ui::Color::whiteColor();
  avatar->setClipsToBounds(true);
  // "123" becomes "0123", and a second pass changes nothing because the id now starts with 0. The
  // result is stored, so the picture lookup, the name lookup and Uid() all use the prefixed form;
  // an empty id stays empty.
  if (normaliseId && !Uid_.empty() && Uid_[0] != '0') Uid_ = "0" + Uid_;
  avatar->setImage(avatarFor(Uid_));
  std::string text = nameFor(Uid_, Uname_);
  // Computed from the full size each time, or a reused cell would keep the small font of a longer
  // name shown before.
  name->setFont(platform::ui::Font::system(namePoints(text, name->frame().width())));
  name->setText(text);
}

// ---- Pop-up ----------------------------------------------------------------

PopUpMCUViewController::PopUpMCUViewController() : platform::ui::ViewController("PopUpMCUViewController") {}

void PopUpMCUViewController::loadView() {
  // The content of the "PopUpMCUViewController" interface.
  auto root = std::make_shared<platform::ui::View>(Rect(0, 0, kWidth, kHeight));
  root->setBackgroundColor(platform::ui::Color::whiteColor());
  auto label = [&root](Rect frame, double size, bool bold) {
    auto l = std::make_shared<platform::ui::Label>(frame);
    l->setFont(bold ? platform::ui::Font::boldSystem(size) : platform::ui::Font::system(size));
    root->addSubview(l);
    return l;
  };
  Topic = label(Rect(20, 16, kWidth - 40, 30), 22, true);
  Topic->setTextAlignment(platform::ui::TextAlignment::Center);
  // A meeting's topic is often a sentence: it shrinks before it is cut.
  Topic->setAdjustsFontSizeToFitWidth(true);
  // The topic goes from 22 points down to about 14.3 before it is truncated.
  Topic->setMinimumScaleFactor(0.65);
  lbStartTime = label(Rect(40, 60, 110, 24), 15, false);
  StartTime = label(Rect(150, 60, 310, 24), 15, false);
  lbDuration = label(Rect(40, 94, 110, 24), 15, false);
  Duration = label(Rect(150, 94, 310, 24), 15, false);
  platform::ui::FlowLayout layout;
  layout.itemSize = {kCellSize, kCellSize + kItemExtraHeight};
  // A horizontal row is one line of columns: the gap between two pictures is
  // the line spacing, which makes each participant kItemWidth wide.
  layout.minimumLineSpacing = kItemWidth - kCellSize;
  layout.minimumInteritemSpacing = kItemWidth - kCellSize;
  layout.scrollDirection = platform::ui::FlowLayout::Direction::Horizontal;
  Participans = std::make_shared<platform::ui::CollectionView>(Rect(8, 141, kWidth - 16, 89), layout);
  // The cell class must be registered under the identifier that cellForItem dequeues.
  Participans->registerCell(McuPopUpCollecCellCollectionViewCell::kReuseIdentifier,
                            [] { return std::make_shared<McuPopUpCollecCellCollectionViewCell>(); });
  Participans->setDataSource(this);
  Participans->setDelegate(this);
  root->addSubview(Participans);
  Joinbnt = std::make_shared<platform::ui::Button>(Rect(kWidth / 2 - 90, 240, 180, 46));
  Joinbnt->setBackgroundColor(platform::ui::Color::rgb255(46, 160, 67));
  Joinbnt->setTitleColor(platform::ui::Color::whiteColor());
  Joinbnt->addTarget(
      platform::ui::ControlEvent::TouchUpInside, [this](platform::ui::Control& sender) { joinMCU(&sender); }, this);
  root->addSubview(Joinbnt);
  setView(root);
}

void PopUpMCUViewController::viewDidLoad() {
  view()->layer().cornerRadius = 12;
  view()->setClipsToBounds(true);
  Joinbnt->setTitle(localized("Join"));
  // Half of the button's height of 46, which gives it fully rounded ends.
  Joinbnt->layer().cornerRadius = 23;
  Joinbnt->setClipsToBounds(true);
  lbDuration->setText(localized("Duration"));
  lbStartTime->setText(localized("Starts"));
}

std::string PopUpMCUViewController::durationText(long s) {
  char buf[128];
  // Divisions drop the rest: 3659 s reads "60 minutes", 3660 s reads "1 hours 1 minutes", and 5400
  // s reads "1 hours 30 minutes". Less than a minute reads "0 minutes".
  if (s < kMinutesOnlyBelow) {
    std::snprintf(buf, sizeof buf, "%d %s", static_cast<int>(s / 60), localized("minutes").c_str());
  } else {
    std::snprintf(buf, sizeof buf, "%d %s %d %s", static_cast<int>(s / 3600), localized("hours").c_str(),
                  static_cast<int>((s / 60) % 60), localized("minutes").c_str());
    platform::log::linef("strTime = %s", buf);
  }
  return buf;
}

std::string PopUpMCUViewController::convertNSTime2Date(const std::string& seconds) const {
  // One conversion into the device's zone: the instant as it reads there.
  time_t t = static_cast<time_t>(std::strtod(seconds.c_str(), nullptr));
  struct tm local {};
  localtime_r(&t, &local);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%d  %H:%M", &local);
  platform::log::linef("localTimeString = %s", buf);
  return buf;
}

// Replaces the whole list and moves the kept entries out of the by-value argument. The row is not
// reloaded here; that happens in viewWillAppear.
void PopUpMCUViewController::setMcuparticipans(std::vector<platform::Dictionary> participants) {
  mcuparticipans_.clear();
  for (auto& p : participants) {
    auto id = p.find("id");
    // An id that is present but empty counts as missing.
    if (id == p.end() || id->second.asString().empty()) {
      platform::log::linef("PopUpMCU: participant \"%s\" without id left out",
                           p.count("name") ? p["name"].asString().c_str() : "");
      continue;
    }
    mcuparticipans_.push_back(std::move(p));
  }
}

// view() comes before any outlet is used, because Topic, Duration and the others are null until
// loadView has run.
void PopUpMCUViewController::viewWillAppear(bool) {
  (void)view();
  Topic->setText(topicmcu_);
  // Text that does not start with a number parses as 0 and shows "0 minutes".
  Duration->setText(durationText(std::strtol(durationmcu_.c_str(), nullptr, 10)));
  StartTime->setText(convertNSTime2Date(starttimemcu_));
  // joinMCU needs both ids to build the address it dials, so Join stays disabled while either is
  // empty.
  Joinbnt->setEnabled(!meeting_id_.empty() && !mcu_id_.empty());
  // After this pass of the main loop, as the row's own layout has run.
  std::weak_ptr<platform::ui::View> weakView = view()->shared_from_this();
  platform::dispatch::mainAsync([this, weakView] {
    // The job does nothing once the view is gone. The participants are counted when it runs, not
    // when it is queued.
    if (weakView.lock()) layoutParticipantRow();
  });
  Participans->reloadData();
  NgnEngine::getInstance()->getSoundService()->playMeetingNotifyTone();
}

void PopUpMCUViewController::layoutParticipantRow() {
  // Six participants need 6 * 70 = 420 points and can be centred; seven would need 490, more than
  // the 484 of the wide row, so from there on the row keeps its fixed frame and scrolls.
  if (mcuparticipans_.size() > kCenteredRowMax) {
    Participans->setFrame(kWideRowFrame);
    return;
  }
  Rect f = Participans->frame();
  double width = kItemWidth * static_cast<double>(mcuparticipans_.size());
  // Three participants give a width of 210, and in a view 500 wide the row starts at 250 - 105 =
  // 145. The vertical position and height are kept; they match the wide frame, so changing between
  // the two layouts moves the row only sideways.
  Participans->setFrame(Rect(view()->bounds().width() / 2 - width / 2, f.y(), width, f.height()));
}

void PopUpMCUViewController::viewWillDisappear(bool) {
  mcuparticipans_.clear();
  NgnEngine::getInstance()->getSoundService()->stopMeetingNotifyTone();
}

void PopUpMCUViewController::joinMCU(platform::ui::Control*) {
  // Closes in every case, even when an id is missing and nothing is dialled. The ids are still
  // there afterwards, as viewWillDisappear clears only the participants.
  navigation::ScreenNavigation::current().closeMeetingPopUp();
  if (meeting_id_.empty() || mcu_id_.empty()) return;
  NgnSipService* sip = NgnEngine::getInstance()->getSipService();
  // With ids "12" and "34" this reads "12#34#" followed by the user's own id; if that is
  // unavailable, the last part is empty.
  std::string party = mcu_id_ + "#" + meeting_id_ + "#" + sip->getZEVRIID().value_or("");
  platform::log::linef("remotePaty = %s", party.c_str());
  CallViewController::makeAudioVideoCallWithRemoteParty(party, sip->getSipStack());
}

int PopUpMCUViewController::numberOfItems(platform::ui::CollectionView&, int) {
  return static_cast<int>(mcuparticipans_.size());
}

platform::ui::CollectionViewCellPtr PopUpMCUViewController::cellForItem(platform::ui::CollectionView& c,
                                                                        platform::ui::IndexPath p) {
  auto cell = std::dynamic_pointer_cast<McuPopUpCollecCellCollectionViewCell>(
      c.dequeueReusableCell(McuPopUpCollecCellCollectionViewCell::kReuseIdentifier, p));
  // The list can be shorter than the row last loaded, since viewWillDisappear empties it without a
  // reload. Such a cell is returned unfilled.
  if (!cell || p.row < 0 || static_cast<size_t>(p.row) >= mcuparticipans_.size()) return cell;
  const platform::Dictionary& d = mcuparticipans_[static_cast<size_t>(p.row)];
  auto text = [&d](const char* key) {
    auto it = d.find(key);
    return it == d.end() ? std::string() : it->second.asString();
  };
  // Each field is written even when its key is absent, as an empty string; otherwise a reused cell
  // would show the previous participant's value.
  cell->setUid(text("id"));
  cell->setUname(text("name"));
  cell->setUrole_id(text("role_id"));
  cell->setUuid_type(text("uid_type"));
  // Must come after the setters, because it styles from the fields. The "0" prefix it may add
  // stays in the cell; the stored dictionary keeps the original id.
  cell->initUI();
  return cell;
}
