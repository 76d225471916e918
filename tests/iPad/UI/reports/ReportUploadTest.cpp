// The upload list against the report-server stand-in, whose strict parser
// reads every body: how a video is cut into parts and what each carries;
// the queue on the virtual clock (order, the 3 s delay, cancelling a queued
// row, deleting the active one); answers that fail, a part that fails, a
// cancel in the middle, and a server that never answers.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>

#include "iPad/UI/reports/ReportLocation.h"
#include "iPad/UI/reports/UploadTableViewController.h"
#include "platform/video/ImagePicker.h"
#include "platform/video/VideoView.h"
#include "tests/support/WaitFor.h"
#include "tests/iPad/UI/reports/ReportsFixture.h"
#include "tools/report-standin/ReportStandin.h"
#include "whiteboard/DataApp.h"

namespace reportstest {
namespace {

using namespace std::chrono_literals;
using platform::seconds;

constexpr size_t kPart = 5242880;
// The order the form fields must have in a body. It is compared as a whole list, so a missing,
// extra or swapped field fails.
const std::vector<std::string> kFieldOrder = {"x",        "user_id",      "begin_time", "end_time",
                                              "gps_longitude", "gps_latitude", "file_index", "file_size",
                                              "file_num", "serial_num",   "description"};

// Canonical upper-case form: 8-4-4-4-12 hexadecimal digits.
bool isUuid(const std::string& s) {
  // 32 digits and 4 dashes make 36 characters.
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    // Each dash follows its group: 8 digits put the first at index 8, four more put the next at 8
    // + 1 + 4 = 13, and so on to 18 and 23.
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // The cast matters because isdigit is undefined for negative char values. Lower-case letters
    // are refused.
    if (dash ? s[i] != '-' : !(std::isdigit((unsigned char)s[i]) || (s[i] >= 'A' && s[i] <= 'F'))) return false;
  }
  return true;
}

// Adds a server, a user and a device position to the screen fixture. The server is a member, and
// gtest builds a new fixture for each test, so its counts begin at zero.
class ReportUploadTest : public ReportsTest {
 protected:
  void SetUp() override {
    ReportsTest::SetUp();
    ASSERT_TRUE(server.start());
    DataApp::getInstance()->setUsername("042");
    // Latitude comes first here; the bodies must carry it as 10.500000 and the longitude as
    // 106.250000.
    ReportLocationManager::setDevicePosition(ReportCoordinate{10.5, 106.25});
  }
  void TearDown() override {
    // The hold is lifted first, so a test that ends early leaves no request waiting for its
    // answer. The server stops last, after the screen that talks to it is gone.
    server.setHold(false);
    ReportLocationManager::setDevicePosition(std::nullopt);
    ReportsTest::TearDown();
    server.stop();
  }
  // Stores the videos, shows the screen on its upload page, aimed at the stand-in.
  void showWith(const std::vector<std::pair<std::string, size_t>>& videos) {
    // The name is appended to the bytes, so a file is longer than `size` by the length of its name
    // (a.mov with 1000 gives 1005), and its last bytes tell which video a part came from.
    for (const auto& [name, size] : videos) writeFile(pending(name), pattern(size) + name);
    showScreen();
    list().setServerAddress(server.address());
    // Short limits, so that a server that does not answer is given up well within the ten seconds
    // the tests wait for an alert.
    screen->videoManager()->setUploadTimeouts(2000ms, 2000ms);
    screen->pageControl()->setCurrentPage(2);
    screen->changePage();
    ui.advance(1);
    describeAll();
  }
  UploadTableViewController& list() { return *screen->uploadList(); }
  // Rows are looked up by name at each use, because they shift when a video leaves the list. An
  // unlisted name fails the test and gives -1.
  int row(const std::string& name) {
    const auto& data = list().data();
    for (size_t i = 0; i < data.size(); ++i)
      if (data[i]->_name == name) return int(i);
    ADD_FAILURE() << name << " is not listed";
    return -1;
  }
  bool tap(const std::string& name) { return ui.tapRow(screen->uploadTableView(), {0, row(name)}); }
  // Index -1 means that no row is active, which reads here as an empty name.
  std::string active() { return list().index() == -1 ? "" : list().data()[size_t(list().index())]->_name; }
  // Null when the table has no cell for the row or the cell has no view with that tag.
  platform::ui::View* rowView(const std::string& name, int tag) {
    auto* cell = screen->uploadTableView()->cellForRow({0, row(name)});
    return cell ? cell->viewWithTag(tag) : nullptr;
  }
  // Runs the delayed send and waits for the stand-in to have `count` requests.
  void sendAndWait(int count) {
    // The virtual clock jumps over the delay at once. `count` is the total since the server
    // started, not the number for this video.
    env.advance(seconds(3));
    // The parts of a video follow each other through the main loop.
    ASSERT_TRUE(env.runUntil([&] { return server.requests() >= count; }, seconds(20)));
  }
  bool waitIdle() {
    // Both have to be free: during the delay a row is already active in the list while the manager
    // is not yet sending.
    return env.runUntil([&] { return !list().isUploading() && !screen->videoManager()->isUploading(); },
                        seconds(10));
  }
  // Five bytes are just enough for names like a.mov, which showWith put at the end of the file.
  // The part must hold at least that many.
  std::string suffixOf(const standin::ReportPart& p) { return p.bytes.substr(p.bytes.size() - 5); }

