// The Twitter pane of the sharing screen: the followers of every Twitter
// account on the device (first page of each, one account after the other);
// a tap on a follower opens the tweet sheet addressed to them.
// TwitterUtils wraps the sheet and reports "Tweet done." or "Tweet
// cancelled.".
//
// The followers come from the Twitter API's "/1.1/followers/list.json"
// under apiBase() (a loopback stand-in in tests).
//
// Threads: main thread, except the account store's and the requests'
// answers, which arrive on their own threads and are handed to the main
// loop. Ownership: the sharing screen keeps the view; the presenting
// controller is borrowed.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/social/AccountStore.h"
#include "platform/social/SocialCompose.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

class TwitterUtils {
 public:
  void sendTweetWithText(const std::string& text, platform::ui::ViewController* controller);
  void sendTweetWithImage(const std::string& text, platform::ui::ImagePtr image,
                          platform::ui::ViewController* controller);
  void sendTweetWithURL(const std::string& text, const std::string& url, platform::ui::ViewController* controller);
  void displayText(const std::string& text);
  // Where the result goes (not owned); may be null.
  platform::ui::Label* outputTextView = nullptr;
  const std::string& lastResult() const { return lastResult_; }

 private:
  void present(std::shared_ptr<platform::social::SocialComposeViewController> sheet,
               platform::ui::ViewController* controller);
  std::string lastResult_;
};

class TwitterView : public platform::ui::View,
                    public platform::ui::TableViewDataSource,
                    public platform::ui::TableViewDelegate {
 public:
  using View::View;
  ~TwitterView() override;
  const char* className() const override { return "TwitterView"; }

  static void setApiBase(const std::string& base);
  static std::string apiBase();

  void setViewController(platform::ui::ViewController* controller) { mViewController = controller; }
  void setUpTableView();
  void getTwitterAccounts();
  void reloadData();

  int numberOfRows(platform::ui::TableView&, int) override;
  platform::ui::TableViewCellPtr cellForRow(platform::ui::TableView& t, platform::ui::IndexPath p) override;
  void didSelectRow(platform::ui::TableView& t, platform::ui::IndexPath p) override;

  platform::ui::TableView* table() const { return mFollowersTable.get(); }
  const std::vector<std::map<std::string, std::string>>& followers() const { return mFollowerArray; }
  // The line over an empty list saying why it is empty.
  platform::ui::Label* note() const { return note_.get(); }
  TwitterUtils* utils() const { return twitterUtils.get(); }

 private:
  // On a worker: fetches one account's followers and hands them to the view.
  static void getTwitterFriendsForAccount(const std::weak_ptr<platform::ui::View>& view,
                                          const platform::social::Account& account, int generation);

  std::shared_ptr<platform::ui::TableView> mFollowersTable;
  std::shared_ptr<platform::ui::Label> result_;
  // Over the empty list: why it is empty (no account, no answer, no followers).
  std::shared_ptr<platform::ui::Label> note_;
  std::vector<std::map<std::string, std::string>> mFollowerArray;
  std::unique_ptr<TwitterUtils> twitterUtils;
  platform::social::AccountStore accountStore;
  platform::ui::ViewController* mViewController = nullptr;
  int generation_ = 0;  // answers of an older fetch are dropped
  // Shows `text` over the list on the main thread, unless a newer fetch began.
  static void tell(const std::weak_ptr<platform::ui::View>& weak, int generation, std::string text);
};
