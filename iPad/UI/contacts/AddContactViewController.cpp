/*
 * Searches the user directory and lets the user add the people it finds. A search runs getUserList
 * on a global queue, then fills visableArray on the main thread; the load-more footer appends
 * later pages starting at indexLoad. Both capture searchGeneration_ when they start and compare it
 * on return, so a late reply cannot mix into a newer search. An "Add" button leads through
 * addFriend, the group picker and, for a new group, a name alert, and ends in addContactFlow;
 * contact and Group carry the choice between those steps.
 */
#include "iPad/UI/contacts/AddContactViewController.h"

#include <chrono>

#include "engine/services/impl/NgnContact.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnStringUtils.h"
#include "engine/services/impl/NgnWebServiceUtils.h"
#include "iPad/UI/contacts/ContactCells.h"
#include "iPad/UI/contacts/ContactDetailsController.h"
#include "iPad/UI/contacts/ContactPresence.h"
#include "messaging/NgnFriendService.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/ui/Image.h"
#include "platform/ui/Navigation.h"
#include "platform/ui/ReadyMade.h"

using namespace platform::ui;
using contacts::L;

namespace {
// A missing or null value reads as an empty string, so callers can test for empty instead of
// handling a converted null.
std::string field(const platform::Value& record, const char* key) {
  const platform::Value& v = record[key];
  return v.isNull() ? std::string() : NgnStringUtils::objectToNSString(v);
}
// A reply without a "contacts" list gives an empty vector, which looks the same as a search
// without matches. Callers therefore test reply.isDictionary() separately to tell a failure from
// an empty result.
std::vector<platform::Value> recordsOf(const platform::Value& reply) {
  const platform::Array* list = reply["contacts"].array();
  return list ? *list : std::vector<platform::Value>{};
}
NgnFriendService* friends() { return NgnEngine::getInstance()->getFriendService(); }
}  // namespace

AddContactViewController::AddContactViewController() { setTitle(L("Add Tulvex Friend")); }

AddContactViewController::~AddContactViewController() {
  *alive_ = false;
  // The observer added by filterContactbyText captures a raw this, so it has to be gone before the
  // object is.
  platform::NotificationCenter::defaultCenter().removeObserver(this);
}

void AddContactViewController::viewDidLoad() {
  View* root = view();
  root->setBackgroundColor(Color::whiteColor());
  myTableView = make<TableView>(root->bounds());
  myTableView->setAutoresizingMask(autoresizing::FlexibleWidth | autoresizing::FlexibleHeight);
  myTableView->setDataSource(this);
  myTableView->setDelegate(this);
  // Clear until the first reloadData, which turns the separators grey, so no lines are drawn
  // across an empty table before a search.
  myTableView->separatorColor = Color::clear();
  myTableView->registerCell(ContactFilterCell::kReuseIdentifier, [] { return std::make_shared<ContactFilterCell>(); });
  mySearch = make<SearchBar>(Rect(0, 0, root->bounds().width(), 44));
  mySearch->setPlaceholder(L("Tulvex Id/Name..."));
  mySearch->setDelegate(this);
  myTableView->setTableHeaderView(mySearch);
  // The top is 84: the 44 points of the search bar plus a gap of 40. As a subview of the table,
  // the note scrolls along with the search bar.
  emptyNote = make<Label>(Rect(20, 44 + 40, root->bounds().width() - 40, 60));
  emptyNote->setAutoresizingMask(autoresizing::FlexibleWidth);
  emptyNote->setTextAlignment(TextAlignment::Center);
  emptyNote->setNumberOfLines(2);
  emptyNote->setFont(Font::boldSystem(20));
  emptyNote->setTextColor(Color::darkGray());
  emptyNote->setAccessibilityLabel("directory-empty-note");
  emptyNote->setHidden(true);
  myTableView->addSubview(emptyNote);
  root->addSubview(myTableView);
}

void AddContactViewController::showSearchOutcome(bool reached) {
  // The label exists only after viewDidLoad. Its text is set on each call, but it shows only while
  // visableArray is empty.
  if (!emptyNote) return;
  emptyNote->setText(reached ? L("No results") : L("The directory could not be reached. Please try again."));
  emptyNote->setHidden(!visableArray.empty());
}

