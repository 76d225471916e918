/*
 * Builds the headers and rows of contact selection lists. Subviews are made once in the
 * constructors, and those whose place depends on the width are placed again at each layout pass.
 * The two base classes lead `layoutSubviews` into `setupInterface`, where `GroupCell` does its
 * placing. Taps are passed to a delegate together with the group or the item; the cells do not
 * change their own check marks.
 */
#include "iPad/UI/contacts/SelectionCells.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/Image.h"

using namespace platform::ui;

namespace {
// Ticked is the highlighted state of one image view, so setting the highlight is enough and
// `describe` can read it back.
std::shared_ptr<ImageView> checkMark() {
  auto v = make<ImageView>(Rect(0, 0, 24, 24));
  v->setImage(Image::named("checkbox_not_ticked.png"));
  v->setHighlightedImage(Image::named("checkbox_ticked.png"));
  return v;
}
}  // namespace

SelectTableHeader::SelectTableHeader(std::string reuseIdentifier)
    : TableViewHeaderFooterView(std::move(reuseIdentifier)) {}

void SelectTableHeader::layoutSubviews() {
  // The base class lays out first, so that the frames set in `setupInterface` have the last word.
  TableViewHeaderFooterView::layoutSubviews();
  setupInterface();
}

SelectTableCell::SelectTableCell(std::string reuseIdentifier)
    : TableViewCell(Style::Default, std::move(reuseIdentifier)) {}

void SelectTableCell::layoutSubviews() {
  TableViewCell::layoutSubviews();
  setupInterface();
}

// ---- GroupCell ------------------------------------------------------------

GroupCell::GroupCell() : SelectTableHeader(kNibName) {
  setBackgroundColor(Color::rgb255(232, 236, 242));
  expandBtn = make<Button>(Rect(0, 0, 30, 30));
  // The arrow only shows the state. It takes no touches, and it stays hidden until
  // `setSubCellsAmt` is called.
  expandBtn->setUserInteractionEnabled(false);
  expandBtn->setHidden(true);
  addSubview(expandBtn);
  itemText = make<Label>(Rect(34, 0, 400, 30));
  itemText->setFont(Font::boldSystem(15));
  addSubview(itemText);
  totalText = make<Label>(Rect(0, 0, 60, 30));
  totalText->setHidden(true);
  addSubview(totalText);
  checkIMG = checkMark();
  addSubview(checkIMG);
  // A bare button added after the check mark, so it lies on top and gives the 24-point mark a
  // wider area to tap.
  checkctBtn = make<Button>(Rect(0, 0, 44, 30));
  checkctBtn->addTarget(ControlEvent::TouchUpInside, [this](Control&) { checkCK(); }, this);
  addSubview(checkctBtn);
  textLabel()->setHidden(true);
}

std::string GroupCell::describe() const {
  return "group=\"" + groupName + "\" text=\"" + itemText->text() + "\"" + (isExpanded ? " expanded" : " collapsed") +
         (!checkIMG->isHidden() && checkIMG->isHighlighted() ? " checked" : "");
}

void GroupCell::setupInterface() {
  expandBtn->setFrame(Rect(0, 0, 30, 30));
  expandBtn->setBackgroundColor(Color::clear());
  expandBtn->setImage(Image::named("disclosure"));
  expandBtn->setAlpha(1.0);
  // The header runs the table's width; its count and check mark end before
  // the table's section index, as a row's content does.
  auto* table = dynamic_cast<TableView*>(superview());
  // With a 768-wide table and, say, a 15-wide index, w is 753: the mark starts at 713, inside the
  // button's 703 to 747, and the text is 753 - 94 = 659 wide.
  double w = std::max(0.0, bounds().width() - (table ? table->sectionIndexWidth() : 0.0));
  itemText->setFrame(Rect(34, 0, std::max(0.0, w - 34 - 60), 30));
  checkIMG->setFrame(Rect(w - 40, 3, 24, 24));
  checkctBtn->setFrame(Rect(w - 50, 0, 44, 30));
}

void GroupCell::setSubCellsAmt(int32_t n) {
  subCellsAmt_ = n;
  // Any count shows the arrow, zero included.
  expandBtn->setHidden(false);
}

void GroupCell::rotateExpandBtnToExpanded() {
  // 2.5 pi is a full circle and a quarter, so the arrow rests a quarter turn from its collapsed
  // position, which is a full circle and looks unturned.
  View::animate(0.2, [this] { expandBtn->setTransform(AffineTransform::rotation(2.5 * M_PI)); });
}

void GroupCell::rotateExpandBtnToCollapsed() {
  View::animate(0.2, [this] { expandBtn->setTransform(AffineTransform::rotation(2 * M_PI)); });
}

void GroupCell::checkCK() {
  if (groupDelegate) groupDelegate->CheckCTwithGroupName(groupName, group_subContact);
}