  standin::ReportStandin server;
};

TEST_F(ReportUploadTest, AVideoGoesInPartsOfFiveMebibytesThatTheServerReadsByteForByte) {
  // All three names are nine characters long, and the 9 taken off makes the file exactly the round
  // size. A video below kPart goes as one part numbered 1; larger ones count from 0. A file of
  // exactly kPart is followed by an empty part. 12000000 less two parts of 5242880 leaves 1514240.
  struct Case {
    const char* name;
    size_t size;
    std::vector<std::pair<std::string, size_t>> parts;  // file_index, bytes
  } cases[] = {
      {"small.mov", 3000000 - 9, {{"1", 3000000}}},
      {"exact.mov", kPart - 9, {{"0", kPart}, {"1", 0}}},
      {"large.mov", 12000000 - 9, {{"0", kPart}, {"1", kPart}, {"2", 1514240}}},
  };
  std::vector<std::pair<std::string, size_t>> videos;
  for (const auto& c : cases) videos.emplace_back(c.name, c.size);
  showWith(videos);
  // Parts received for the earlier videos; this video's parts start at this position.
  int seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    describeAll();  // each upload's reload made new records
    // Read before the tap, because a successful upload moves the file away.
    std::string bytes = readFile(pending(c.name));
    auto info = list().data()[size_t(row(c.name))];
    // The begin and end times expected below come from this record, so it must be fully described
    // before the upload starts.
    ASSERT_EQ(info->status, MVideoInfo::kDescribed);
    ASSERT_TRUE(tap(c.name));
    EXPECT_EQ(active(), c.name);
    sendAndWait(seen + int(c.parts.size()));
    ASSERT_TRUE(waitIdle());
    auto parts = server.parts();
    ASSERT_TRUE(server.errors().empty()) << server.errors()[0];
    ASSERT_EQ(parts.size(), size_t(seen) + c.parts.size());
    std::string joined;
    // The times are sent as whole seconds, with the fraction cut off.
    const std::string begin = std::to_string(long(info->_recordTime)), end = std::to_string(long(info->_lastTime));
    for (size_t i = 0; i < c.parts.size(); ++i) {
      const auto& p = parts[size_t(seen) + i];
      std::vector<std::string> names;
      for (const auto& f : p.fields) names.push_back(f.first);
      EXPECT_EQ(names, kFieldOrder);
      EXPECT_EQ(p.path, "/ecarvon/index.php");
      EXPECT_EQ(p.field("x"), "9c4e1a7f3b8d2065e1f4a9c7b3d60e82");
      EXPECT_EQ(p.field("user_id"), "042");
      EXPECT_EQ(p.field("begin_time"), begin);
      EXPECT_EQ(p.field("end_time"), end);
      EXPECT_EQ(p.field("gps_longitude"), "106.250000");
      EXPECT_EQ(p.field("gps_latitude"), "10.500000");
      EXPECT_EQ(p.field("file_index"), c.parts[i].first);
      // file_size states two more than the bytes the part holds: 3000002 for small.mov, and 2 for
      // the empty last part of exact.mov.
      EXPECT_EQ(p.field("file_size"), std::to_string(c.parts[i].second + 2));
      EXPECT_EQ(p.field("file_num"), std::to_string(c.parts.size()));
      // All parts of a video carry the serial number of its first part, which ties them together.
      EXPECT_EQ(p.field("serial_num"), parts[size_t(seen)].field("serial_num"));
      EXPECT_TRUE(isUuid(p.field("serial_num"))) << p.field("serial_num");
      EXPECT_EQ(p.field("description"), "This is a video description");
      // Index, user, begin and end, joined by underscores; the first part of large.mov starts with
      // 0_042_.
      EXPECT_EQ(p.fileName, c.parts[i].first + "_042_" + begin + "_" + end + ".mov");
      EXPECT_EQ(p.bytes.size(), c.parts[i].second);
      joined += p.bytes;
    }
    // Compared inside EXPECT_TRUE, so a mismatch does not print megabytes of bytes.
    EXPECT_TRUE(joined == bytes);
    // Every part got 200: the video moved and left the list.
    EXPECT_FALSE(fs::exists(pending(c.name)));
    EXPECT_TRUE(fs::exists(uploaded(c.name)));
    seen += int(c.parts.size());
  }
  EXPECT_TRUE(list().data().empty());
  EXPECT_TRUE(ui.alerts().empty());
}

