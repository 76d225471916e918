// The frequent-partner grid and carousel of ImageConTactViewController: the
// cells and their selection, the drag across them, the carousel of groups,
// and the card menu a tapped cell opens with its chat, call and meeting.
#include "iPad/UI/contacts/ImageConTactViewController.h"

#include <algorithm>
#include <ctime>

#include "engine/services/impl/NgnContact.h"
#include "engine/services/impl/NgnContactEventArgs.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnImage.h"
#include "engine/services/impl/NgnPhoneNumber.h"
#include "engine/sip/NgnSipService.h"
#include "iPad/UI/app/shared/CellCollectionCell.h"
#include "iPad/UI/contacts/ContactPresence.h"
#include "iPad/UI/navigation/ScreenNavigation.h"
#include "messaging/NgnFriendPresence.h"
#include "messaging/NgnFriendService.h"
#include "messaging/NgnPresenceService.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"

using namespace platform::ui;
using contacts::L;

namespace {
const Color kCardMenuTitle{0, 1, 1, 1};  // cyan
const Color kGreen{0, 1, 0, 1};
const Color kOrange{1, 0.5, 0, 1};
const Color kRed{1, 0, 0, 1};
const Color kSelectedBlue = Color::rgb255(0, 122, 255);
// Tag by which cellForItem and setCellSelection find the check mark again inside a reused cell, so
// a cell gets one mark however often it is dequeued.
constexpr int kSelectionMarkTag = 100;

// Falls back to an empty string when the contact has no main number. The presence lookup, the
// meeting invitees and the calls all take their number from here.
std::string cardMainNumber(const NgnContact& c) {
  auto n = c.getMainPhoneNumber();
  return n ? n->number() : std::string();
}

// Goes through PNG data to build the image. Null means no contact, no picture or no PNG data, and
// the callers then choose their own placeholder.
ImagePtr avatarOf(const std::shared_ptr<NgnContact>& contact) {
  if (contact)
    if (auto picture = contact->getLocalAvatar())
      if (auto png = picture->pngData()) return Image::fromData(std::vector<uint8_t>(png->begin(), png->end()));
  return nullptr;
}

// Cell status and status-line colour of a presence (no line when none).
struct CellLook {
  int status;
  std::optional<Color> line;
};
// Maps a presence to the cell's status code and line colour. An absent presence becomes -1, which
// matches no case and so ends in the default: status 1 without a line. Presence 5, for example,
// gives status 3 and red. setCellSelection derives the colour again from the status alone, so the
// pairs here and there must stay the same.
CellLook lookOf(std::optional<NgnPresenceStatus> presence) {
  switch (presence ? int(*presence) : -1) {
    case 1:
      return {0, kGreen};
    case 2:
    case 5:
      return {3, kRed};
    case 3:
    case 4:
      return {2, kOrange};
    case 8:
      return {4, kOrange};
    default:
      return {1, std::nullopt};
  }
}
}  // namespace

// ---- grid ---------------------------------------------------------------------------------

void ImageConTactViewController::reloadGrid() {
  // Counts the reload, then makes the collection's own selection match selectedIdx, which is the
  // authority: rows missing from the map are deselected and rows in it are selected again. Callers
  // therefore change selectedIdx and listfriends first and reload last. The keys must be decimal
  // row numbers, since std::stoi throws on other text.
  if (!collectionView) return;
  ++gridReloads;
  collectionView->reloadData();
  for (auto p : collectionView->indexPathsForSelectedItems())
    if (!selectedIdx.count(std::to_string(p.row))) collectionView->deselectItem(p, false);
  for (const auto& [k, _] : selectedIdx) collectionView->selectItem(IndexPath{0, std::stoi(k)}, false);
}

int ImageConTactViewController::numberOfItems(CollectionView&, int) { return int(listfriends.size()); }

