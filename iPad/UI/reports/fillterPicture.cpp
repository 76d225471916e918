/*
 * Builds a sharing screen and keeps its Facebook pane in step with the session. loadView makes the
 * panes and buttons; viewDidLoad adds the sign-in views and calls one of the two session handlers
 * itself, after which the login view calls them as its delegate. Both kinds of post pass through
 * performPublishAction, which obtains the permission first, and their results end in showAlert.
 * The embedded friend list and its search bar are made once and reused; searchText links them,
 * written by the bar's handlers and read by the list's filter.
 */
#include "iPad/UI/reports/fillterPicture.h"

#include <algorithm>
#include <cctype>

#include "iPad/UI/app/shared/LocalizedText.h"
#include "platform/Bundle.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "platform/social/SocialCompose.h"

using namespace platform::ui;
using namespace platform::social;

namespace {

using ui_text::L;

// Looks the key up with find, so a missing field gives an empty string and the user record is left
// unchanged.
std::string valueOf(const FacebookUser& user, const char* key) {
  auto it = user.find(key);
  return it == user.end() ? std::string() : it->second;
}

// Folds both sides byte by byte, so "ann" is found in "Joanna". The casts to unsigned char matter:
// tolower is undefined for negative values, which the bytes of accented UTF-8 letters can be where
// char is signed.
bool containsIgnoringCase(const std::string& text, const std::string& part) {
  auto it = std::search(text.begin(), text.end(), part.begin(), part.end(),
                        [](char a, char b) { return std::tolower((unsigned char)a) == std::tolower((unsigned char)b); });
  return it != text.end();
}

std::shared_ptr<Button> actionButton(Rect frame, const std::string& title) {
  auto b = make<Button>(frame);
  b->setTitle(title);
  b->setTitleColor(Color::whiteColor());
  b->setTitleColor(Color::white(0.8), ControlState::Disabled);
  b->setBackgroundColor(Color::rgb255(59, 89, 152));
  b->layer().cornerRadius = 6;
  return b;
}

std::shared_ptr<Label> paneNote(const std::string& text) {
  auto note = make<Label>(Rect(20, 360, 984, 66));
  note->setText(text);
  note->setNumberOfLines(3);
  note->setTextAlignment(TextAlignment::Center);
  note->setTextColor(Color::darkGray());
  return note;
}

// Stores the name under the key other screens read. Both session changes come through here: the
// fetched user's name after sign-in, an empty one after sign-out.
void writeUserName(const std::string& name) {
  auto& defaults = platform::UserDefaults::standard();
  defaults.set(fillterPicture::kUserNameKey, name);
  defaults.synchronize();
}

}  // namespace

const char* fillterPicture::promotionalText() {
  return "iTulvex\u00ae brings your calls, chats, meetings and shared whiteboards together on your tablet: "
         "talk and see each other in HD, send messages, pictures and voice notes, meet with your whole team, "
         "draw on the same page and record short video reports wherever you are. It works over Wi-Fi and "
         "mobile data and keeps your conversations in one place. Made by the iTulvex team for people who work "
         "together from anywhere. Try it today and tell your friends!";
}

fillterPicture::fillterPicture() : ViewController("fillterPicture") { setTitle(L("Share")); }

// The delayed reload and both delegate links hold a plain pointer to this controller, so they are
// cut here; the views are shared and could outlive it. The null checks cover a screen destroyed
// before its view was loaded or before anyone signed in, as the search bar is made only with the
// friend list.
fillterPicture::~fillterPicture() {
  reload_.cancel();
  if (loginView_) loginView_->setDelegate(nullptr);
  if (searchBar_) searchBar_->setDelegate(nullptr);
}