TEST_F(ReportUploadTest, QueuedVideosGoInTapOrderEachAfterItsOwnDelay) {
  showWith({{"a.mov", 1000}, {"b.mov", 2000}, {"c.mov", 3000}});
  server.setHold(true);
  ASSERT_TRUE(tap("a.mov"));
  // Just short of the three-second delay, so nothing may have been sent yet.
  env.advance(seconds(2.9));
  EXPECT_FALSE(screen->videoManager()->isUploading());
  sendAndWait(1);
  ASSERT_TRUE(tap("c.mov"));
  ASSERT_TRUE(tap("b.mov"));
  ASSERT_TRUE(tap("c.mov"));  // already queued: once is enough
  // The active video is not counted: the queue holds c.mov and b.mov.
  ASSERT_EQ(list().queue().getCount(), 2);
  EXPECT_EQ(active(), "a.mov");
  // Queued rows offer Cancel in place of the upload icon just as the active one does.
  for (const char* name : {"a.mov", "b.mov", "c.mov"}) {
    SCOPED_TRACE(name);
    ASSERT_NE(rowView(name, videocell::kCancel), nullptr);
    EXPECT_FALSE(rowView(name, videocell::kCancel)->isHidden());
    EXPECT_TRUE(rowView(name, videocell::kIcon)->isHidden());
  }
  server.setHold(false);
  for (const std::string next : {"c.mov", "b.mov"}) {
    SCOPED_TRACE(next);
    ASSERT_TRUE(env.runUntil([&] { return active() == next; }, seconds(10)));
    // The next video has only just become active and is still in its delay, so the count stands
    // still here.
    int before = server.requests();
    env.advance(seconds(2.9));
    EXPECT_FALSE(screen->videoManager()->isUploading());
    EXPECT_EQ(server.requests(), before);
    // 2.9 and 0.2 seconds together pass the three-second mark, so the upload must start now.
    env.advance(seconds(0.2));
    // Started: still going, or (a small file, a quick server) already done.
    EXPECT_TRUE(screen->videoManager()->isUploading() || server.requests() > before);
    ASSERT_TRUE(env.runUntil([&] { return server.requests() >= before + 1; }, seconds(10)));
  }
  ASSERT_TRUE(waitIdle());
  auto parts = server.parts();
  // Three parts for four taps: the second tap on c.mov added nothing. They arrive in tap order,
  // not in the order of the names.
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(suffixOf(parts[0]), "a.mov");
  EXPECT_EQ(suffixOf(parts[1]), "c.mov");
  EXPECT_EQ(suffixOf(parts[2]), "b.mov");
  EXPECT_EQ(list().queue().getCount(), 0);
}

TEST_F(ReportUploadTest, CancellingAQueuedRowKeepsTheActiveUpload) {
  showWith({{"a.mov", 1000}, {"b.mov", 2000}, {"c.mov", 3000}});
  server.setHold(true);
  ASSERT_TRUE(tap("a.mov"));
  sendAndWait(1);
  ASSERT_TRUE(tap("b.mov"));
  ASSERT_TRUE(tap("c.mov"));
  // b.mov is only waiting, so its Cancel takes it out of the queue and leaves the held upload of
  // a.mov alone.
  ASSERT_TRUE(ui.tap(rowView("b.mov", videocell::kCancel)));
  EXPECT_EQ(active(), "a.mov");
  EXPECT_TRUE(screen->videoManager()->isUploading());
  ASSERT_EQ(list().queue().getCount(), 1);
  EXPECT_EQ(list().queue().objectAtIndex(0), "c.mov");
  EXPECT_TRUE(rowView("b.mov", videocell::kCancel)->isHidden());
  server.setHold(false);
  // c.mov still has its own delay after a.mov ends, and that passes inside runUntil too.
  ASSERT_TRUE(env.runUntil([&] { return fs::exists(uploaded("c.mov")); }, seconds(20)));
  ASSERT_TRUE(waitIdle());
  // One request each for a.mov and c.mov; b.mov was never sent and stays pending.
  EXPECT_EQ(server.requests(), 2);
  EXPECT_TRUE(fs::exists(uploaded("a.mov")));
  EXPECT_TRUE(fs::exists(pending("b.mov")));
}