void AddContactViewController::viewWillAppear(bool) {
  // Rebuilding the rows makes cellForRow test friendship again, so someone added from the card
  // loses the "Add" button on return. With an empty list this is skipped, which keeps the footer
  // from being created before a first search.
  if (!visableArray.empty()) reloadData();
}

void AddContactViewController::searchBarTextDidBeginEditing(SearchBar& bar) { bar.setShowsCancelButton(true); }

void AddContactViewController::searchBarCancelButtonClicked(SearchBar& bar) { bar.resignFirstResponder(); }

void AddContactViewController::searchBarSearchButtonClicked(SearchBar& bar) {
  bar.resignFirstResponder();
  filterContactbyText(bar.text());
}

void AddContactViewController::filterContactbyText(const std::string& text) {
  uint64_t generation = ++searchGeneration_;
  // A tap on the overlay gives the screen back; the search still ends and
  // shows what it found, unless another one started meanwhile.
  auto& center = platform::NotificationCenter::defaultCenter();
  // Removed before it is added, so a search started while an earlier one still has its observer
  // does not leave two handlers for one tap.
  center.removeObserver(this, ProgressOverlay::kDidReceiveTouchEventNotification);
  center.addObserver(this, ProgressOverlay::kDidReceiveTouchEventNotification,
                     [this](const platform::Notification&) { hudTapped(); });
  ProgressOverlay::showMasked(L("Searching \n\n Click To Cancel"));
  view()->setUserInteractionEnabled(false);
  // The strong reference keeps the controller alive until the reply has been handled, even if the
  // screen is left meanwhile.
  auto self = std::static_pointer_cast<AddContactViewController>(shared_from_this());
  platform::dispatch::globalAsync([self, text, generation] {
    auto reply = NgnWebServiceUtils::getUserList(text, 0, kPageSize);
    auto records = recordsOf(reply);
    // No usable answer (no server, an error status, a broken body): the
    // user is told so rather than shown an empty list as if nobody matched.
    bool reached = reply.isDictionary();
    platform::dispatch::mainAsync([self, records, generation, reached] {
      // The counter is raised and compared on the main thread. An outdated reply returns before
      // touching the overlay or the touch setting, because those belong to the newer search by
      // then.
      if (generation != self->searchGeneration_) return;
      self->view()->setUserInteractionEnabled(true);
      self->hideSearchOverlay();
      self->visableArray = records;
      // The offset of the next page: this search read from 0 to 19, so the footer's first load
      // starts at 20.
      self->indexLoad = kPageSize;
      self->reloadData();
      self->showSearchOutcome(reached);
    });
  });
}

void AddContactViewController::hideSearchOverlay() {
  platform::NotificationCenter::defaultCenter().removeObserver(this, ProgressOverlay::kDidReceiveTouchEventNotification);
  ProgressOverlay::dismiss();
}

void AddContactViewController::hudTapped() {
  platform::log::line("They tapped the HUD");
  hideSearchOverlay();
  view()->setUserInteractionEnabled(true);
}

void AddContactViewController::reloadData() {
  myTableView->reloadData();
  // The content height is read on the next line, so the new rows have to be laid out first. A full
  // page of 20 rows at 60 points moves the footer down by 1200.
  myTableView->layoutIfNeeded();
  Rect where(0, myTableView->contentSize().height, view()->bounds().width(), myTableView->bounds().height());
  if (!footer) {
    footer = make<LoadMoreFooter>(where);
    footer->setDelegate(this);
    myTableView->addSubview(footer);
  }
  footer->setFrame(where);
  // A search that found nobody has nothing more to load: no hint to pull.
  footer->setHidden(visableArray.empty());
  myTableView->separatorColor = Color::lightGray();
}

void AddContactViewController::scrollViewDidScroll(ScrollView& s) {
  // A hidden footer is told nothing about scrolling, so an empty list cannot trigger a next page.
  if (footer && !footer->isHidden()) footer->loadMoreScrollViewDidScroll(s);
}

void AddContactViewController::scrollViewDidEndDragging(ScrollView& s, bool) {
  if (footer && !footer->isHidden()) footer->loadMoreScrollViewDidEndDragging(s);
}