void fillterPicture::loadView() {
  auto root = make<View>(Rect(0, 0, 1024, 768));
  root->setBackgroundColor(Color::whiteColor());
  root->setAutoresizingMask(autoresizing::FlexibleWidth | autoresizing::FlexibleHeight);
  segments_ = make<SegmentedControl>(std::vector<std::string>{"Facebook", "Twitter", "Google+"}, Rect(312, 10, 400, 36));
  segments_->setAutoresizingMask(autoresizing::FlexibleLeftMargin | autoresizing::FlexibleRightMargin);
  segments_->setSelectedSegmentIndex(0);
  segments_->addTarget(ControlEvent::ValueChanged, [this](Control&) { segmentedControlIndexChanged(); }, this);
  root->addSubview(segments_);
  Rect pane(0, 56, 1024, 712);
  fbView_ = make<View>(pane);
  twiterView_ = make<TwitterView>(pane);
  googlePlusView_ = make<View>(pane);
  // The list type is spelled out because the panes have different pointer types, from which the
  // compiler could not deduce one. Pane order here must match the segment order that
  // segmentedControlIndexChanged relies on.
  for (auto v : std::initializer_list<ViewPtr>{fbView_, twiterView_, googlePlusView_}) {
    v->setAutoresizingMask(autoresizing::FlexibleWidth | autoresizing::FlexibleHeight);
    root->addSubview(v);
  }
  twiterView_->setHidden(true);
  googlePlusView_->setHidden(true);
  labelFirstName_ = make<Label>(Rect(520, 80, 460, 30));
  labelFirstName_->setFont(Font::boldSystem(20));
  buttonPostStatus_ = actionButton(Rect(520, 130, 300, 44), L("Post Status Update (Logged Off)"));
  buttonPostPhoto_ = actionButton(Rect(520, 184, 300, 44), L("Post Photo"));
  buttonPickFriends_ = actionButton(Rect(520, 238, 300, 44), L("Pick Friends"));
  buttonPickPlace_ = actionButton(Rect(520, 292, 300, 44), L("Pick Place"));
  buttonPostStatus_->addTarget(ControlEvent::TouchUpInside, [this](Control&) { postStatusUpdateClick(); }, this);
  buttonPostPhoto_->addTarget(ControlEvent::TouchUpInside, [this](Control&) { postPhotoClick(); }, this);
  buttonPickFriends_->addTarget(ControlEvent::TouchUpInside, [this](Control&) { pickFriendsClick(); }, this);
  buttonPickPlace_->addTarget(ControlEvent::TouchUpInside, [this](Control&) { pickPlaceClick(); }, this);
  for (auto v : std::initializer_list<ViewPtr>{labelFirstName_, buttonPostStatus_, buttonPostPhoto_,
                                               buttonPickFriends_, buttonPickPlace_})
    fbView_->addSubview(v);
  facebookNote_ = paneNote(FacebookTimeline::kUnavailable);
  // Reachability is read once, while the view loads; the note is not shown or hidden again later.
  facebookNote_->setHidden(FacebookTimeline::shared().isReachable());
  fbView_->addSubview(facebookNote_);
  googlePlusNote_ = paneNote(L("Sharing to Google+ is not available."));
  googlePlusNote_->setFrame(Rect(20, 60, 984, 66));
  googlePlusView_->addSubview(googlePlusNote_);
  setView(root);
}

void fillterPicture::viewDidLoad() {
  ViewController::viewDidLoad();
  profilePic_ = make<FacebookProfilePictureView>(Rect(284, 57, 200, 200));
  profilePic_->setProfileID("");
  fbView_->addSubview(profilePic_);
  loginView_ = make<FacebookLoginView>();
  Rect f = loginView_->frame();
  // Clear of the pane's edge, in line with the action buttons' margin.
  loginView_->setFrame(Rect(f.origin.x + 20, f.origin.y + 10, f.size.width, f.size.height));
  loginView_->setDelegate(this);
  fbView_->addSubview(loginView_);
  loginView_->sizeToFit();
  twiterView_->setViewController(this);
  twiterView_->setUpTableView();
  twiterView_->getTwitterAccounts();
  // Reloads the followers once more, three seconds after the accounts were asked for. The handle
  // is kept so that the destructor can cancel a reload still waiting.
  reload_ = platform::RunLoop::main().postAfter(platform::seconds(3.0), [this] { reloadFolowersData(); });
  // Puts the pane in its starting state without waiting for the login view to report. Only the
  // buttons and friend list follow from this; the greeting and picture are filled when
  // loginViewFetchedUserInfo brings the user.
  if (FacebookSession::activeSession().isOpen())
    loginViewShowingLoggedInUser(*loginView_);
  else
    loginViewShowingLoggedOutUser(*loginView_);
}

