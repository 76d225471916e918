/*
 * Fills a table with the followers of the desktop's Twitter accounts and turns a tap on one into a
 * tweet sheet. setUpTableView builds the table, the result line and the note, and has to run
 * before a row is tapped because it also creates the TwitterUtils. getTwitterAccounts starts a
 * fetch whose worker posts each account's records, or a sentence saying what went wrong, to the
 * main loop. Each fetch carries a generation number and a weak pointer, and an answer whose view
 * is gone or whose number is old is dropped.
 */
#include "iPad/UI/reports/TwitterView.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <mutex>

#include "engine/services/impl/NgnURLConnection.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/UrlText.h"

using namespace platform::ui;
using platform::social::SocialComposeViewController;

namespace {
// Workers read the address while they build a request and setApiBase may change it meanwhile, so
// both take this lock and readers get a copy.
std::mutex apiMutex;
std::string apiBaseAddress = "https://api.twitter.com";

std::string escape(const std::string& in) {
  return platform::url::percentEncoded(in);
}

// A missing key or a value that is not a string, such as null, gives an empty string, so every
// record has both its keys and later lookups with at() find them.
std::string field(const nlohmann::json& user, const char* key) {
  auto it = user.find(key);
  return it != user.end() && it->is_string() ? it->get<std::string>() : std::string();
}
}  // namespace

// -------------------------------------------------------------- TwitterUtils

void TwitterUtils::present(std::shared_ptr<SocialComposeViewController> sheet, ViewController* controller) {
  // Without a sheet or a controller nothing is shown, and the outcome is reported as a cancelled
  // tweet.
  if (!sheet || !controller) {
    displayText("Tweet cancelled.");
    return;
  }
  // The handler keeps plain pointers, so this object and the controller have to live until the
  // sheet has answered. Any result but Done counts as cancelled.
  sheet->setCompletionHandler([this, controller](SocialComposeViewController::Result result) {
    std::string text = result == SocialComposeViewController::Result::Done ? "Tweet done." : "Tweet cancelled.";
    platform::dispatch::mainAsync([this, text] { displayText(text); });
    controller->dismissViewController(true);
  });
  controller->presentViewController(sheet, true);
}

void TwitterUtils::sendTweetWithText(const std::string& text, ViewController* controller) {
  auto sheet = std::make_shared<SocialComposeViewController>(platform::social::ServiceType::Twitter);
  sheet->setInitialText(text);
  present(sheet, controller);
}

void TwitterUtils::sendTweetWithImage(const std::string& text, ImagePtr image, ViewController* controller) {
  auto sheet = std::make_shared<SocialComposeViewController>(platform::social::ServiceType::Twitter);
  sheet->setInitialText(text);
  sheet->addImage(std::move(image));
  present(sheet, controller);
}

void TwitterUtils::sendTweetWithURL(const std::string& text, const std::string& url, ViewController* controller) {
  auto sheet = std::make_shared<SocialComposeViewController>(platform::social::ServiceType::Twitter);
  sheet->setInitialText(text);
  sheet->addURL(url);
  present(sheet, controller);
}

void TwitterUtils::displayText(const std::string& text) {
  lastResult_ = text;
  if (outputTextView) outputTextView->setText(text);
}

// --------------------------------------------------------------- TwitterView

TwitterView::~TwitterView() {
  // The table is shared and may outlive this view if someone else holds it; clearing both pointers
  // keeps it from calling into a destroyed object.
  if (mFollowersTable) {
    mFollowersTable->setDataSource(nullptr);
    mFollowersTable->setDelegate(nullptr);
  }
}

void TwitterView::setApiBase(const std::string& base) {
  std::lock_guard<std::mutex> lock(apiMutex);
  apiBaseAddress = base;
}

std::string TwitterView::apiBase() {
  std::lock_guard<std::mutex> lock(apiMutex);
  return apiBaseAddress;
}

void TwitterView::setUpTableView() {
  Size size = bounds().size;
  mFollowersTable = make<TableView>(Rect(0, 0, size.width, size.height - 80));
  mFollowersTable->setAutoresizingMask(autoresizing::FlexibleWidth | autoresizing::FlexibleHeight);
  mFollowersTable->setDelegate(this);
  mFollowersTable->setDataSource(this);
  addSubview(mFollowersTable);
  twitterUtils = std::make_unique<TwitterUtils>();
  // The 80 points below the list show how the last tweet ended.
  result_ = make<Label>(Rect(20, size.height - 60, size.width - 40, 40));
  result_->setAutoresizingMask(autoresizing::FlexibleWidth | autoresizing::FlexibleTopMargin);
  result_->setTextColor(Color::darkGray());
  addSubview(result_);
  // A borrowed pointer: result_ is declared before twitterUtils, so the label is still there when
  // the utils are destroyed.
  twitterUtils->outputTextView = result_.get();
  note_ = make<Label>(Rect(20, 60, size.width - 40, 66));
  note_->setAutoresizingMask(autoresizing::FlexibleWidth);
  note_->setNumberOfLines(3);
  note_->setTextAlignment(TextAlignment::Center);
  note_->setTextColor(Color::darkGray());
  addSubview(note_);
}

