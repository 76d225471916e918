// The Twitter pane against a followers stand-in on loopback: the followers
// of every account in turn, nothing on refusal or a bad answer, and the
// tweet sheet a follower opens with its two outcomes.
#include <gtest/gtest.h>

#include <httplib.h>

#include <thread>

#include "iPad/UI/reports/TwitterView.h"
#include "platform/social/AccountStore.h"
#include "platform/social/SocialCompose.h"
#include "tests/iPad/UI/reports/ReportsFixture.h"

namespace reportstest {
namespace {

using namespace platform::ui;
using platform::social::AccountStore;
using platform::social::SocialComposeViewController;

// Runs the Twitter pane against a small HTTP server on its own thread, which answers with the
// bodies a test has scripted and notes whose followers were asked for. A test sets up accounts,
// scripts answers with reply(), loads with fetch(), and then checks the list, the note or the
// tweet sheet. The scripted answers and the notes are shared between the test and the server, so
// both sides lock the mutex when they write them.
class TwitterViewTest : public ReportsTest {
 protected:
  void SetUp() override {
    ReportsTest::SetUp();
    AccountStore::reset();
    SocialComposeViewController::reset();
    // Registered before the server listens. An account without a scripted reply gets an empty
    // body, the same as the "no data" case.
    server.Get("/1.1/followers/list.json", [this](const httplib::Request& req, httplib::Response& res) {
      std::string who = req.get_param_value("screen_name");
      std::lock_guard<std::mutex> lock(mutex);
      asked.push_back(who);
      auto it = replies.find(who);
      res.set_content(it == replies.end() ? "" : it->second, "application/json");
    });
    // Binding comes before the thread starts, so the port picked by the system is known when the
    // address is built below.
    port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    thread = std::thread([this] { server.listen_after_bind(); });
    // Waits in real time for the server to come up, at most 500 times 10 ms, or five seconds.
    for (int i = 0; i < 500 && !server.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    TwitterView::setApiBase("http://127.0.0.1:" + std::to_string(port));
    controller = std::make_shared<ViewController>();
    window = std::make_shared<Window>();
    window->setRootViewController(controller);
    window->makeKeyAndVisible();
    pane = make<TwitterView>(Rect(0, 0, 700, 600));
    controller->view()->addSubview(pane);
    // The pane gets a bare pointer, so the fixture holds the controller in a member of its own.
    pane->setViewController(controller.get());
    pane->setUpTableView();
  }
  void TearDown() override {
    // Pending loads finish while the server can still answer them. The thread is joined before the
    // fixture's members go, because the handler uses them and destroying a joinable std::thread
    // ends the program.
    platform::dispatch::drainGlobal();
    pane.reset();
    controller.reset();
    server.stop();
    // Set-up may have stopped at the port check, before the thread was started; TearDown still
    // runs then, and there is nothing to join.
    if (thread.joinable()) thread.join();
    AccountStore::reset();
    ReportsTest::TearDown();
  }
  // A second reply for the same account replaces the first, which lets a loop of cases reuse one
  // name.
  void reply(const std::string& who, std::string body) {
    std::lock_guard<std::mutex> lock(mutex);
    replies[who] = std::move(body);
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& f : pane->followers()) out.push_back(f.at("name"));
    return out;
  }
  // Stops as soon as the expected number is listed. If it is not reached, the wait runs its full
  // five seconds, so the cases that expect an empty list ask for 1 and give a wrong follower time
  // to appear.
  void fetch(size_t expected) {
    pane->getTwitterAccounts();
    platform::dispatch::drainGlobal();
    env.runUntil([&] { return pane->followers().size() >= expected; }, platform::seconds(5));
    ui.settle();
  }

  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::mutex mutex;
  std::map<std::string, std::string> replies;
  std::vector<std::string> asked;
  std::shared_ptr<ViewController> controller;
  std::shared_ptr<TwitterView> pane;
};

TEST_F(TwitterViewTest, TheFollowersOfEveryAccountAreListedOneAccountAfterTheOther) {
  AccountStore::setAccounts(AccountStore::kTwitterType, {{"1", "ann", ""}, {"2", "bob smith", ""}});
  // Dee comes without an "id_str", so a follower has to be listed without one.
  reply("ann", R"({"users":[{"name":"Cy","screen_name":"cy","id_str":"3"},{"name":"Dee","screen_name":"dee"}]})");
  reply("bob smith", R"({"users":[{"name":"Eve","screen_name":"eve"}]})");
  fetch(3);
  EXPECT_EQ(names(), (std::vector<std::string>{"Cy", "Dee", "Eve"}));
  // Accounts are asked in their stored order, and the name with a blank arrives whole.
  EXPECT_EQ(asked, (std::vector<std::string>{"ann", "bob smith"}));
  EXPECT_EQ(ui.tableRows(pane->table()), (std::vector<std::string>{"Cy", "Dee", "Eve"}));
  // A new fetch starts from nothing.
  fetch(3);
  // Still 3 rather than 6: the second load replaces the list instead of adding to it.
  EXPECT_EQ(pane->followers().size(), 3u);
}

TEST_F(TwitterViewTest, RefusalNoAccountOrABadAnswerLeaveTheListEmptyAndSayWhy) {
  const char* unreachable = "Twitter could not be reached: the followers of @ann could not be loaded.";
  // The first two rows script a good answer with a follower, so their empty list comes from the
  // refusal or the missing account and not from the server. An empty "users" array is a valid
  // answer and gets its own text.
  struct Case {
    const char* what;
    bool granted;
    bool account;
    const char* body;
    const char* said;
  } cases[] = {
      {"refused", false, true, R"({"users":[{"name":"Cy","screen_name":"cy"}]})",
       "The Twitter accounts of this desktop could not be read."},
      {"no account", true, false, R"({"users":[{"name":"Cy","screen_name":"cy"}]})",
       "No Twitter account is set up on this desktop, so there are no followers to list."},
      {"no data", true, true, "", unreachable},
      {"not JSON", true, true, "<html>", unreachable},
      {"no users", true, true, R"({"errors":[{"code":88}]})", unreachable},
      {"nobody follows", true, true, R"({"users":[]})", "No one follows these Twitter accounts yet."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the account and the access answer of the case before. The pane itself is kept, so its
    // note has to change from case to case.
    AccountStore::reset();
    AccountStore::setAccessAnswer(c.granted);
    if (c.account) AccountStore::setAccounts(AccountStore::kTwitterType, {{"1", "ann", ""}});
    reply("ann", c.body);
    fetch(1);
    EXPECT_TRUE(pane->followers().empty());
    ASSERT_NE(pane->note(), nullptr);
    EXPECT_FALSE(pane->note()->isHidden());
    EXPECT_EQ(pane->note()->text(), c.said);
  }
}

TEST_F(TwitterViewTest, AFollowerOpensTheSheetAndItsOutcomeIsSaid) {
  AccountStore::setAccounts(AccountStore::kTwitterType, {{"1", "ann", ""}});
  reply("ann", R"({"users":[{"name":"Cy Young","screen_name":"cy"}]})");
  fetch(1);
  struct Case {
    SocialComposeViewController::Result result;
    const char* text;
  } cases[] = {{SocialComposeViewController::Result::Cancelled, "Tweet cancelled."},
               {SocialComposeViewController::Result::Done, "Tweet done."}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(ui.tapRow(pane->table(), {0, 0}));
    ui.advance(1);
    auto* sheet = dynamic_cast<SocialComposeViewController*>(controller->presentedViewController());
    ASSERT_NE(sheet, nullptr);
    // The sheet starts from the "screen_name", not from the shown name "Cy Young", with a blank
    // after it.
    EXPECT_EQ(sheet->initialText(), "@cy ");
    EXPECT_EQ(sheet->serviceType(), platform::social::ServiceType::Twitter);
    sheet->finish(c.result);
    ui.advance(1);
    EXPECT_EQ(controller->presentedViewController(), nullptr);
    EXPECT_EQ(pane->utils()->lastResult(), c.text);
    EXPECT_NE(ui.findLabel(c.text), nullptr);
  }
  // Two sheets were finished but one item is recorded: the cancelled tweet leaves none.
  ASSERT_EQ(SocialComposeViewController::postedItems().size(), 1u);
  EXPECT_EQ(SocialComposeViewController::postedItems()[0].text, "@cy ");
}

}  // namespace
}  // namespace reportstest