// Beside the profile picture when the pane is wide; in portrait the four
// actions sit two by two under it, above the embedded friend list.
void fillterPicture::viewWillLayoutSubviews() {
  double width = fbView_->bounds().size.width;
  facebookNote_->setFrame(Rect(20, 360, width - 40, 66));
  googlePlusNote_->setFrame(Rect(20, 60, width - 40, 66));
  Button* buttons[] = {buttonPostStatus_.get(), buttonPostPhoto_.get(), buttonPickFriends_.get(),
                       buttonPickPlace_.get()};
  // The wide column of buttons ends at 520 + 300 = 820, so 840 is the narrowest pane that leaves
  // it a margin of 20. The four rows start at 130, 184, 238 and 292, and the last ends at 336,
  // above the friend list at 360.
  if (width >= 840) {
    labelFirstName_->setFrame(Rect(520, 80, 460, 30));
    for (int i = 0; i < 4; ++i) buttons[i]->setFrame(Rect(520, 130 + 54 * i, 300, 44));
    return;
  }
  labelFirstName_->setFrame(Rect(500, 80, width - 510, 30));
  // For a pane 768 wide, column is 360: the left buttons span 20 to 380 and the right ones 388 to
  // 748, which leaves a gap of 8 and equal margins of 20. The rows start at 266, just under the
  // picture's end at 257, and the second ends at 354, before the friend list at 360.
  double column = width / 2 - 24;
  for (int i = 0; i < 4; ++i)
    buttons[i]->setFrame(Rect(i % 2 == 0 ? 20 : width / 2 + 4, 266 + 46 * (i / 2), column, 42));
}

void fillterPicture::reloadFolowersData() { twiterView_->reloadData(); }

void fillterPicture::segmentedControlIndexChanged() {
  int i = segments_->selectedSegmentIndex();
  // Ignores an index outside the three panes, such as a negative one for no selection; otherwise
  // all the panes would be hidden.
  if (i < 0 || i > 2) return;
  fbView_->setHidden(i != 0);
  twiterView_->setHidden(i != 1);
  googlePlusView_->setHidden(i != 2);
}

// ------------------------------------------------------------------ sign-in

void fillterPicture::loginViewShowingLoggedInUser(FacebookLoginView&) {
  for (auto* b : {buttonPostStatus_.get(), buttonPostPhoto_.get(), buttonPickFriends_.get(), buttonPickPlace_.get()})
    b->setEnabled(true);
  // The title is set for the state the button is in at this moment, so setEnabled has to come
  // first, here as in the signed-out handler.
  buttonPostStatus_->setTitle(L("Post Status Update (Logged On)"), buttonPostStatus_->state());
  makeFriendPicker();
  friendPickerController->loadData();
  friendPickerController->clearSelection();
  auto* pickerView = friendPickerController->view();
  // Sign-out takes the list off the pane but keeps the picker, so a later sign-in attaches the
  // same view again. The check skips this when the handler runs twice while signed in.
  if (pickerView->superview() != fbView_.get()) {
    pickerView->setFrame(Rect(0, 360, fbView_->bounds().size.width, fbView_->bounds().size.height - 360));
    pickerView->setAutoresizingMask(autoresizing::FlexibleWidth | autoresizing::FlexibleHeight);
    fbView_->addSubview(friendPickerController->viewPtr());
  }
  addSearchBarToFriendPickerView();
}

void fillterPicture::loginViewFetchedUserInfo(FacebookLoginView&, const FacebookUser& user) {
  std::string first = valueOf(user, "first_name"), last = valueOf(user, "last_name");
  labelFirstName_->setText("Hello " + first + " " + last + "!");
  writeUserName(first + " " + last);
  profilePic_->setProfileID(valueOf(user, "id"));
  loggedInUser = user;
}

void fillterPicture::loginViewShowingLoggedOutUser(FacebookLoginView&) {
  buttonPostStatus_->setEnabled(SocialComposeViewController::isAvailableForServiceType(ServiceType::Facebook));
  buttonPostPhoto_->setEnabled(false);
  buttonPickFriends_->setEnabled(false);
  buttonPickPlace_->setEnabled(false);
  buttonPostStatus_->setTitle(L("Post Status Update (Logged Off)"), buttonPostStatus_->state());
  writeUserName("");
  profilePic_->setProfileID("");
  labelFirstName_->setText("");
  loggedInUser.reset();
  // Asking for view() could load it just to remove it, hence the test for a loaded view.
  if (friendPickerController && friendPickerController->isViewLoaded())
    friendPickerController->view()->removeFromSuperview();
}

void fillterPicture::loginViewHandleError(FacebookLoginView&, const FacebookError& error) {
  platform::log::linef("FBLoginView encountered an error=%s", error.message.c_str());
}

// ---------------------------------------------------------------- friends

bool fillterPicture::includeFriend(const FacebookUser& user) const {
  std::string name = valueOf(user, "name");
  // A friend without a name passes every search, and an empty search passes everyone.
  return searchText.empty() || name.empty() || containsIgnoringCase(name, searchText);
}