TEST_F(ReportUploadTest, DeletingTheActiveRowStopsItRemovesItAndStartsTheNextOnce) {
  showWith({{"a.mov", 1000}, {"b.mov", 2000}, {"c.mov", 3000}});
  server.setHold(true);
  ASSERT_TRUE(tap("a.mov"));
  sendAndWait(1);
  ASSERT_TRUE(tap("b.mov"));
  ASSERT_TRUE(ui.swipeDelete(screen->uploadTableView(), {0, row("a.mov")}));
  ui.settle();
  EXPECT_FALSE(fs::exists(pending("a.mov")));
  // b.mov has left the queue and is active, but it is still in its delay, so the manager is idle.
  EXPECT_FALSE(screen->videoManager()->isUploading());
  EXPECT_EQ(active(), "b.mov");
  EXPECT_EQ(list().queue().getCount(), 0);
  server.setHold(false);
  sendAndWait(2);
  ASSERT_TRUE(waitIdle());
  // Time enough for a second delay to run out: had b.mov been started twice, a third request would
  // show up here.
  env.advance(seconds(10));
  EXPECT_EQ(server.requests(), 2);
  // The held request of a.mov was received before the deletion and remains part 0.
  EXPECT_EQ(suffixOf(server.parts()[1]), "b.mov");
  EXPECT_TRUE(fs::exists(uploaded("b.mov")));
  EXPECT_TRUE(fs::exists(pending("c.mov")));
  EXPECT_FALSE(fs::exists(uploaded("a.mov")));
}

TEST_F(ReportUploadTest, AFailedAnswerKeepsTheVideoAndSaysSo) {
  struct Case {
    const char* name;
    size_t size;
    // One status for each request, in order.
    std::deque<int> statuses;
    int requests;
    const char* why;
  } cases[] = {
      {"notfound.mov", 1000, {404}, 1, "the report server answered HTTP 404"},
      // The second part fails: the third is never sent, nothing moves.
      {"broken.mov", 12000000, {200, 500}, 2, "the report server answered HTTP 500"},
  };
  std::vector<std::pair<std::string, size_t>> videos;
  for (const auto& c : cases) videos.emplace_back(c.name, c.size);
  showWith(videos);
  int sent = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.scriptStatuses(c.statuses);
    ASSERT_TRUE(tap(c.name));
    // The first video takes one request and the second two, so the totals to wait for are 1 and
    // then 3.
    sendAndWait(sent + c.requests);
    ASSERT_TRUE(env.runUntil([&] { return !ui.alerts().empty(); }, seconds(10)));
    EXPECT_EQ(ui.topAlert()->title(), "Warning");
    EXPECT_EQ(ui.topAlert()->message(),
              std::string("Error while uploading,Please check server or network connection\n(") + c.why + ")");
    // Closed before the next video, so that its wait for an alert cannot be met by this one.
    ASSERT_TRUE(ui.tapAlertButton("Close"));
    EXPECT_FALSE(list().isUploading());
    // The row no longer looks busy: its upload icon again, no Cancel, no figure.
    ui.settle();
    ASSERT_NE(rowView(c.name, videocell::kCancel), nullptr);
    EXPECT_TRUE(rowView(c.name, videocell::kCancel)->isHidden());
    EXPECT_FALSE(rowView(c.name, videocell::kIcon)->isHidden());
    auto* figure = dynamic_cast<platform::ui::Label*>(rowView(c.name, videocell::kProgress));
    ASSERT_NE(figure, nullptr);
    EXPECT_EQ(figure->text(), "");
    EXPECT_TRUE(fs::exists(pending(c.name)));
    EXPECT_FALSE(fs::exists(uploaded(c.name)));
    sent += c.requests;
    // No further request has come by now, so the third part of broken.mov was not sent after the
    // 500.
    EXPECT_EQ(server.requests(), sent);
  }
}