Size ImageConTactViewController::sizeForItem(CollectionView&, IndexPath) {
  return CellCollectionCell::cellSize(cellSizeImage);
}

CollectionViewCellPtr ImageConTactViewController::cellForItem(CollectionView& cv, IndexPath p) {
  auto cell = std::dynamic_pointer_cast<CellCollectionCell>(cv.dequeueReusableCell("cellID", p));
  // The row is checked against the current listfriends, so a path beyond its end yields the
  // dequeued cell unfilled rather than an out-of-range read.
  if (!cell || p.row < 0 || size_t(p.row) >= listfriends.size()) return cell;
  const auto& contact = listfriends[size_t(p.row)];
  ImagePtr avatar = avatarOf(contact);
  cell->avarta = avatar ? avatar : Image::named("noavatar_icon_48.png");
  if (contact && !contact->displayName().value_or("").empty()) cell->name = *contact->displayName();
  cell->index = p.row;
  // The cell gets a plain pointer without ownership; the shared pointer in listfriends is what
  // keeps the contact alive.
  cell->contactDT = contact.get();
  // Status 1 and a hidden line are the starting point because the cell may be a reused one.
  // Contacts that fail the isZEVRIContact test keep these values.
  cell->status = 1;
  cell->statusLine->setHidden(true);
  if (contact && contact->isZEVRIContact()) {
    std::optional<NgnPresenceStatus> presence;
    if (auto* engine = NgnEngine::getInstance())
      if (auto* service = engine->getPresenceService())
        if (auto pr = service->getPresence(cardMainNumber(*contact))) presence = pr->presenceStatus();
    const CellLook look = lookOf(presence);
    cell->status = look.status;
    cell->statusLine->setHidden(!look.line);
    if (look.line) cell->statusLine->setBackgroundColor(*look.line);
  }
  // A reused cell already carries its mark, so the label is built only when the tag finds none.
  View* mark = cell->viewWithTag(kSelectionMarkTag);
  if (!mark) {
    auto m = make<Label>(Rect(0, 0, 24, 24));
    m->setText("\u2713");
    m->setTextAlignment(TextAlignment::Center);
    m->setTextColor(Color::whiteColor());
    m->setFont(Font::boldSystem(16));
    m->setBackgroundColor(kSelectedBlue);
    m->layer().masksToBounds = true;
    m->layer().cornerRadius = 12;
    m->setTag(kSelectionMarkTag);
    cell->contentView()->addSubview(m);
    mark = m.get();
  }
  cell->initUI(Rect(cell->frame().origin, CellCollectionCell::cellSize(cellSizeImage)));
  // The offset follows the cell size: at 90 the mark starts at x 62 and ends at 86, at 144 it
  // starts at 116. cellSizeImage is unsigned, so a size below 28 would wrap around to a huge
  // number.
  mark->setFrame(Rect(cellSizeImage - 28, 4, 24, 24));
  mark->setAlpha(0);
  // This comes after the status is set, because the unselected look takes its line colour from
  // cell->status.
  setCellSelection(*cell, selectedIdx.count(std::to_string(p.row)) > 0);
  return cell;
}

// Changes only the look of one cell; selectedIdx, passListChecked and the collection's selection
// are left to the callers. The selected look leaves the status line alone, while the unselected
// one works it out again from the status.
void ImageConTactViewController::setCellSelection(CellCollectionCell& cell, bool selected) {
  if (cell.image) cell.image->setOpaque(true);
  View* mark = cell.viewWithTag(kSelectionMarkTag);
  if (selected) {
    if (mark) mark->setAlpha(1);
    cell.layer().borderColor = kSelectedBlue;
    cell.layer().borderWidth = 1.7;
    cell.scrollLabel->setBackgroundColor(kSelectedBlue);
    cell.scrollLabel->setTextColor(Color::whiteColor());
  } else {
    if (mark) mark->setAlpha(0);
    cell.layer().borderWidth = 0;
    // Reverse of lookOf, from status to colour: status 3 gives red, 2 and 4 give orange, 0 gives
    // green, and the rest hide the line.
    const CellLook look = [&] {
      switch (cell.status) {
        case 0:
          return CellLook{0, kGreen};
        case 2:
        case 4:
          return CellLook{cell.status, kOrange};
        case 3:
          return CellLook{3, kRed};
        default:
          return CellLook{cell.status, std::nullopt};
      }
    }();
    cell.statusLine->setHidden(!look.line);
    if (look.line) cell.statusLine->setBackgroundColor(*look.line);
    cell.scrollLabel->setBackgroundColor(Color::darkGray());
    cell.scrollLabel->setTextColor(Color::whiteColor());
  }
  cell.setNeedsDisplay();
}