void TwitterView::tell(const std::weak_ptr<View>& weak, int generation, std::string text) {
  // The checks run when the text arrives on the main thread, not when the worker sends it, because
  // a newer fetch may have begun in between. An empty text hides the note.
  platform::dispatch::mainAsync([weak, generation, text = std::move(text)] {
    auto self = std::static_pointer_cast<TwitterView>(weak.lock());
    // Followers of another account already fill the list: it is not empty.
    if (!self || self->generation_ != generation || !self->note_ || !self->mFollowerArray.empty()) return;
    self->note_->setText(text);
    self->note_->setHidden(text.empty());
  });
}

void TwitterView::reloadData() {
  if (mFollowersTable) mFollowersTable->reloadData();
}

void TwitterView::getTwitterAccounts() {
  mFollowerArray.clear();
  // If one call sent 1 and the next sends 2, records still on their way with 1 no longer match
  // generation_.
  int generation = ++generation_;
  std::weak_ptr<View> weak = weak_from_this();
  accountStore.requestAccessToAccountsWithType(
      platform::social::AccountStore::kTwitterType,
      [weak, generation](bool granted, const std::optional<std::string>& error) {
        if (!granted || error) {
          tell(weak, generation, "The Twitter accounts of this desktop could not be read" + (error ? ": " + *error : std::string(".")));
          return;
        }
        // A store of its own, because the handler runs on a worker and holds only a weak pointer
        // to the view that owns accountStore.
        auto accounts = platform::social::AccountStore().accountsWithAccountType(
            platform::social::AccountStore::kTwitterType);
        if (accounts.empty()) {
          tell(weak, generation, "No Twitter account is set up on this desktop, so there are no followers to list.");
          return;
        }
        // One account after the other, on this worker, so their followers
        // reach the list in the accounts' order.
        // The view is only touched on the main thread.
        for (const auto& account : accounts) getTwitterFriendsForAccount(weak, account, generation);
      });
}

void TwitterView::getTwitterFriendsForAccount(const std::weak_ptr<View>& weak, const platform::social::Account& account,
                                              int generation) {
  platform::log::linef("account.username %s", account.username.c_str());
  NgnURLRequest request;
  request.url = apiBase() + "/1.1/followers/list.json?screen_name=" + escape(account.username);
  NgnURLResponse response;
  NgnURLError error;
  auto body = NgnURLConnection::sendSynchronousRequest(request, &response, &error);
  // With false as third argument the parser does not throw on bad text but returns a discarded
  // value. That, a missing body and an answer without a "users" array all end in the same note.
  auto json = body ? nlohmann::json::parse(*body, nullptr, false) : nlohmann::json();
  if (!json.is_object() || !json.contains("users") || !json["users"].is_array()) {
    tell(weak, generation, "Twitter could not be reached: the followers of @" + account.username + " could not be loaded.");
    return;
  }
  std::vector<std::map<std::string, std::string>> records;
  for (const auto& user : json["users"]) {
    if (!user.is_object()) continue;
    records.push_back({{"name", field(user, "name")}, {"screen_name", field(user, "screen_name")}});
    platform::log::linef("----");
    platform::log::linef("Name: %s", field(user, "name").c_str());
    platform::log::linef("id_str: %s", field(user, "id_str").c_str());
    platform::log::linef("screen_name: %s", field(user, "screen_name").c_str());
    platform::log::linef("----");
  }
  platform::dispatch::mainAsync([weak, generation, records] {
    auto self = std::static_pointer_cast<TwitterView>(weak.lock());
    if (!self || self->generation_ != generation) return;
    // Records are appended, so the followers of several accounts add up in one list.
    self->mFollowerArray.insert(self->mFollowerArray.end(), records.begin(), records.end());
    self->reloadData();
    if (self->note_) {
      // Judged over all accounts so far: if the first has no followers the note appears, and if
      // the second brings three it is hidden again.
      self->note_->setText(self->mFollowerArray.empty() ? "No one follows these Twitter accounts yet." : "");
      self->note_->setHidden(!self->mFollowerArray.empty());
    }
  });
}

int TwitterView::numberOfRows(TableView&, int) {
  platform::log::linef("mFollowerArray.count = %d", int(mFollowerArray.size()));
  return int(mFollowerArray.size());
}

TableViewCellPtr TwitterView::cellForRow(TableView& table, IndexPath p) {
  auto cell = table.dequeueReusableCell("Cell");
  if (!cell) cell = std::make_shared<TableViewCell>(TableViewCell::Style::Default, "Cell");
  cell->textLabel()->setText(mFollowerArray.at(size_t(p.row)).at("name"));
  return cell;
}

void TwitterView::didSelectRow(TableView& table, IndexPath p) {
  table.deselectRow(p, false);
  // The sheet opens with, for example, "@sam " and the trailing space lets the user type on after
  // the name.
  twitterUtils->sendTweetWithText("@" + mFollowerArray.at(size_t(p.row)).at("screen_name") + " ", mViewController);
}
