// A bubble in a 700-wide table on a chat screen stand-in, over a started
// engine whose history stores the events it shows.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnHistoryEvent.h"
#include "engine/services/impl/NgnHistoryService.h"
#include "engine/services/impl/NgnHistorySMSEvent.h"
#include "engine/services/impl/NgnImage.h"
#include "iPad/UI/chat/BaloonCell.h"
#include "iPad/UI/chat/BaloonCellParent.h"
#include "messaging/NgnSMS.h"
#include "platform/Paths.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TestHarness.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "tests/support/PlatformTestEnv.h"

namespace bubbletest {

// A frame as whole points, for failure messages.
inline std::string str(const platform::ui::Rect& r) {
  // The casts cut each number toward zero: an x of 72.5 prints as 72, so two frames less than a
  // point apart can print alike.
  return "(" + std::to_string(int(r.origin.x)) + ", " + std::to_string(int(r.origin.y)) + ", " +
         std::to_string(int(r.size.width)) + ", " + std::to_string(int(r.size.height)) + ")";
}

// The chat screen as the bubble sees it.
struct TestParent : chat::BaloonCellParent {
  // A test sets these fields directly and the overrides read them at each call, so a change shows
  // in the next answer the bubble gets.
  bool group = false;
  int schedulePickers = 0;
  double picked = 0;
  // The parent owns the screen and hands out plain pointers to it and its view. In BubbleTest the
  // same controller is also the window's root.
  std::shared_ptr<platform::ui::ViewController> screen = std::make_shared<platform::ui::ViewController>();
  bool isGroupChat() const override { return group; }
  platform::ui::View* parentView() override { return screen->view(); }
  platform::ui::ViewController* presentingController() override { return screen.get(); }
  void showSchedule() override { ++schedulePickers; }
  double selectedDate() const override { return picked; }
  // Modes and the menu's calls.
  bool shareMode = false, groupMode = false;
  // The menu's calls are only recorded, in call order. Nothing is deleted or regrouped, so a test
  // reads the tags and events here.
  std::vector<int> deleted;
  std::vector<std::shared_ptr<NgnHistorySMSEvent>> grouped;
  int ungrouped = 0;
  bool isShareModeAnable() const override { return shareMode; }
  bool isGroupMode() const override { return groupMode; }
  void deleteMessage(int tag) override { deleted.push_back(tag); }
  void reloadGroupTable(const std::shared_ptr<NgnHistorySMSEvent>& m) override { grouped.push_back(m); }
  void reloadUnGroupTable() override { ++ungrouped; }
};

// A chat list as the chat screen shows it: rows sized by getHeight, bound
// while configured and laid out when displayed.
class BubbleList : public platform::ui::ViewController,
                   public platform::ui::TableViewDataSource,
                   public platform::ui::TableViewDelegate {
 public:
  // The parent is kept as a plain pointer and passed to each bound cell, so it has to outlive the
  // list.
  BubbleList(std::vector<std::shared_ptr<NgnHistorySMSEvent>> events, chat::BaloonCellParent* parent)
      : events_(std::move(events)), parent_(parent) {}
  void viewDidLoad() override {
    table = platform::ui::make<platform::ui::TableView>(view()->bounds());
    table->setAutoresizingMask(platform::ui::autoresizing::FlexibleWidth | platform::ui::autoresizing::FlexibleHeight);
    table->separatorStyle = platform::ui::TableView::SeparatorStyle::None;
    table->setBackgroundColor(platform::ui::Color::whiteColor());
    // Registration has to come before the first dequeue: cellForRow uses the dequeued cell without
    // a null check.
    chat::BaloonCell::registerWith(*table);
    table->setDataSource(this);
    table->setDelegate(this);
    view()->addSubview(table);
  }
  int numberOfRows(platform::ui::TableView&, int) override { return int(events_.size()); }
  platform::ui::TableViewCellPtr cellForRow(platform::ui::TableView& t, platform::ui::IndexPath p) override {
    // Binding and showing are two steps here: the event is set without showing, and
    // willDisplayCell calls updateShow later. Only the row picks the event; the section is
    // ignored.
    auto cell = std::dynamic_pointer_cast<chat::BaloonCell>(t.dequeueReusableCell(chat::BaloonCell::kReuseIdentifier));
    cell->setEventNoShow(events_[size_t(p.row)], &t, parent_);
    return cell;
  }
  double heightForRow(platform::ui::TableView& t, platform::ui::IndexPath p) override {
    // The width comes from the table's present frame, so heights asked for after a resize follow
    // the new width. sizing_ is a spare cell lent to getHeight for this; it never becomes a row.
    return chat::BaloonCell::getHeight(events_[size_t(p.row)], t.frame().size.width, sizing_);
  }
  void willDisplayCell(platform::ui::TableView&, platform::ui::TableViewCell& cell, platform::ui::IndexPath) override {
    static_cast<chat::BaloonCell&>(cell).updateShow();
  }
  void didEndDisplayingCell(platform::ui::TableView&, platform::ui::TableViewCell& cell, platform::ui::IndexPath) override {
    // A cell leaving the screen gives up its history listener, as TearDown does for the fixture's
    // own cell.
    static_cast<chat::BaloonCell&>(cell).removeHistoryListener();
  }
  std::shared_ptr<platform::ui::TableView> table;

 private:
  std::vector<std::shared_ptr<NgnHistorySMSEvent>> events_;
  chat::BaloonCellParent* parent_;
  chat::BaloonCell sizing_;
};


// Tests make an event with textEvent, pictureEvent or mediaEvent, pass it to show, and then look
// at cell_. The table has no data source: it gives the cell a width and a superview, and the cell
// is put into it by hand.
class BubbleTest : public ::testing::Test {
 protected:
  static constexpr double kTableWidth = 700;