void ImageConTactViewController::updateTitle() {
  if (selectedIdx.empty()) {
    setTitle(L("Start"));
  } else {
    // Counts selected cells, not contacts: a contact selected in two cells adds two here but one
    // entry to passListChecked.
    setTitle(std::to_string(selectedIdx.size()) + " " + L("contacts selected"));
  }
}

// Adds a row to the three records of the selection: the collection's own, selectedIdx by row and
// passListChecked by contact. Taps and the selecting drag both come through here. An out-of-range
// row changes nothing.
void ImageConTactViewController::selectPosition(int row) {
  if (row < 0 || size_t(row) >= listfriends.size()) return;
  // When no cell comes back for the row, only the drawing is skipped; cellForItem later draws the
  // mark from selectedIdx.
  if (auto* cell = dynamic_cast<CellCollectionCell*>(collectionView->cellForItem(IndexPath{0, row})))
    setCellSelection(*cell, true);
  collectionView->selectItem(IndexPath{0, row}, false);
  // The key carries the information; the "1" is just a filler, as lookups here test for the key's
  // presence.
  selectedIdx[std::to_string(row)] = "1";
  // A contact is invited once, however many of its cells are selected.
  const auto& contact = listfriends[size_t(row)];
  if (std::find(passListChecked.begin(), passListChecked.end(), contact) == passListChecked.end())
    passListChecked.push_back(contact);
  if (!selectedIdx.empty()) {
    btnAction->setEnabled(true);
    updateTitle();
  }
}

// Undoes selectPosition. A row that was not selected may be passed too, since erasing an absent
// key does nothing; didEndMovingItem relies on this. The range check guards only the contact
// lookup, so a stale row still leaves selectedIdx.
void ImageConTactViewController::deselectPosition(int row) {
  if (auto* cell = dynamic_cast<CellCollectionCell*>(collectionView->cellForItem(IndexPath{0, row})))
    setCellSelection(*cell, false);
  collectionView->deselectItem(IndexPath{0, row}, false);
  selectedIdx.erase(std::to_string(row));
  if (row >= 0 && size_t(row) < listfriends.size()) {
    const auto contact = listfriends[size_t(row)];
    std::erase(passListChecked, contact);
  }
  if (!passListChecked.empty()) {
    updateTitle();
  } else {
    btnAction->setEnabled(false);
    setTitle(L("Start"));
  }
}

void ImageConTactViewController::didSelectItem(CollectionView&, IndexPath p) { selectPosition(p.row); }

void ImageConTactViewController::didDeselectItem(CollectionView&, IndexPath p) { deselectPosition(p.row); }