void AddContactViewController::loadMoreFooterDidTriggerLoad(LoadMoreFooter&) {
  // Set before the pause, since loadMoreFooterIsLoading reports this flag: the footer counts as
  // loading for the 3 seconds as well as for the request.
  isLoadMoreing = true;
  uint64_t generation = searchGeneration_;
  std::weak_ptr<bool> alive = alive_;
  auto self = std::static_pointer_cast<AddContactViewController>(shared_from_this());
  // The pause before a next page, as the service expects.
  platform::dispatch::mainAfter(std::chrono::milliseconds(int(kNextPageDelaySeconds * 1000)), [self, generation] {
    std::string text = self->mySearch->text();
    int from = self->indexLoad;
    platform::dispatch::globalAsync([self, text, from, generation] {
      auto reply = NgnWebServiceUtils::getUserList(text, from, kPageSize);
      auto records = recordsOf(reply);
      bool reached = reply.isDictionary();
      platform::dispatch::mainAsync([self, records, generation, reached] {
        // Cleared before the generation is looked at. A page dropped as outdated must still end
        // the loading state, or the footer would go on reporting a load.
        self->isLoadMoreing = false;
        if (generation == self->searchGeneration_ && !reached) {
          // Nothing came back: the same page is asked for at the next pull
          // (moving on would skip its people for good).
          Toast::show(L("The directory could not be reached. Please try again."));
        } else if (generation == self->searchGeneration_) {
          self->visableArray.insert(self->visableArray.end(), records.begin(), records.end());
          // Advances by the page size and not by the number of records received: after pages at 0
          // and 20 the next offset is 40, even if the second page brought 7 people.
          self->indexLoad += kPageSize;
        }
        // Reload first, so the footer already sits below the new rows when it is told that loading
        // has ended.
        self->reloadData();
        self->footer->loadMoreScrollViewDataSourceDidFinishedLoading(*self->myTableView);
      });
    });
  });
}

TableViewCellPtr AddContactViewController::cellForRow(TableView& t, IndexPath p) {
  auto cell = std::dynamic_pointer_cast<ContactFilterCell>(t.dequeueReusableCell(ContactFilterCell::kReuseIdentifier));
  if (!cell) cell = std::make_shared<ContactFilterCell>();
  if (p.row >= int(visableArray.size())) return cell;
  const auto& record = visableArray[size_t(p.row)];
  const platform::Dictionary* dict = record.dictionary();
  if (!dict || dict->empty()) return cell;
  cell->userName->setText(field(record, "name"));
  cell->userId->setText(field(record, "user_id"));
  // Set before any download, so a reused cell does not show the previous person's picture while
  // the new one is on its way.
  cell->avatarImage->setImage(Image::named("noavatar_icon_48.png"));
  std::string url = field(record, "avatar");
  if (!url.empty()) {
    std::weak_ptr<ContactFilterCell> weak = cell;
    std::string id = field(record, "user_id");
    platform::dispatch::globalAsync([weak, url, id] {
      auto bytes = NgnWebServiceUtils::downloadAvatar(url);
      platform::dispatch::mainAsync([weak, bytes, id] {
        auto c = weak.lock();
        // The cell may have been released or reused for another row during the download. Comparing
        // the id it shows now keeps a late picture off the wrong person.
        if (!c || c->userId->text() != id) return;
        ImagePtr picture = bytes ? Image::fromData(std::vector<uint8_t>(bytes->begin(), bytes->end())) : nullptr;
        c->avatarImage->setImage(picture ? picture : Image::named("noavatar_icon_48.png"));
      });
    });
  }
  auto* f = friends();
  // "Add" for anyone not yet among the user's personal contacts (nor the
  // user): colleagues of the company directory too, or nobody could be
  // added, everyone being there.
  std::string recordId = field(record, "user_id");
  auto* engine = NgnEngine::getInstance();
  // The record's id is converted before it is compared with the user's own. An empty id is ruled
  // out first, because a missing own id also reads as "" and would match it.
  bool own = !recordId.empty() && engine && engine->zevriID().value_or("") == NgnContact::covertToZEVRIId(recordId);
  if (f && !own && !f->isMyFriendPersonalByZevriid(recordId)) {
    auto add = make<Button>(Rect(237, 6, 70, 40));
    add->setTitle(L("Add"));
    add->setTitleColor(Color::black());
    add->setBackgroundImage(Image::named("join_bg.PNG"));
    add->setTag(p.row);
    int row = p.row;
    // The row is fixed when the cell is built, and addFriend looks it up again in visableArray at
    // the time of the tap.
    add->addTarget(ControlEvent::TouchUpInside, [this, row](Control&) { addFriend(row); }, this);
    cell->setAccessoryView(add);
  } else {
    // A reused cell may still carry the button of a person who could be added.
    cell->setAccessoryView(nullptr);
  }
  return cell;
}