TEST_F(ReportUploadTest, CancelReachesEveryPartAndADeadServerTimesOut) {
  showWith({{"large.mov", 12000000}, {"b.mov", 1000}});
  server.setHold(true);
  ASSERT_TRUE(tap("large.mov"));
  // The first of three parts is now at the server and its answer is held back.
  sendAndWait(1);
  ASSERT_TRUE(ui.tap(rowView("large.mov", videocell::kCancel)));
  EXPECT_FALSE(screen->videoManager()->isUploading());
  EXPECT_FALSE(list().isUploading());
  server.setHold(false);
  // Longer than the send delay, so a part or an upload still scheduled would go out now.
  env.advance(seconds(5));
  // False is the wanted result: half a second passes without a second request.
  EXPECT_FALSE(server.waitForRequests(2, 500ms));
  EXPECT_TRUE(fs::exists(pending("large.mov")));

  // No answer at all: the wait ends, the list is free again.
  server.setHold(true);
  ASSERT_TRUE(tap("b.mov"));
  // The cancelled part of large.mov was request 1, so this one is request 2.
  sendAndWait(2);
  // Every byte is out but the server has not answered: the row does not say 100%.
  auto* figure = dynamic_cast<platform::ui::Label*>(rowView("b.mov", videocell::kProgress));
  ASSERT_NE(figure, nullptr);
  EXPECT_TRUE(env.runUntil(
      [&] {
        // Settling on each try lets the label catch up with the progress before it is read.
        ui.settle();
        return figure->text() == "99%";
      },
      seconds(5)))
      << figure->text();
  // The answer is still held, so only the time limit set in showWith can end this upload.
  ASSERT_TRUE(env.runUntil([&] { return !ui.alerts().empty(); }, seconds(10)));
  // The alert names the server that did not answer.
  EXPECT_NE(ui.topAlert()->message().find("\n(no answer from 127.0.0.1"), std::string::npos) << ui.topAlert()->message();
  EXPECT_FALSE(list().isUploading());
  EXPECT_TRUE(fs::exists(pending("b.mov")));
}

// A report from the camera to the server, all through the screen: the record
// button films until the second tap, the video is listed, its row on the
// upload page sends it, and once the server has it whole it is listed as
// uploaded while the upload page is empty again.
TEST_F(ReportUploadTest, ARecordedReportGoesFromTheCameraToTheServer) {
  // With no videos the upload page shows its note; the test then goes to page 1, where the record
  // button is.
  showWith({});
  EXPECT_TRUE(ui.isOnScreen(screen->emptyUploadNote()));
  screen->pageControl()->setCurrentPage(1);
  screen->changePage();
  ui.advance(1);
  ASSERT_TRUE(ui.tap(screen->view()->viewWithTag(PageController::kRecordButtonTag)));
  ui.advance(1);
  ASSERT_NE(picker(), nullptr);
  // Filming starts only once the live picture is there.
  ASSERT_TRUE(waitForLivePicture());
  ASSERT_TRUE(ui.tap(picker()->captureButton()));
  ui.advance(3);
  ASSERT_TRUE(ui.tap(picker()->captureButton()));
  ui.advance(1);
  ASSERT_EQ(picker(), nullptr);
  describeAll();
  ASSERT_EQ(screen->videos().size(), 1u);
  // The clock for names is not set in this test, so the name has to be read from the list.
  const std::string name = screen->videos()[0]->_name;
  ASSERT_TRUE(fs::exists(pending(name)));
  // Kept now, because the file leaves the pending folder once it is uploaded.
  const std::string filmed = readFile(pending(name));
  ASSERT_FALSE(filmed.empty());
  EXPECT_EQ(ui.tableRows(screen->tableView()).size(), 1u);

  screen->pageControl()->setCurrentPage(2);
  screen->changePage();
  ui.advance(1);
  describeAll();
  EXPECT_FALSE(ui.isOnScreen(screen->emptyUploadNote()));
  ASSERT_TRUE(tap(name));
  // A film of about three seconds fits into a single part, hence one request.
  sendAndWait(1);
  ASSERT_TRUE(waitIdle());
  ASSERT_TRUE(server.errors().empty()) << server.errors()[0];
  auto parts = server.parts();
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_TRUE(parts[0].bytes == filmed) << "the server got other bytes than were filmed";
  EXPECT_FALSE(fs::exists(pending(name)));
  EXPECT_TRUE(fs::exists(uploaded(name)));
  describeAll();
  EXPECT_TRUE(list().data().empty());
  EXPECT_TRUE(ui.isOnScreen(screen->emptyUploadNote()));
  EXPECT_TRUE(ui.alerts().empty());
  // The list of recordings keeps the video and marks it as uploaded, while the upload list drops
  // it.
  ASSERT_EQ(screen->videos().size(), 1u);
  EXPECT_TRUE(screen->videos()[0]->isUploaded);
}

}  // namespace
}  // namespace reportstest