// Toggles each cell the finger enters. Scrolling is off from the start of the drag until it ends
// or is cancelled, so that the grid does not move under the finger.
void ImageConTactViewController::handleGesture(PanGestureRecognizer& pan) {
  hideTip();
  const auto state = pan.state();
  if (state == GestureRecognizer::State::Ended || state == GestureRecognizer::State::Cancelled) {
    lastAccessed.reset();
    collectionView->setScrollEnabled(true);
    return;
  }
  if (state == GestureRecognizer::State::Began) collectionView->setScrollEnabled(false);
  const Point at = pan.locationInView(collectionView.get());
  for (auto* c : collectionView->visibleCells()) {
    const Rect f = c->frame();
    if (at.x < f.minX() || at.x > f.maxX() || at.y < f.minY() || at.y > f.maxY()) continue;
    auto p = collectionView->indexPathForCell(c);
    // lastAccessed stops a cell from flipping on every movement inside it. It holds just the
    // latest cell, so dragging from row 0 to row 1 and back toggles row 0 twice and leaves it as
    // it began.
    if (!p || p == lastAccessed) continue;
    if (selectedIdx.count(std::to_string(p->row)))
      deselectPosition(p->row);
    else
      selectPosition(p->row);
    lastAccessed = p;
  }
}

void ImageConTactViewController::moveItem(CollectionView&, IndexPath from, IndexPath to) {
  const int f = from.row;
  if (f < 0 || size_t(f) >= listfriends.size()) return;
  auto moved = listfriends[size_t(f)];
  listfriends.erase(listfriends.begin() + f);
  // The clamp uses the size after the erase, so the upper bound means appending. With 5 contacts,
  // moving row 1 to row 9 leaves 4 in the list and inserts at 4, the last place.
  const int t = std::clamp(to.row, 0, int(listfriends.size()));
  listfriends.insert(listfriends.begin() + t, moved);
  // selectedIdx is keyed by row, so a step to a neighbouring place needs a change only if exactly
  // one of the two rows is selected. Moving selected row 3 to unselected row 4 replaces key "3"
  // with "4". passListChecked holds contacts and stays as it is.
  const bool fromSelected = selectedIdx.count(std::to_string(f)) > 0;
  const bool toSelected = selectedIdx.count(std::to_string(t)) > 0;
  if (fromSelected != toSelected) {
    // The selection follows the contact that changed place.
    const int newPlace = fromSelected ? t : f, oldPlace = fromSelected ? f : t;
    selectedIdx.erase(std::to_string(oldPlace));
    selectedIdx[std::to_string(newPlace)] = "1";
    collectionView->deselectItem(IndexPath{0, oldPlace}, false);
    collectionView->selectItem(IndexPath{0, newPlace}, false);
    updateTitle();
  }
  ++gridReloads;  // the collection reloads after every step
}

// Saves the new order as display names under the account's key. A contact without a name is stored
// as an empty string, so that each entry keeps the position of its contact.
void ImageConTactViewController::willEndMovingItem(CollectionView&, IndexPath) {
  dragUsersName.clear();
  platform::Array names;
  for (const auto& c : listfriends) {
    dragUsersName.push_back(c->displayName().value_or(""));
    names.push_back(platform::Value(dragUsersName.back()));
  }
  auto& defaults = platform::UserDefaults::standard();
  defaults.set(key("storeIndexDrag_%@"), platform::Value(std::move(names)));
  defaults.synchronize();
}

void ImageConTactViewController::didEndMovingItem(CollectionView&, IndexPath) {
  // Ends the drag by deselecting the visible rows, whether or not they were selected.
  for (auto p : collectionView->indexPathsForVisibleItems()) deselectPosition(p.row);
}

// ---- carousel -----------------------------------------------------------------------------

int ImageConTactViewController::numberOfItemsInCarousel(Carousel&) { return int(topUser.size()); }