void fillterPicture::makeFriendPicker() {
  if (friendPickerController) return;
  friendPickerController = std::make_shared<FacebookFriendPickerViewController>();
  friendPickerController->setTitle(L("Select Friends"));
  // The filter reads searchText each time it runs, so the search handlers only change that string
  // and call updateView; the filter itself is never replaced.
  friendPickerController->setFilter([this](const FacebookUser& u) { return includeFriend(u); });
  Rect f = friendPickerController->view()->frame();
  friendPickerController->view()->setFrame(Rect(f.origin.x, f.origin.y - 20, f.size.width, f.size.height));
}

void fillterPicture::addSearchBarToFriendPickerView() {
  // The early return keeps the table from being pushed down a second time. A table at y 0 and 352
  // high moves to y 44 and shrinks to 308, so its lower edge stays where it was.
  if (searchBar_) return;
  searchBar_ = make<SearchBar>(Rect(0, 0, view()->bounds().size.width, 44));
  searchBar_->setAutoresizingMask(autoresizing::FlexibleWidth);
  searchBar_->setShowsCancelButton(true);
  searchBar_->setDelegate(this);
  friendPickerController->canvasView()->addSubview(searchBar_);
  if (auto* table = friendPickerController->tableView()) {
    Rect f = table->frame();
    table->setFrame(Rect(f.origin.x, f.origin.y + 44, f.size.width, f.size.height - 44));
  }
}

void fillterPicture::searchBarSearchButtonClicked(SearchBar& bar) {
  bar.resignFirstResponder();
  // The filter changes only when the search button is pressed, not with each typed letter.
  searchText = bar.text();
  if (friendPickerController) friendPickerController->updateView();
}

void fillterPicture::searchBarCancelButtonClicked(SearchBar& bar) {
  // The search is over: its text goes from the bar too, and the picker lists
  // everyone again rather than the last matches under an emptied filter.
  searchText.clear();
  bar.setText("");
  bar.resignFirstResponder();
  if (friendPickerController) friendPickerController->updateView();
}

void fillterPicture::selectFriendsButtonAction() {
  makeFriendPicker();
  friendPickerController->loadData();
  friendPickerController->clearSelection();
  // Uses the same picker as the embedded list, so the search filter applies here too. Done and
  // cancel both reach this handler, which must dismiss the picker in either case.
  friendPickerController->setHandler([this](FacebookFriendPickerViewController& picker, bool done) {
    if (done) {
      for (const auto& f : picker.selection()) platform::log::linef("Friend selected: %s", valueOf(f, "name").c_str());
    } else {
      platform::log::linef("Friend selection cancelled.");
    }
    dismissViewController(true);
  });
  presentViewController(friendPickerController, true, [this] { addSearchBarToFriendPickerView(); });
}

void fillterPicture::pickFriendsClick() {
  // A new picker for each click, separate from the embedded list: it starts with no selection and
  // has no search filter.
  pickFriends_ = std::make_shared<FacebookFriendPickerViewController>();
  pickFriends_->setTitle(L("Pick Friends"));
  pickFriends_->loadData();
  pickFriends_->setHandler([this](FacebookFriendPickerViewController& picker, bool done) {
    if (done) {
      std::string names;
      // The parentheses are needed: without them the + would bind to the ", " branch alone and the
      // first name would be lost. Picking Ann and Bob gives "Ann, Bob".
      for (const auto& f : picker.selection()) names += (names.empty() ? "" : ", ") + valueOf(f, "name");
      alert_ = std::make_shared<AlertView>(L("You Picked:"), names.empty() ? "<No Friends Selected>" : names, nullptr,
                                           L("OK"));
      alert_->show();
    }
    dismissViewController(true);
  });
  presentViewController(pickFriends_, true);
}

void fillterPicture::pickPlaceClick() {
  placePicker_ = std::make_shared<FacebookPlacePickerViewController>();
  placePicker_->setTitle(L("Pick a Seattle Place"));
  placePicker_->setLocationCoordinate(10.766937920207203, 106.68782087077011);
  placePicker_->loadData();
  placePicker_->setHandler([this](FacebookPlacePickerViewController& picker, bool done) {
    if (done) {
      // Done can arrive with no place chosen, so selection() is tested before its name is read.
      alert_ = std::make_shared<AlertView>(L("You Picked:"),
                                           picker.selection() ? picker.selection()->name : "<No Place Selected>",
                                           nullptr, L("OK"));
      alert_->show();
    }
    dismissViewController(true);
  });
  presentViewController(placePicker_, true);
}

