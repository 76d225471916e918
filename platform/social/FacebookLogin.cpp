/*
 * Runs the sign-in button and the two picker screens on top of the shared session and timeline. A
 * tap on the button either closes the active session or opens a sheet whose input goes to the
 * timeline's sign-in. The answer then opens the session or becomes an error, and the delegate
 * hears of it after the state has changed. Each picker copies matching entries from a process-wide
 * list into its own rows in loadData, and its table reads only those rows. A picker therefore
 * needs loadData after its list, filter or search centre changes. Done and Cancel both end in the
 * picker's handler, which is told which of the two it was.
 */
#include "platform/social/FacebookLogin.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/ui/Graphics.h"

namespace platform::social {

namespace {
// One list for the whole process, built on first use and shared by every friend picker. Pickers
// copy from it in loadData, so replacing it never disturbs rows already on screen.
std::vector<FacebookUser>& friendList() {
  static std::vector<FacebookUser> friends;
  return friends;
}

std::vector<FacebookPlace>& placeList() {
  static std::vector<FacebookPlace> places;
  return places;
}

// A line over an empty list saying why it is empty (hidden while it has rows).
std::shared_ptr<ui::Label> makeNote(const ui::Rect& frame) {
  auto note = std::make_shared<ui::Label>(frame);
  note->setTextAlignment(ui::TextAlignment::Center);
  note->setNumberOfLines(3);
  note->setTextColor(ui::Color::darkGray());
  note->setAutoresizingMask(ui::autoresizing::FlexibleWidth);
  note->setHidden(true);
  return note;
}

// The note is null when loadData runs before loadView has built the views, and the call then does
// nothing.
void showNote(ui::Label* note, bool empty, const std::string& why) {
  if (!note) return;
  note->setText(empty ? why : std::string());
  note->setHidden(!empty);
}

// Great-circle distance in metres.
double metresBetween(double lat1, double lon1, double lat2, double lon2) {
  constexpr double kEarth = 6371000, kRad = 3.14159265358979323846 / 180;
  double dLat = (lat2 - lat1) * kRad, dLon = (lon2 - lon1) * kRad;
  // Haversine formula. With equal longitudes, 0.01 degrees of latitude comes to about 1112 m and
  // 0.005 degrees to about 556 m.
  double h = std::sin(dLat / 2) * std::sin(dLat / 2) +
             std::cos(lat1 * kRad) * std::cos(lat2 * kRad) * std::sin(dLon / 2) * std::sin(dLon / 2);
  // Rounding can push the root slightly above 1 for points on opposite sides of the globe. Without
  // the clamp asin would return NaN.
  return 2 * kEarth * std::asin(std::min(1.0, std::sqrt(h)));
}
}  // namespace

FacebookLoginView::FacebookLoginView() : View(ui::Rect(0, 0, 218, 46)) {
  button_ = std::make_shared<ui::Button>(ui::Rect(0, 0, 218, 46));
  button_->setBackgroundColor(ui::Color::rgb255(59, 89, 152));
  button_->setTitleColor(ui::Color::whiteColor());
  button_->layer().cornerRadius = 4;
  button_->setAutoresizingMask(ui::autoresizing::FlexibleWidth | ui::autoresizing::FlexibleHeight);
  button_->addTarget(
      ui::ControlEvent::TouchUpInside,
      [this](ui::Control&) {
        // The session is read at the moment of the tap, so the action follows its real state and
        // not the button's title.
        if (FacebookSession::activeSession().isOpen())
          userLogOut();
        else
          showSignInSheet();
      },
      this);
  addSubview(button_);
  refresh();
}

FacebookLoginView::~FacebookLoginView() {
  for (auto* alert : {sheet_.get(), failure_.get()})
    if (alert) {
      // The delegate is cleared before the dismissal, so that closing the sheet cannot call back
      // into a view that is being destroyed.
      alert->setDelegate(nullptr);
      if (alert->isVisible()) alert->dismissWithClickedButtonIndex(alert->cancelButtonIndex(), false);
    }
}

void FacebookLoginView::showSignInSheet() {
  // A second tap while the sheet is up must not replace it, since that would lose what the user
  // has typed.
  if (sheet_ && sheet_->isVisible()) return;
  if (!FacebookTimeline::shared().isReachable()) {
    // No address or password could go anywhere: say so instead of asking.
    showFailure(FacebookTimeline::unavailableError());
    return;
  }
  // The delegate base is private, so the conversion has to happen here inside the class. Passing
  // `this` straight to make_shared would attempt it in library code, where it does not compile.
  ui::AlertViewDelegate* self = this;
  sheet_ = std::make_shared<ui::AlertView>("Log in to Facebook",
                                           "Enter the e-mail address and password of your Facebook account.", self,
                                           "Cancel", std::vector<std::string>{"Log In"});
  sheet_->setAlertViewStyle(ui::AlertView::Style::LoginAndPasswordInput);
  if (auto* email = sheet_->textFieldAtIndex(0)) {
    email->setPlaceholder("E-mail");
    email->keyboardType = ui::KeyboardType::EmailAddress;
  }
  if (auto* secret = sheet_->textFieldAtIndex(1)) secret->setPlaceholder("Password");
  sheet_->show();
}

// Acts only on the current sheet. Cancel reaches the delegate as an error with an empty
// userMessage and opens no failure alert, while a refused sign-in goes through showFailure, which
// does both.
void FacebookLoginView::alertViewClickedButtonAtIndex(ui::AlertView& alert, int index) {
  if (&alert != sheet_.get()) return;
  if (index == alert.cancelButtonIndex()) {
    userLogInFails(FacebookError{FacebookError::Category::UserCancelled, 2, "user cancelled", {}});
    return;
  }
  auto text = [&alert](int i) {
    auto* f = alert.textFieldAtIndex(i);
    return f ? f->text() : std::string();
  };
  // Filled in by signIn and read only when no user comes back.
  FacebookError error;
  auto user = FacebookTimeline::shared().signIn(text(0), text(1), &error);
  if (user) {
    userLogIn(*user);
    return;
  }
  showFailure(error);
}

// The kit tells the user what went wrong itself, then its delegate.
void FacebookLoginView::showFailure(const FacebookError& error) {
  // This alert has no delegate, so pressing OK triggers nothing here. The caller's error should
  // carry a userMessage, because that is the alert's whole text.
  failure_ = std::make_shared<ui::AlertView>("Log in failed", error.userMessage, nullptr, "OK");
  failure_->show();
  userLogInFails(error);
}

void FacebookLoginView::refresh() {
  button_->setTitle(FacebookSession::activeSession().isOpen() ? "Log out" : "Log in with Facebook");
}

// Opens the session before telling the delegate, so both callbacks already see it open. A missing
// name counts as empty, and the two are joined with a space: "Ann" and "Lee" give "Ann Lee". The
// session gets its default permission list.
void FacebookLoginView::userLogIn(const FacebookUser& user) {
  auto it = user.find("first_name");
  std::string first = it == user.end() ? "" : it->second;
  it = user.find("last_name");
  std::string last = it == user.end() ? "" : it->second;
  FacebookSession::activeSession().openWithUser(first + " " + last);
  refresh();
  if (delegate_) delegate_->loginViewShowingLoggedInUser(*this);
  // The delegate is tested again because the callback above may have cleared it.
  if (delegate_) delegate_->loginViewFetchedUserInfo(*this, user);
}

void FacebookLoginView::userLogInFails(const FacebookError& error) {
  if (delegate_) delegate_->loginViewHandleError(*this, error);
}

// The session is closed and the title updated first, so the delegate finds the signed-out state in
// place.
void FacebookLoginView::userLogOut() {
  FacebookSession::activeSession().close();
  refresh();
  if (delegate_) delegate_->loginViewShowingLoggedOutUser(*this);
}

// Pickers already showing friends keep their old rows until their next loadData.
void FacebookFriendPickerViewController::setFriends(std::vector<FacebookUser> friends) {
  friendList() = std::move(friends);
}

FacebookFriendPickerViewController::FacebookFriendPickerViewController()
    : ui::ViewController("FacebookFriendPickerViewController") {}

void FacebookFriendPickerViewController::loadView() {
  auto root = ui::make<ui::View>(ui::Rect(0, 0, 768, 1024));
  root->setBackgroundColor(ui::Color::whiteColor());
  root->setAutoresizingMask(ui::autoresizing::FlexibleWidth | ui::autoresizing::FlexibleHeight);
  canvas_ = ui::make<ui::View>(root->bounds());
  canvas_->setAutoresizingMask(ui::autoresizing::FlexibleWidth | ui::autoresizing::FlexibleHeight);
  table_ = ui::make<ui::TableView>(canvas_->bounds());
  table_->setAutoresizingMask(ui::autoresizing::FlexibleWidth | ui::autoresizing::FlexibleHeight);
  table_->setDataSource(this);
  table_->setDelegate(this);
  canvas_->addSubview(table_);
  note_ = makeNote(ui::Rect(20, 70, canvas_->bounds().size.width - 40, 66));
  canvas_->addSubview(note_);
  root->addSubview(canvas_);
  bar_ = ui::make<ui::NavigationBar>(ui::Rect(0, 0, 768, 44));
  bar_->setAutoresizingMask(ui::autoresizing::FlexibleWidth);
  bar_->setHidden(true);
  // The buttons are members of this controller, so their handlers capture a plain pointer. A
  // shared pointer here would form a cycle and the picker would never be freed.
  cancel_ = ui::BarButtonItem::system(ui::BarButtonItem::SystemItem::Cancel, [this](ui::BarButtonItem&) { userCancel(); });
  done_ = ui::BarButtonItem::system(ui::BarButtonItem::SystemItem::Done, [this](ui::BarButtonItem&) { userDone(); });
  root->addSubview(bar_);
  setView(root);
}

// Presented, the picker is the whole screen: without the bar there would be
// no way to finish or leave it.
void FacebookFriendPickerViewController::viewWillAppear(bool) {
  bool presented = presentingViewController() != nullptr;
  ui::Rect all = view()->bounds();
  bar_->setFrame(ui::Rect(0, 0, all.size.width, 44));
  bar_->setHidden(!presented);
  // In a 768 by 1024 view, a presented picker's canvas starts at 44 and is 980 high; an embedded
  // one gets the full 1024. Both cases are set on each appearance, so one picker can be used
  // either way in turn.
  canvas_->setFrame(presented ? ui::Rect(0, 44, all.size.width, all.size.height - 44) : all);
  if (!presented) return;
  navigationItem().setLeftBarButtonItem(cancel_);
  navigationItem().setRightBarButtonItem(done_);
  bar_->show(&navigationItem(), std::nullopt, {});
}

// Rebuilds the rows but leaves the selection alone, so friends chosen before a search stay chosen
// while the filter hides them.
void FacebookFriendPickerViewController::loadData() {
  shown_.clear();
  for (const auto& f : friendList())
    if (!filter_ || filter_(f)) shown_.push_back(f);
  loaded_ = true;
  const bool reachable = FacebookTimeline::shared().isReachable();
  if (!reachable) shown_.clear();
  // The rows must be final by now, since the table reads them back through numberOfRows and
  // cellForRow.
  if (table_) table_->reloadData();
  // The order of the reasons matters: an unreachable service also leaves no rows, so it is tested
  // before an empty friend list, and the filter is blamed last.
  showNote(note_.get(), shown_.empty(),
           !reachable             ? FacebookTimeline::kUnavailable
           : friendList().empty() ? "Facebook lists no friends for this account."
                                  : "No friend's name matches the search.");
}

namespace {
// Compares by id, so a record reloaded with a changed name still matches its earlier choice. When
// the first record has no id, the whole records must be equal.
bool sameFriend(const FacebookUser& a, const FacebookUser& b) {
  auto id = [](const FacebookUser& u) {
    auto it = u.find("id");
    return it == u.end() ? std::string() : it->second;
  };
  return id(a).empty() ? a == b : id(a) == id(b);
}
}  // namespace

ui::TableViewCellPtr FacebookFriendPickerViewController::cellForRow(ui::TableView& table, ui::IndexPath p) {
  auto cell = table.dequeueReusableCell("friend");
  if (!cell) cell = std::make_shared<ui::TableViewCell>(ui::TableViewCell::Style::Default, "friend");
  const auto& user = shown_.at(size_t(p.row));
  auto name = user.find("name");
  cell->textLabel()->setText(name == user.end() ? std::string() : name->second);
  bool chosen = std::any_of(selection_.begin(), selection_.end(), [&](const auto& s) { return sameFriend(s, user); });
  // Set in both cases, because a reused cell may still carry the checkmark of another row.
  cell->setAccessoryType(chosen ? ui::TableViewCell::Accessory::Checkmark : ui::TableViewCell::Accessory::None);
  return cell;
}

// A tap chooses a friend, a second tap unchooses.
void FacebookFriendPickerViewController::didSelectRow(ui::TableView& table, ui::IndexPath p) {
  table.deselectRow(p, false);
  // The cast turns a negative row into a huge number, so this one test rejects both ends.
  if (size_t(p.row) >= shown_.size()) return;
  const auto& user = shown_[size_t(p.row)];
  auto it = std::find_if(selection_.begin(), selection_.end(), [&](const auto& s) { return sameFriend(s, user); });
  if (it != selection_.end())
    selection_.erase(it);
  else
    selection_.push_back(user);
  table.reloadData();
}

// Unlike a tap, this only adds and does not toggle. An index past the end is ignored.
void FacebookFriendPickerViewController::userSelect(size_t index) {
  if (index < shown_.size()) selection_.push_back(shown_[index]);
}

void FacebookFriendPickerViewController::userDone() {
  // The handler may drop the last outside reference to the picker, and this one keeps it alive
  // until the call returns. The picker must therefore be owned by a shared pointer.
  auto keep = shared_from_this();
  if (handler_) handler_(*this, true);
}

void FacebookFriendPickerViewController::userCancel() {
  auto keep = shared_from_this();
  if (handler_) handler_(*this, false);
}

void FacebookPlacePickerViewController::setPlaces(std::vector<FacebookPlace> places) {
  placeList() = std::move(places);
}

FacebookPlacePickerViewController::FacebookPlacePickerViewController()
    : ui::ViewController("FacebookPlacePickerViewController") {}

void FacebookPlacePickerViewController::loadView() {
  auto root = ui::make<ui::View>(ui::Rect(0, 0, 768, 1024));
  root->setBackgroundColor(ui::Color::whiteColor());
  root->setAutoresizingMask(ui::autoresizing::FlexibleWidth | ui::autoresizing::FlexibleHeight);
  bar_ = ui::make<ui::NavigationBar>(ui::Rect(0, 0, 768, 44));
  bar_->setAutoresizingMask(ui::autoresizing::FlexibleWidth);
  cancel_ = ui::BarButtonItem::system(ui::BarButtonItem::SystemItem::Cancel, [this](ui::BarButtonItem&) { userCancel(); });
  done_ = ui::BarButtonItem::system(ui::BarButtonItem::SystemItem::Done, [this](ui::BarButtonItem&) { userDone(); });
  navigationItem().setLeftBarButtonItem(cancel_);
  navigationItem().setRightBarButtonItem(done_);
  // Filled once here, as this picker shows its bar however it is used. The table takes the rest:
  // 44 + 980 = 1024.
  bar_->show(&navigationItem(), std::nullopt, {});
  table_ = ui::make<ui::TableView>(ui::Rect(0, 44, 768, 980));
  table_->setAutoresizingMask(ui::autoresizing::FlexibleWidth | ui::autoresizing::FlexibleHeight);
  table_->setDataSource(this);
  table_->setDelegate(this);
  root->addSubview(table_);
  note_ = makeNote(ui::Rect(20, 114, 728, 66));
  root->addSubview(note_);
  root->addSubview(bar_);
  setView(root);
}

void FacebookPlacePickerViewController::loadData() {
  std::vector<std::pair<double, FacebookPlace>> found;
  for (const auto& p : placeList()) {
    double d = metresBetween(latitude_, longitude_, p.latitude, p.longitude);
    // The edge of the radius counts as inside. With the default 1000 m, a place 556 m away is kept
    // and one at 1112 m is dropped.
    if (d <= radius_) found.emplace_back(d, p);
  }
  // Compares distances only, as places have no ordering of their own. Places equally far away keep
  // their order in the list.
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  shown_.clear();
  for (auto& f : found) shown_.push_back(std::move(f.second));
  // Each search starts with nothing chosen, so the selection cannot name a place that the new rows
  // lack.
  selection_.reset();
  const bool reachable = FacebookTimeline::shared().isReachable();
  if (!reachable) shown_.clear();
  if (table_) table_->reloadData();
  char none[96];
  // The size limit cuts the text short if a huge radius would overrun the buffer.
  std::snprintf(none, sizeof none, "Facebook knows no place within %.0f m of this point.", radius_);
  showNote(note_.get(), shown_.empty(), reachable ? none : FacebookTimeline::kUnavailable);
}

void FacebookPlacePickerViewController::userSelect(size_t index) {
  if (index >= shown_.size()) return;
  // Id and name must both match, the same test cellForRow uses for the checkmark. Choosing a
  // different place replaces the earlier one, as only one can be held.
  if (selection_ && selection_->id == shown_[index].id && selection_->name == shown_[index].name)
    selection_.reset();
  else
    selection_ = shown_[index];
  if (table_) table_->reloadData();
}

ui::TableViewCellPtr FacebookPlacePickerViewController::cellForRow(ui::TableView& table, ui::IndexPath p) {
  auto cell = table.dequeueReusableCell("place");
  if (!cell) cell = std::make_shared<ui::TableViewCell>(ui::TableViewCell::Style::Subtitle, "place");
  const auto& place = shown_.at(size_t(p.row));
  cell->textLabel()->setText(place.name);
  cell->detailTextLabel()->setText(place.category);
  bool chosen = selection_ && selection_->id == place.id && selection_->name == place.name;
  cell->setAccessoryType(chosen ? ui::TableViewCell::Accessory::Checkmark : ui::TableViewCell::Accessory::None);
  return cell;
}

void FacebookPlacePickerViewController::didSelectRow(ui::TableView& table, ui::IndexPath p) {
  table.deselectRow(p, false);
  // No range check is needed here: userSelect ignores an index past the end, which is also what a
  // negative row becomes after the cast.
  userSelect(size_t(p.row));
}

void FacebookPlacePickerViewController::userDone() {
  // Keeps the picker alive while the handler runs, as in the friend picker. The selection may be
  // empty when Done is pressed.
  auto keep = shared_from_this();
  if (handler_) handler_(*this, true);
}

void FacebookPlacePickerViewController::userCancel() {
  auto keep = shared_from_this();
  if (handler_) handler_(*this, false);
}

// ---- FacebookProfilePictureView -----------------------------------------------------

void FacebookProfilePictureView::draw(ui::GraphicsContext& g, const ui::Rect& b) const {
  // The figure is scaled by the shorter side. In a 100 by 100 box the head is 34 across and spans
  // 20 to 54 from the top; the shoulders are 70 wide and run from 60 to 120, of which the clip
  // keeps the part down to 100.
  const double side = std::min(b.width(), b.height());
  if (side <= 0) return;
  const ui::Color figure = ui::Color::white(1, 0.75);
  // Saved so that the clip set next ends with this figure and does not affect later drawing.
  g.save();
  g.clip(b);
  const double head = side * 0.34;
  g.fillEllipse(ui::Rect(b.midX() - head / 2, b.y() + b.height() * 0.2, head, head), figure);
  // The shoulders: the top of an ellipse, cut by the box's bottom edge.
  const double width = side * 0.7;
  g.fillEllipse(ui::Rect(b.midX() - width / 2, b.y() + b.height() * 0.6, width, side * 0.6), figure);
  g.restore();
}

}  // namespace platform::social