ViewPtr ImageConTactViewController::carouselViewForItem(Carousel&, int index, ViewPtr reusing) {
  std::shared_ptr<Button> button;
  // The button is the container's first subview, as built below; a reused view that doesn't fit
  // this gets a new container and button.
  if (reusing && !reusing->subviews().empty()) button = std::dynamic_pointer_cast<Button>(reusing->subviews().front());
  if (!button) {
    reusing = make<View>(Rect(0, 160, 140, 141));
    button = make<Button>(Rect(0, 0, 140, 140));
    // Half of the 140 side, which with masksToBounds cuts the picture to a circle.
    button->layer().cornerRadius = 70;
    button->layer().borderWidth = 3;
    button->layer().borderColor = kGreen;
    button->layer().masksToBounds = true;
    button->setTitleColor(Color::clear());
    button->titleLabel()->setFont(Font::system(50));
    button->addTarget(ControlEvent::TouchUpInside, [this](Control& b) { buttonTappedAtIndex(b.tag()); });
    reusing->addSubview(button);
  }
  // The tap handler is added once, when the button is made, and reads the tag at tap time, so a
  // reused button must get its new index here.
  button->setTag(index);
  // A negative index becomes a huge size_t and fails the same bounds check as one past the end.
  ImagePtr avatar = size_t(index) < topUser.size() ? avatarOf(topUser[size_t(index)]) : nullptr;
  if (!avatar) avatar = Image::named("User-Administrator-Blue-icon");
  if (!avatar) avatar = Image::named("noavatar_icon_48.png");
  button->setBackgroundImage(avatar);
  if (size_t(index) < topUser.size()) button->setAccessibilityLabel(topUser[size_t(index)]->displayName().value_or(""));
  return reusing;
}

void ImageConTactViewController::carouselCurrentItemIndexDidChange(Carousel& c) {
  const int k = c.currentItemIndex();
  if (topUser.empty() || k < 0 || size_t(k) >= topUser.size()) return;
  // A contact without a name is shown by its id; the user's own, before
  // the profile is filled, as "Me".
  const auto& hub = topUser[size_t(k)];
  std::string name = hub->displayName().value_or("");
  if (name.empty()) name = hub->zevriId().value_or("");
  if (name.empty() && k == 0) name = L("Me");
  nameVip->setText(name);
  nameVip->setTextColor(kGreen);
}

// Puts the centred hub's group into the grid. A hub without a stored group, or with an empty one,
// leaves the current list in place.
void ImageConTactViewController::showCentredMembers() {
  const int k = carousel->currentItemIndex();
  if (k < 0 || size_t(k) >= listFriendsFromTop.size() || listFriendsFromTop[size_t(k)].empty()) return;
  listfriends = listFriendsFromTop[size_t(k)];
  reloadGrid();
}

void ImageConTactViewController::carouselDidEndScrollingAnimation(Carousel& c) {
  carouselCurrentItemIndexDidChange(c);
  showCentredMembers();
}

// The selection is kept by row and would point at other contacts once the next hub's group fills
// the grid, so it is cleared before the scroll.
void ImageConTactViewController::carouselWillBeginScrollingAnimation(Carousel&) { refreshSelectID(); }

void ImageConTactViewController::carouselDidEndDragging(Carousel&, bool) { showCentredMembers(); }

void ImageConTactViewController::carouselDidSelectItemAtIndex(Carousel&, int) { showCentredMembers(); }

void ImageConTactViewController::buttonTappedAtIndex(int index) {
  // With anything selected, a tap on a hub only clears the selection. Tapping the centred hub
  // twice therefore selects the whole grid and then empties it again.
  if (!selectedIdx.empty() || !passListChecked.empty()) {
    refreshSelectID();
    return;
  }
  if (index == carousel->currentItemIndex()) {
    passListChecked = listfriends;
    // Three contacts give the keys "0", "1" and "2"; the reload below then passes them on to the
    // collection.
    for (size_t i = 0; i < listfriends.size(); ++i) selectedIdx[std::to_string(i)] = "1";
    reloadGrid();
    setTitle(std::to_string(passListChecked.size()) + " " + L("contacts selected"));
  }
  if (!passListChecked.empty()) btnAction->setEnabled(true);
}

void ImageConTactViewController::refreshSelectID() {
  if (!passListChecked.empty() || !selectedIdx.empty()) {
    // Both records are emptied before the reload, because reloadGrid would otherwise select the
    // old rows again.
    selectedIdx.clear();
    passListChecked.clear();
    reloadGrid();
  }
  btnAction->setEnabled(false);
  setTitle(L("Start"));
}