// ---------------------------------------------------------------- posting

void fillterPicture::performPublishAction(std::function<void()> action) {
  auto& session = FacebookSession::activeSession();
  if (session.hasPermission("publish_actions")) {
    action();
    return;
  }
  session.requestNewPublishPermissions(
      {"publish_actions"}, DefaultAudience::Friends,
      [this, action](FacebookSession&, std::optional<FacebookError> error) {
        if (!error) {
          action();
        } else if (error->category != FacebookError::Category::UserCancelled) {
          alert_ = std::make_shared<AlertView>(L("Permission denied"), L("Unable to get permission to post"), nullptr,
                                               L("OK"));
          alert_->show();
        }
      });
}

void fillterPicture::postStatusUpdateClick() {
  performPublishAction([this] {
    auto connection = FacebookRequestConnection::create();
    connection->setErrorBehavior(FacebookRequestConnection::ErrorBehavior::ReconnectSession);
    connection->addRequest(FacebookRequest::statusUpdate(promotionalText()),
                           [this](FacebookRequestConnection&, const platform::Value& result,
                                  std::optional<FacebookError> error) {
                             // Runs when the request finishes, whether it succeeded or failed, so
                             // the button disabled below becomes usable again either way.
                             showAlert(promotionalText(), result, error);
                             buttonPostStatus_->setEnabled(true);
                           });
    connection->start();
    buttonPostStatus_->setEnabled(false);
  });
}

void fillterPicture::postPhotoClick() {
  auto picker = std::make_shared<platform::video::ImagePickerController>();
  picker->sourceType = platform::video::ImagePickerController::SourceType::SavedPhotosAlbum;
  picker->allowsEditing = true;
  picker->setDelegate(this);
  // The pop-over covers the left half of the screen: 512 wide on a view of 1024. The choice comes
  // back through the two picker delegate methods, which both dismiss it.
  double half = view()->bounds().size.width / 2;
  popoverController = std::make_shared<PopoverController>(picker);
  popoverController->setPopoverContentSize({half, 800});
  popoverController->presentFromRect(Rect(0, 0, half, 800), view(), PopoverArrow::Any, true);
}

void fillterPicture::imagePickerControllerDidFinishPickingMedia(platform::video::ImagePickerController&,
                                                                const platform::video::PickedMedia& media) {
  if (popoverController) popoverController->dismiss(true);
  // The image is copied out of media and captured by value, because the permission request may
  // finish after this call has returned and the reference is no longer valid.
  auto image = media.originalImage;
  performPublishAction([this, image] {
    auto connection = FacebookRequestConnection::create();
    connection->setErrorBehavior(FacebookRequestConnection::ErrorBehavior::ReconnectSession);
    connection->addRequest(FacebookRequest::photoUpload(image ? image->pngData() : std::vector<uint8_t>{}),
                           [this](FacebookRequestConnection&, const platform::Value& result,
                                  std::optional<FacebookError> error) {
                             showAlert("Photo Post", result, error);
                             // The session may have closed during the upload, and a signed-out
                             // pane keeps this button disabled.
                             buttonPostPhoto_->setEnabled(FacebookSession::activeSession().isOpen());
                           });
    connection->start();
    buttonPostPhoto_->setEnabled(false);
  });
}

void fillterPicture::imagePickerControllerDidCancel(platform::video::ImagePickerController&) {
  if (popoverController) popoverController->dismiss(true);
}

void fillterPicture::showAlert(const std::string& message, const platform::Value& result,
                               const std::optional<FacebookError>& error) {
  std::string title, text;
  if (!error) {
    title = L("Success");
    text = "Successfully posted '" + message + "'.";
    // "id" wins when both keys are present, and "postId" is read only in its absence. With
    // neither, the success text has no ID line.
    std::string id = result.contains("id") ? result["id"].asString() : result["postId"].asString();
    if (result.contains("id") || result.contains("postId")) text += "\nPost ID: " + id;
  } else if (error->shouldNotifyUser() && FacebookSession::activeSession().isOpen()) {
    return;  // the kit has told the user already
  } else {
    title = L("Error");
    text = L("Operation failed due to a connection problem, retry later.");
  }
  alert_ = std::make_shared<AlertView>(title, text, nullptr, L("OK"));
  alert_->show();
}