// ---- SubCell --------------------------------------------------------------

SubCell::SubCell() : SelectTableCell(kNibName) {
  detail = make<Button>(Rect(6, 5, 40, 40));
  detail->layer().cornerRadius = 6;
  // Without clipping, the picture's corners would show past the rounded ones.
  detail->setClipsToBounds(true);
  detail->addTarget(ControlEvent::TouchUpInside, [this](Control&) { detailTapped(); }, this);
  contentView()->addSubview(detail);
  itemText = make<Label>(Rect(56, 4, 400, 22));
  itemText->setFont(Font::system(17));
  contentView()->addSubview(itemText);
  phoneNumber = make<Label>(Rect(56, 27, 400, 18));
  phoneNumber->setFont(Font::system(13));
  phoneNumber->setTextColor(Color::gray());
  contentView()->addSubview(phoneNumber);
  itemStatus = make<ImageView>(Rect(0, 17, 16, 16));
  contentView()->addSubview(itemStatus);
  btnFavorites = make<Button>(Rect(0, 15, 20, 20));
  btnFavorites->setTitle("\u2605");
  btnFavorites->setTitleColor(Color::rgb255(240, 180, 0));
  btnFavorites->setHidden(true);
  contentView()->addSubview(btnFavorites);
  offCheckBox = checkMark();
  contentView()->addSubview(offCheckBox);
}

// The recogniser comes from outside and may outlive the cell, so it is detached first.
SubCell::~SubCell() { disableLongClick(); }

std::string SubCell::describe() const {
  std::string out = "name=\"" + itemText->text() + "\" number=\"" + phoneNumber->text() + "\"";
  if (!itemStatus->isHidden() && itemStatus->image()) out += " status=" + itemStatus->image()->name();
  if (!offCheckBox->isHidden()) out += offCheckBox->isHighlighted() ? " ticked" : " unticked";
  return out;
}

void SubCell::layoutSubviews() {
  SelectTableCell::layoutSubviews();
  double w = contentView()->bounds().width();
  // A hidden check box gives its room to the other views. With w at 700 and the box shown, `right`
  // is 652: the status starts at 636, the star at 608, and the texts end at 602. Hidden, `right`
  // is 688.
  double right = offCheckBox->isHidden() ? w - 12 : w - 48;
  offCheckBox->setFrame(Rect(w - 40, 13, 24, 24));
  itemStatus->setFrame(Rect(right - 16, 17, 16, 16));
  btnFavorites->setFrame(Rect(right - 44, 15, 20, 20));
  itemText->setFrame(Rect(56, 4, std::max(0.0, right - 56 - 50), 22));
  phoneNumber->setFrame(Rect(56, 27, std::max(0.0, right - 56 - 50), 18));
}

void SubCell::setAvatar(ImagePtr image) {
  // Pictures come in any size (96-pixel stand-in, camera photos); drawn at
  // their own size the button would show only their middle.
  if (image && image->size().width > 0 && image->size().height > 0) {
    Size box = detail->bounds().size, size = image->size();
    // The smaller ratio keeps the whole picture visible: 4000 x 3000 in the 40 x 40 button gives k
    // = 0.01 and 40 x 30. Smaller pictures are enlarged in the same way.
    double k = std::min(box.width / size.width, box.height / size.height);
    if (k != 1) image = image->scaledTo(Size{size.width * k, size.height * k});
  }
  detail->setImage(std::move(image));
}

void SubCell::prepareForReuse() {
  SelectTableCell::prepareForReuse();
  // A recycled row must not report taps to its former delegate. Texts, picture and recogniser stay
  // until they are set again.
  delegate = nullptr;
}

void SubCell::enableLongClick(std::shared_ptr<LongPressGestureRecognizer> recogniser) {
  // The former recogniser goes first, so the cell has at most one of its own; passing null just
  // removes it.
  disableLongClick();
  lpgr_ = std::move(recogniser);
  if (lpgr_) addGestureRecognizer(lpgr_);
}

void SubCell::disableLongClick() {
  // Removed from the view before the pointer is released, while the object is sure to exist.
  if (lpgr_) removeGestureRecognizer(lpgr_.get());
  lpgr_.reset();
}

void SubCell::detailTapped() {
  if (delegate) delegate->OpenDetailContact(item);
}

// ---- GroupCellCUG ---------------------------------------------------------

GroupCellCUG::GroupCellCUG() : TableViewCell(Style::Default, kNibName) {
  title = make<Label>(Rect(15, 0, 600, 40));
  title->setFont(Font::system(17));
  // The title follows the row's width through its mask, so this cell needs no layout code of its
  // own.
  title->setAutoresizingMask(autoresizing::FlexibleWidth);
  contentView()->addSubview(title);
  setAccessoryType(Accessory::DisclosureIndicator);
}

std::string GroupCellCUG::describe() const { return "title=\"" + title->text() + "\""; }