void ImageConTactViewController::refreshList() {
  reloadFullList();
  refreshSelectID();
  // refreshSelectID reloads only if something was selected, so this reload shows the new list in
  // the other case as well.
  reloadGrid();
}

void ImageConTactViewController::ActionSize() {
  // The button's title is the switch: the localized "Small" goes with 90 and leads to 144, and a
  // different title leads back to 90. Titles set elsewhere must use the same localized words.
  if (btnSizeImage->title() == L("Small")) {
    btnSizeImage->setTitle(L("Large"));
    cellSizeImage = 144;
  } else {
    btnSizeImage->setTitle(L("Small"));
    cellSizeImage = 90;
  }
  collectionView->layout().itemSize = CellCollectionCell::cellSize(cellSizeImage);
  reloadGrid();
}

// ---- menus and actions ------------------------------------------------------------------------

void ImageConTactViewController::Action() {
  // An open menu is taken down first, so pressing the button with nothing checked just closes it.
  if (stackMenu) {
    stackMenu->releaseMenu();
    stackMenu.reset();
  }
  if (passListChecked.empty()) return;
  std::vector<std::string> titles, images;
  int tag = 2;
  if (passListChecked.size() == 1) {
    // The order matters: touchEvent acts on the position, with 0 for the meeting, 1 for the chat,
    // 2 for audio and 3 for video. The menu for several contacts has only position 0.
    titles = {"Invite to MCU conference", "Chat", "Audio Call", "Video Call"};
    images = {"action_meeting_scheduler.png", "action_messaging.png", "action_voice_call.png", "action_video_call.png"};
    tag = 1;
  } else {
    titles = {"Invite to MCU conference"};
    images = {"action_meeting_scheduler.png"};
  }
  std::vector<std::string> localized;
  std::vector<ImagePtr> pictures;
  for (const auto& t : titles) localized.push_back(L(t));
  for (const auto& i : images) pictures.push_back(Image::named(i));
  stackMenu = StackMenu::initWithTitles(localized, pictures, Point{view()->bounds().width() - 68, 109}, view(), 40, 4);
  stackMenu->setTag(tag);
  stackMenu->setParentID(this);
  for (const auto& item : stackMenu->items()) item->stackTitleLabel()->setTextColor(kCardMenuTitle);
  stackMenu->show([] {});
}

void ImageConTactViewController::touchEvent(int index) {
  if (index == 0) {
    if (passListChecked.empty()) return;
    // Blocks further touches while the meeting is being made; getResault switches them on again.
    view()->setUserInteractionEnabled(false);
    std::vector<navigation::MeetingInvitee> invitees;
    for (const auto& c : passListChecked) invitees.push_back({cardMainNumber(*c), c->displayName().value_or("")});
    navigation::ScreenNavigation::current().createMeeting(invitees);
  } else if (index == 1) {
    if (passListChecked.size() != 1) return;
    navigation::ScreenNavigation::current().openChat(passListChecked.front()->zevriId().value_or(""), false);
  } else if (index == 2 || index == 3) {
    if (passListChecked.empty()) return;
    const std::string number = cardMainNumber(*passListChecked.front());
    navigation::ScreenNavigation::current().placeCall(number, index == 2 ? navigation::CallMedia::Audio : navigation::CallMedia::AudioVideo);
  }
}

void ImageConTactViewController::callMCU() {
  if (passListChecked.empty()) return;
  // One contact gets a video call through index 3, several get a meeting through index 0.
  if (passListChecked.size() == 1) {
    touchEvent(3);
  } else {
    touchEvent(0);
  }
}

void ImageConTactViewController::getResault(const platform::Notification&) {
  if (isViewLoaded()) view()->setUserInteractionEnabled(true);
}