  void SetUp() override {
    env_.echoLog(false);
    NgnEngine::Options options;
    options.documents = platform::paths::documents();
    // The fixture borrows this pointer. The instance lives until destroyInstance in TearDown, so
    // it must not be deleted here or used after that.
    engine_ = NgnEngine::resetInstance(std::move(options));
    engine_->start();
    window_ = std::make_shared<platform::ui::Window>(platform::ui::Rect(0, 0, 1024, 768));
    window_->setRootViewController(parent_.screen);
    window_->makeKeyAndVisible();
    table_ = platform::ui::make<platform::ui::TableView>(platform::ui::Rect(0, 0, kTableWidth, 768));
    parent_.screen->view()->addSubview(table_);
    cell_ = platform::ui::make<chat::BaloonCell>();
    // The height is a fixed 260, not the result of getHeight. A test of row heights has to ask
    // getHeight itself or use BubbleList.
    cell_->setFrame(platform::ui::Rect(0, 0, kTableWidth, 260));
    table_->addSubview(cell_);
  }
  void TearDown() override {
    // The listener goes while the engine and its history service still exist. Only then are the
    // cell and the window released, and the engine is stopped last.
    cell_->removeHistoryListener();
    cell_->removeFromSuperview();
    cell_.reset();
    window_.reset();
    engine_->stop();
    NgnEngine::destroyInstance();
  }

  // A stored event of the body, seen so that no receipt goes out.
  std::shared_ptr<NgnHistorySMSEvent> store(int status, const std::string& party, std::shared_ptr<NgnSMS> sms) {
    auto e = NgnHistoryEvent::createSMSEventWithStatus(status, party, std::move(sms));
    // Set before addEvent, so the event is already marked when it enters the history.
    e->setSeen(true);
    // EXPECT and not ASSERT, because a fatal assertion can only return from a void function.
    // Running until idle afterwards lets work queued by the insertion finish before the test goes
    // on.
    EXPECT_TRUE(engine_->getHistoryService()->addEvent(e));
    env_.runUntilIdle();
    return e;
  }
  std::shared_ptr<NgnHistorySMSEvent> textEvent(int status, const std::string& party, const std::string& text) {
    return store(status, party, NgnSMS::textSMS(text));
  }
  // A picture message whose file and thumbnail (of `size`) are on the
  // device; `url` names where it would be fetched from.
  std::shared_ptr<NgnHistorySMSEvent> pictureEvent(int status, const std::string& party, platform::ui::Size size,
                                                   const std::string& url = "http://127.0.0.1:9/m/") {
    // The counter goes up before use, giving p1.png, p2.png and so on, so that no two pictures of
    // one test share a name. GoogleTest builds a new fixture for each test, which starts the count
    // again.
    return mediaEvent(status, party, NgnSMS::imageSMS(url + "p" + std::to_string(++pictures_) + ".png"), size);
  }
  // A media message of the body whose file and thumbnail are on the device.
  std::shared_ptr<NgnHistorySMSEvent> mediaEvent(int status, const std::string& party, std::shared_ptr<NgnSMS> sms,
                                                 platform::ui::Size size) {
    auto e = store(status, party, std::move(sms));
    // The path is dereferenced unchecked, so the body must be one for which the event has a local
    // media file; a plain text does not belong here.
    writeFile(*e->getLocalMediaFile(), "media bytes");
    // Four bytes a pixel, all 0x80: 200 x 150 takes 120000 bytes. Pass whole sizes: 10.5 x 10
    // would make a 10 x 10 image but 420 bytes instead of 400.
    NgnImage thumb(int(size.width), int(size.height), std::vector<uint8_t>(size_t(size.width * size.height * 4), 0x80));
    EXPECT_TRUE(e->setThumbnailsImage(&thumb));
    return e;
  }
  static void writeFile(const std::filesystem::path& file, const std::string& bytes) {
    std::filesystem::create_directories(file.parent_path());
    // The stream is a temporary, so the file is flushed and closed at the end of this statement
    // and can be read at once. An existing file is replaced.
    std::ofstream(file, std::ios::binary) << bytes;
  }

  void show(const std::shared_ptr<NgnHistorySMSEvent>& e) { cell_->setEvent(e, table_.get(), &parent_); }

  // Members are built in this order and destroyed in reverse, so the environment and the UI
  // harness are there before the window, table and cell and outlast them.
  platform::test::PlatformTestEnv env_;
  platform::ui::testing::UiHarness ui_;
  NgnEngine* engine_ = nullptr;
  TestParent parent_;
  std::shared_ptr<platform::ui::Window> window_;
  std::shared_ptr<platform::ui::TableView> table_;
  std::shared_ptr<chat::BaloonCell> cell_;
  int pictures_ = 0;
};

}  // namespace bubbletest