std::shared_ptr<NgnContact> AddContactViewController::contactOfRecord(const platform::Value& record) const {
  return NgnContact::initWithZEVRIUser(field(record, "user_id"), std::string(), field(record, "name"),
                                       field(record, "email"), field(record, "avatar"));
}

void AddContactViewController::didSelectRow(TableView& t, IndexPath p) {
  t.deselectRow(p, true);
  mySearch->resignFirstResponder();
  if (p.row >= int(visableArray.size())) return;
  const auto& record = visableArray[size_t(p.row)];
  std::string id = field(record, "user_id");
  auto* engine = NgnEngine::getInstance();
  auto* f = friends();
  std::shared_ptr<NgnContact> shown;
  // Only a friend or the user is looked up in the engine; for anyone else, or when the lookup
  // finds nothing, the card shows a contact built from the directory record.
  if ((f && f->isMyFriendByUri(id)) || id == engine->zevriID().value_or(""))
    shown = engine->getContactByPhoneNumber(id);
  if (!shown) shown = contactOfRecord(record);
  auto details = std::make_shared<ContactDetailsController>("ContactDetails");
  details->setContact(shown);
  if (auto* nav = navigationController()) nav->pushViewController(details, true);
}

void AddContactViewController::addFriend(int row) {
  // The row comes from a button made earlier, and the list may have become shorter since.
  if (row < 0 || row >= int(visableArray.size())) return;
  const auto& record = visableArray[size_t(row)];
  // Kept in a member because the picker and the name alert finish later, and both read the id to
  // add from here.
  contact = NgnEngine::getInstance()->getContactByPhoneNumber(field(record, "user_id"));
  if (!contact) contact = contactOfRecord(record);
  dataArray = contacts::groupChoices(true);
  Group = contacts::preselectedGroup(contact->zevriId().value_or(""));
  groupPicker_ = std::make_shared<contacts::GroupPicker>(dataArray, Group, [this](const std::string& chosen) {
    Group = chosen;
    categoryDoneButtonPressed();
  });
  // The table may have no cell for the row, or the cell no button; the picker is then anchored to
  // the whole view.
  TableViewCell* cell = myTableView->cellForRow({0, row});
  View* anchor = cell && cell->accessoryView() ? cell->accessoryView().get() : view();
  groupPicker_->presentFromRect(anchor->bounds(), anchor);
}

void AddContactViewController::categoryDoneButtonPressed() {
  if (groupPicker_) {
    // Read from the picker itself, so the result is the same whether this runs from the picker's
    // callback or is called directly.
    Group = groupPicker_->chosen();
    groupPicker_->dismiss();
  }
  // "New Group" is a choice and not a group to add to. The flow stops here, and
  // alertViewClickedButtonAtIndex resumes it with the typed name.
  if (Group == L("New Group")) {
    alert_ = std::make_shared<AlertView>(L("Enter a group name"), "", this, L("Cancel"),
                                         std::vector<std::string>{L("Submit")});
    alert_->setAlertViewStyle(AlertView::Style::PlainTextInput);
    alert_->setTag(kNewGroupAlertTag);
    alert_->show();
    return;
  }
  contacts::addContactFlow(contact ? contact->zevriId().value_or("") : "", Group, shared_from_this());
}

void AddContactViewController::alertViewClickedButtonAtIndex(AlertView& alert, int index) {
  // Cancel and alerts with another tag end here, so nothing is added without Submit.
  if (alert.tag() != kNewGroupAlertTag || index != alert.firstOtherButtonIndex()) return;
  auto* text = alert.textFieldAtIndex(0);
  contacts::addContactFlow(contact ? contact->zevriId().value_or("") : "", text ? text->text() : "",
                           shared_from_this());
}
