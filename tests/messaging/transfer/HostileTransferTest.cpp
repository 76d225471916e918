// Attachments as a way in: links of other schemes, replies longer than
// announced, absurd sizes, names that collide or carry control characters.
// Each attack runs against the real transfer services and local servers.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnFileUtils.h"
#include "engine/services/impl/NgnHistoryEvent.h"
#include "engine/services/impl/NgnHistoryService.h"
#include "engine/services/impl/NgnSqlite.h"
#include "engine/services/impl/NgnStorageService.h"
#include "engine/services/impl/NgnWebServiceUtils.h"
#include "messaging/DownloadService.h"
#include "messaging/NgnSMS.h"
#include "messaging/UploadService.h"
#include "messaging/iTulvexMessageManager.h"
#include "tests/support/LocalHttpServer.h"
#include "tests/support/SmallDisk.h"
#include "tests/support/PlatformTestEnv.h"
#include "tests/support/WaitFor.h"
#include "tools/operator-standin/OperatorStandin.h"

namespace {

namespace fs = std::filesystem;
using Message = std::shared_ptr<NgnHistorySMSEvent>;
constexpr int64_t kMiB = 1024 * 1024;

// What a delegate hears, with the largest progress seen.
struct Recorder : UploadServiceDelegate, DownloadServiceDelegate {
  // Guards the fields below, as delegate calls may overlap with the test's polling through
  // count(). The tests read mostReceived and leastTotal directly, but not before the awaited
  // transfers have reported their end.
  std::mutex mutex;
  // Outcomes as text with the message id, such as "done 132" or "failed 101", so a test waits for
  // one message by counting one exact string.
  std::vector<std::string> events;
  int64_t mostReceived = 0;
  // Starts at 0 and only ever goes down, so any value other than 0 means that a negative total was
  // reported.
  int64_t leastTotal = 0;
  void add(const std::string& e) {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(e);
  }
  int count(const std::string& e) {
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<int>(std::count(events.begin(), events.end(), e));
  }
  void finishUpload(UploadService&, const Message& m, bool ok, const std::optional<std::string>&) override {
    add(std::string(ok ? "uploaded " : "upload failed ") + std::to_string(m->id()));
  }
  // Progress can arrive very often, so just the extremes are kept and nothing is added to the
  // events.
  void downloader(DownloadService&, const Message&, int64_t received, int64_t total) override {
    std::lock_guard<std::mutex> lock(mutex);
    mostReceived = std::max(mostReceived, received);
    leastTotal = std::min(leastTotal, total);
  }
  void finishDownload(DownloadService&, const Message& m, bool ok) override {
    add(std::string(ok ? "done " : "failed ") + std::to_string(m->id()));
  }
};

// Seconds since the epoch by the wall clock, not the steady one, because the result is used for
// message start times that are weighed against when a file was written.
double wallSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A file that cannot be opened reads as an empty string. Comparing the result with non-empty
// contents therefore proves that the file exists as well.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

class HostileTransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(standin_.start());
    std::string base = standin_.baseUrl();
    NgnWebServiceEnvironment env;
    env.ownId = [] { return std::string("01001"); };
    env.passwordDigest = [] { return standin::md5Hex("secret"); };
    // Holds its own copy of the base URL: the environment keeps this function long after SetUp()
    // has returned and the local string is gone.
    env.webUrl = [base](const std::string& path) { return base + path; };
    env.whiteboardHost = [] { return std::string(); };
    NgnWebServiceUtils::setEnvironment(env);
  }
  // Transfers are cancelled while the server and the environment they use still exist; stopping
  // those first would leave running transfers without either. The engine goes last.
  void TearDown() override {
    UploadService::sharedInstance().cancelAll();
    DownloadService::sharedInstance().cancelAll();
    standin_.stop();
    NgnWebServiceUtils::resetEnvironment();
    NgnEngine::destroyInstance();
  }

  static Message received(int64_t id, std::shared_ptr<NgnSMS> body) {
    // As a received body is: parsed from its text.
    auto m = NgnHistoryEvent::createSMSEventWithStatus(HistoryEventStatus_Incoming, "mallory",
                                                       NgnSMS::initWithString(body->fullString()));
    // These messages are mostly not stored, so the test picks the id that its events and temporary
    // file are named after. A test that does store them passes 0 and uses the id found after
    // addEvent().
    m->setId(id);
    return m;
  }

  // A file served by the stand-in at `path`, with `headers`.
  void serve(const std::string& path, const std::string& bytes, standin::Headers headers) {
    // Answers with status 200 whatever the headers claim, so a download that fails does so over
    // the headers, the length or the disk and not over the status.
    standin_.setPathReply(path, standin::Reply{200, bytes, "application/octet-stream"});
    standin_.setPathHeaders(path, std::move(headers));
  }

  // Turns the main loop until `done` holds (real time bound).
  bool pump(const std::function<bool()>& done, int ms = 20000) {
    // Returns false once the time is up, which is why the callers wrap it in ASSERT_TRUE. Each
    // look at the condition first moves the test environment on by one millisecond, so that queued
    // work and delegate calls get their turn.
    return testsupport::waitFor(
        [&] {
          env_.advance(platform::milliseconds(1));
          return done();
        },
        std::chrono::milliseconds(ms), std::chrono::milliseconds(5));
  }

  platform::test::PlatformTestEnv env_;
  standin::OperatorStandin standin_;
};

TEST_F(HostileTransferTest, LinksOfOtherSchemesInAChatBodyContactNobody) {
  auto& service = DownloadService::sharedInstance();
  auto recorder = std::make_shared<Recorder>();
  // A local listener that notes whether anybody connected. The links below point at it, so
  // following one would be seen directly and not just guessed from a failed status.
  testsupport::TcpTrap trap;
  ASSERT_TRUE(trap.ok());
  const std::string at = trap.hostPort();
  std::vector<Message> messages = {
      received(101, NgnSMS::imageSMS("gopher://" + at + "/_HELO%20x%0D%0AQUIT%0D%0A.png")),
      received(102, NgnSMS::audioSMS("dict://" + at + "/d:secret.m4a")),
      received(103, NgnSMS::videoSMS("GOPHER://" + at + "/_x.mp4")),
      received(104, NgnSMS::imageSMS("file:///etc/passwd.png")),
  };
  for (const auto& m : messages) {
    // The link has to be recognised as media first. Without this check the test could pass because
    // there was nothing to download at all.
    ASSERT_TRUE(m->getMediaUrl()) << m->id();
    SCOPED_TRACE(*m->getMediaUrl());
    service.download(m, recorder);
    // Checked right after the call, before the main loop turns: neither the local file nor a
    // picture may be available, the file: link included.
    EXPECT_FALSE(m->keepLocalFileExist());
    EXPECT_EQ(m->getImage(), nullptr);
  }
  // Waits until all four have failed. A refusal still has to reach the delegate, or the user's
  // view would wait for ever.
  ASSERT_TRUE(pump([&] {
    return recorder->count("failed 101") + recorder->count("failed 102") + recorder->count("failed 103") +
               recorder->count("failed 104") ==
           4;
  }));
  for (const auto& m : messages) {
    EXPECT_EQ(m->status(), HistoryEventStatus_DownloadFailed) << m->id();
    // A message without a local file gives an empty path, which does not exist either, so both
    // cases pass.
    EXPECT_FALSE(fs::exists(m->getLocalMediaFile().value_or(""))) << m->id();
  }
  // Asked after the four failures have arrived, when a connection would already have been made.
  EXPECT_FALSE(trap.reached());
}

TEST_F(HostileTransferTest, ADownloadStopsOnceItPassesTheAnnouncedSize) {
  auto& service = DownloadService::sharedInstance();
  auto recorder = std::make_shared<Recorder>();
  // The real stream is 400 MiB, over four thousand times this figure.
  constexpr int64_t kAnnounced = 100000;
  testsupport::LocalHttpServer server;
  // 400 MiB behind a small announced size, and a long stream announcing nothing.
  server.addStream("/big.png", 400 * kMiB, {{"X-Content-Length", std::to_string(kAnnounced)}}, false);
  server.addStream("/bare.png", 400 * kMiB, {}, true);
  ASSERT_TRUE(server.start());
  auto lying = received(111, NgnSMS::imageSMS(server.url("/big.png")));
  auto bare = received(112, NgnSMS::imageSMS(server.url("/bare.png")));
  service.download(lying, recorder);
  service.download(bare, recorder);
  // Given a minute instead of the usual 20 seconds, because the transfer without a size may run up
  // to its larger bound before it is cut off.
  ASSERT_TRUE(pump([&] { return recorder->count("failed 111") + recorder->count("failed 112") == 2; }, 60000));
  // One recorder serves both downloads, so this is the largest progress of either.
  EXPECT_LE(recorder->mostReceived, DownloadData::kMaxUnannounced);
  for (const auto& m : {lying, bare}) {
    EXPECT_EQ(m->status(), HistoryEventStatus_DownloadFailed);
    EXPECT_FALSE(fs::exists(*m->getLocalMediaFile()));
    // Bytes are collected under "<id>_download.tmp" in the documents folder. After a failure
    // neither that file nor the final one may be left behind.
    EXPECT_FALSE(fs::exists(platform::paths::documents() / (std::to_string(m->id()) + "_download.tmp")));
  }
  server.stop();
  // Socket buffers aside, the server got rid of little more than the bounds.
  EXPECT_LT(server.sent(), kAnnounced + DownloadData::kSizeMargin + DownloadData::kMaxUnannounced + 64 * kMiB);
  // The log line names the exact bound, announced size plus margin, which proves that the first
  // download was stopped by that rule and not by some other error.
  EXPECT_TRUE(env_.logContains("the reply is longer than the " +
                               std::to_string(kAnnounced + DownloadData::kSizeMargin) + " bytes allowed"));
}

TEST_F(HostileTransferTest, SizeHeadersAreWholeNumbersInRange) {
  struct Parse {
    const char* text;
    // No value means the header is refused. Blanks around the digits are accepted, but signs,
    // exponents, hex and fractions are not. The largest size taken is 2^40, 1099511627776; one
    // more is out of range, and so is a number too long for 64 bits.
    std::optional<int64_t> value;
  } parses[] = {
      {"2500000", 2500000},
      {" 42\t", 42},
      {"0", 0},
      {"1099511627776", int64_t{1} << 40},
      {"1099511627777", std::nullopt},
      {"1e30", std::nullopt},
      {"-1", std::nullopt},
      {"+5", std::nullopt},
      {"12abc", std::nullopt},
      {"0x10", std::nullopt},
      {"3.5", std::nullopt},
      {"", std::nullopt},
      {"99999999999999999999999999999999", std::nullopt},
  };
  for (const auto& p : parses) EXPECT_EQ(DownloadData::parseSize(p.text), p.value) << p.text;

  auto& service = DownloadService::sharedInstance();
  auto recorder = std::make_shared<Recorder>();
  // The same refusals seen from outside: each string is sent as the size header of a three-byte
  // file, and the download has to fail over the header alone.
  std::vector<std::string> bad = {"1e30", "-5", "99999999999999999999", "0x10"};
  struct statvfs disk {};
  ASSERT_EQ(statvfs(platform::paths::documents().c_str(), &disk), 0);
  // Blocks available to ordinary users times the block size, widened before multiplying. With 10
  // GiB free, the header added below announces 20 GiB and 1 MiB. The case is left out when that
  // exceeds kMaxAnnounced, as it would then be refused for its range and say nothing about the
  // disk.
  int64_t free = static_cast<int64_t>(disk.f_bavail) * static_cast<int64_t>(disk.f_frsize);
  // More than the disk holds, by a margin that other processes freeing space
  // meanwhile cannot close.
  if (2 * free + kMiB <= DownloadData::kMaxAnnounced) bad.push_back(std::to_string(2 * free + kMiB));
  std::vector<Message> messages;
  for (size_t i = 0; i < bad.size(); ++i) {
    // A path of its own for each size, because the headers are set per path.
    std::string path = "/m/size" + std::to_string(i) + ".png";
    serve(path, "abc", {{"X-Content-Length", bad[i]}});
    messages.push_back(received(121 + static_cast<int64_t>(i), NgnSMS::imageSMS(standin_.baseUrl() + path)));
    service.download(messages.back(), recorder);
  }
  // Sums the failures over all messages, so the order in which they finish does not matter.
  ASSERT_TRUE(pump([&] {
    int failed = 0;
    for (const auto& m : messages) failed += recorder->count("failed " + std::to_string(m->id()));
    return failed == static_cast<int>(messages.size());
  }));
  for (size_t i = 0; i < messages.size(); ++i) {
    SCOPED_TRACE(bad[i]);
    EXPECT_EQ(messages[i]->status(), HistoryEventStatus_DownloadFailed);
    EXPECT_FALSE(fs::exists(*messages[i]->getLocalMediaFile()));
  }
  EXPECT_EQ(recorder->leastTotal, 0);  // no progress with a negative total
}

TEST_F(HostileTransferTest, AttachmentsNamedAlikeNeverShareAFile) {
  auto& service = DownloadService::sharedInstance();
  auto recorder = std::make_shared<Recorder>();
  // Counts messages handed on for sending. The function below refers to this local variable, which
  // is why the sender is taken out again later in the test.
  int sipSent = 0;
  iTulvexMessageManager::setSipSender([&](const std::string&, const std::string&, const std::string&) {
    ++sipSent;
    return true;
  });
  // A row stored before attachments had folders of their own: its file
  // sits directly in the media folder.
  const fs::path media = NgnHistorySMSEvent::mediaFolder();
  fs::create_directories(media);
  // The stream is a temporary, so the file is written and closed by the end of this statement. The
  // same form is used for the other files here.
  std::ofstream(media / "beach.png", std::ios::binary) << "old";
  auto oldRow = received(134, NgnSMS::imageSMS(standin_.baseUrl() + "/z/beach.png"));
  // A day before the file was written, as for a row that has long been in the history. The start
  // time is what lets it claim a file lying directly in the media folder.
  oldRow->setStart(wallSeconds() - 86400);

  // The user's own picture, sent through the upload server.
  auto ownBody = NgnSMS::imageSMS("http://local/m/holiday.png");
  // Marks the body's URL as the local one, which is what gets swapped for the server's link after
  // the upload.
  ownBody->setUrlLocal("http://local/m/holiday.png");
  auto own = NgnHistoryEvent::createSMSEventWithStatus(HistoryEventStatus_Outgoing, "bob", ownBody);
  own->setId(131);
  fs::create_directories(own->getLocalMediaFile()->parent_path());
  // The picture has to be in place before uploadMediaMessage() runs, since the upload reads it
  // from there.
  std::ofstream(*own->getLocalMediaFile(), std::ios::binary) << "mine";
  iTulvexMessageManager::uploadMediaMessage(own);
  // The message goes out after its upload, so from here on the row has its final body and can be
  // reloaded like the received ones.
  ASSERT_TRUE(pump([&] { return sipSent == 1; }));

  // Two received pictures of the same name.
  serve("/x/holiday.png", "from-x", {{"X-Content-Length", "6"}});
  // Same last part of the path as the one before, different folder and contents. A file chosen by
  // name alone would be overwritten by whichever finished second.
  serve("/y/holiday.png", "from-y", {{"X-Content-Length", "6"}});
  auto x = received(132, NgnSMS::imageSMS(standin_.baseUrl() + "/x/holiday.png"));
  auto y = received(133, NgnSMS::imageSMS(standin_.baseUrl() + "/y/holiday.png"));
  service.download(x, recorder);
  service.download(y, recorder);
  ASSERT_TRUE(pump([&] { return recorder->count("done 132") + recorder->count("done 133") == 2; }));
  iTulvexMessageManager::setSipSender(nullptr);

  // Each row, as the history reloads it (its text only), finds its own file.
  const Message rows[] = {own, x, y};
  const std::string contents[] = {"mine", "from-x", "from-y"};
  std::set<fs::path> files;
  for (int i = 0; i < 3; ++i) {
    // Built from status and text, with no id and no memory of the download. The location of a file
    // must therefore follow from the body, or a restart would lose it.
    auto reloaded = NgnHistoryEvent::createSMSEventWithStatus(rows[i]->status(), "p", rows[i]->getContentAsString());
    auto file = *reloaded->getLocalMediaFile();
    EXPECT_EQ(file, *rows[i]->getLocalMediaFile());
    EXPECT_EQ(file.filename(), "holiday.png") << file;  // still recognisable
    EXPECT_EQ(readFile(file), contents[i]) << file;
    files.insert(file);
  }
  // The set drops duplicates, so three entries mean three different paths even though the three
  // file names are equal.
  EXPECT_EQ(files.size(), 3u);
  EXPECT_FALSE(fs::exists(media / "holiday.png"));
  // The old row still finds its file.
  EXPECT_EQ(oldRow->getLocalMediaFile(), media / "beach.png");
  EXPECT_EQ(readFile(media / "beach.png"), "old");
  // A message arriving well after a flat file of the same name was written
  // does not take it for its own: it gets its own file once downloaded.
  std::ofstream(media / "image.jpg", std::ios::binary) << "someone else's";
  serve("/w/image.jpg", "newer", {{"X-Content-Length", "5"}});
  auto later = received(135, NgnSMS::imageSMS(standin_.baseUrl() + "/w/image.jpg"));
  // Twice the slack ahead of now, while image.jpg was written just now. The gap is clearly larger
  // than the slack, so the flat file cannot belong to this message.
  later->setStart(wallSeconds() + 2 * NgnFileUtils::kFlatFileSlack);
  EXPECT_NE(later->getLocalMediaFile(), media / "image.jpg");
  service.download(later, recorder);
  ASSERT_TRUE(pump([&] { return recorder->count("done 135") == 1; }));
  EXPECT_EQ(readFile(*later->getLocalMediaFile()), "newer");
  // The download must leave the other file alone as well, not merely read from the right place.
  EXPECT_EQ(readFile(media / "image.jpg"), "someone else's");
}

TEST_F(HostileTransferTest, HostileFileNamesAreCleanedWhereStoredAndWhereSent) {
  const std::string longStem(300, 'a');
  std::string accents;
  // 100 characters but 200 bytes, to see where a name is cut. With ".jpeg" 115 bytes would be left
  // for the stem, which would split a two-byte character, so the cut falls at 114.
  for (int i = 0; i < 100; ++i) accents += "\xC3\xA9";  // "é", two bytes each
  struct Case {
    // The name as it arrives. Control characters, quotes and both slashes are dropped and not
    // replaced, so "a\r\nb.png" becomes "ab.png". A name of nothing but dots or control characters
    // ends up empty, and a long one loses the end of its stem but keeps its extension: 116 letters
    // plus ".png" make 120.
    std::string name;
    std::string expected;
  } cases[] = {
      {"holiday.png", "holiday.png"},
      {"a\r\nb.png", "ab.png"},
      {"say \"cheese\" 'now'.png", "say cheese now.png"},
      {"../../etc/passwd", "....etcpasswd"},
      {"..\\..\\x.png", "....x.png"},
      {"tab\there\x7f\x01.png", "tabhere.png"},
      {"..", ""},
      {"\r\n", ""},
      {longStem + ".png", std::string(116, 'a') + ".png"},
      {accents + ".jpeg", accents.substr(0, 114) + ".jpeg"},
  };
  for (const auto& c : cases) {
    std::string got = NgnFileUtils::sanitizeNetworkFileName(c.name);
    EXPECT_EQ(got, c.expected) << c.name;
    EXPECT_LE(got.size(), NgnFileUtils::kMaxNetworkFileName);
  }

  // In storage: the name a link gives.
  auto named = received(141, NgnSMS::imageSMS(standin_.baseUrl() + "/m2/x.php?f=1&filename=ev%22il%0D%0A.png"));
  // The filename in the query is used instead of "x.php". It is percent-decoded before cleaning:
  // %22 and %0D%0A turn into a quote and a line break, which are then removed.
  EXPECT_EQ(named->getLocalMediaFile()->filename(), "evil.png");
  auto longName = received(142, NgnSMS::imageSMS(standin_.baseUrl() + "/m2/x.php?f=2&filename=" + longStem + ".png"));
  EXPECT_EQ(longName->getLocalMediaFile()->filename().string().size(), NgnFileUtils::kMaxNetworkFileName);

  // Where sent: the upload's filename="..." cannot be broken out of.
  std::string body = UploadData::multipartBody("U", "C", "H", "T", "a\"\r\nContent-Type: text/html\r\n\r\nx.png", "B");
  // Without its quote, line breaks and slash the name is one harmless run of characters, and the
  // blank line directly after it starts the content "B". Any of them left in would end the name
  // early and begin a header of its own.
  EXPECT_NE(body.find("filename=\"aContent-Type: texthtmlx.png\"\r\n\r\nB\r\n"), std::string::npos) << body;

  auto& uploads = UploadService::sharedInstance();
  auto recorder = std::make_shared<Recorder>();
  // Once decoded, the name holds a quote and a line break followed by what looks like a header,
  // and it is over 300 characters long, so cleaning and shortening are tried together in a real
  // upload.
  const std::string link = "http://local/m/x%22%0D%0AX-Evil:%201" + longStem + ".png";
  auto sms = NgnSMS::imageSMS(link);
  sms->setUrlLocal(link);
  auto mine = NgnHistoryEvent::createSMSEventWithStatus(HistoryEventStatus_Outgoing, "bob", sms);
  mine->setId(143);
  auto file = *mine->getLocalMediaFile();
  // The file goes where the message itself expects it, so the upload finds it under the cleaned
  // name.
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << "picture";
  uploads.upload(mine, recorder);
  ASSERT_TRUE(pump([&] { return recorder->count("uploaded 143") == 1; }));
  auto sent = standin_.uploadedFiles();
  // ASSERT, because the following lines read the first entry.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].bytes, "picture");
  EXPECT_EQ(sent[0].fileName.find_first_of("\r\n\""), std::string::npos) << sent[0].fileName;
  EXPECT_EQ(sent[0].fileName.size(), NgnFileUtils::kMaxNetworkFileName);
  // Just the quote and the line break are gone. The rest of the name is kept in order, and the
  // shortening took letters from the end of the stem.
  EXPECT_EQ(sent[0].fileName.rfind("xX-Evil: 1aaa", 0), 0u) << sent[0].fileName;
}

// Records the thread of every change to the history table.
struct UpdateWatch {
  std::mutex mutex;
  std::vector<std::thread::id> threads;
  // SQLite calls this on the thread that makes the change, which is what the test wants to know.
  // It is static because SQLite takes a plain function and hands back the pointer given at
  // registration as `self`.
  static void hook(void* self, int op, const char*, const char* table, sqlite3_int64) {
    auto* w = static_cast<UpdateWatch*>(self);
    // Adding a message is an insert and is not recorded; just updates of existing history rows
    // count.
    if (op != SQLITE_UPDATE || std::string(table) != "hist_event") return;
    std::lock_guard<std::mutex> lock(w->mutex);
    w->threads.push_back(std::this_thread::get_id());
  }
  size_t size() {
    std::lock_guard<std::mutex> lock(mutex);
    return threads.size();
  }
};

TEST_F(HostileTransferTest, TheHistoryUpdateOfADownloadRunsOnTheMainThread) {
  auto* engine = NgnEngine::getInstance();
  // Storage is started first, since the history works on the database it opens.
  ASSERT_TRUE(engine->getStorageService()->start());
  auto* history = engine->getHistoryService();
  ASSERT_TRUE(history->start());
  auto db = engine->getStorageService()->database();  // the connection the history writes through
  ASSERT_TRUE(db);
  UpdateWatch watch;
  // The hook belongs to one connection, so it has to be set on the one the history writes through;
  // changes made over another would go unseen.
  sqlite3_update_hook(db->handle(), &UpdateWatch::hook, &watch);

  // One refused at its answer, one named by the server and then failed
  // for want of an announced size... both end with status 64 stored.
  serve("/m/refused.png", "abc", {{"X-Content-Length", "1e30"}});
  standin_.setMediaFile("unannounced.png", "abc", false);
  auto recorder = std::make_shared<Recorder>();
  std::vector<Message> messages = {
      received(0, NgnSMS::imageSMS(standin_.baseUrl() + "/m/refused.png")),
      received(0, NgnSMS::imageSMS(standin_.baseUrl() + "/m/unannounced.png")),
  };
  for (const auto& m : messages) {
    // Storing comes before downloading: the message needs its row id, both for the update to find
    // the row and for the event strings awaited below.
    ASSERT_TRUE(history->addEvent(m));
    DownloadService::sharedInstance().download(m, recorder);
  }
  ASSERT_TRUE(pump([&] {
    return recorder->count("failed " + std::to_string(messages[0]->id())) +
               recorder->count("failed " + std::to_string(messages[1]->id())) ==
           2;
  }));
  // Taken out before `watch` goes out of scope, and before its list is read below without the
  // lock.
  sqlite3_update_hook(db->handle(), nullptr, nullptr);
  // At least one update for each of the two messages. Without this, an empty list would let the
  // loop below pass without checking anything.
  ASSERT_GE(watch.size(), 2u);
  // The test thread is the main thread here, as it is the one turning the loop in pump().
  for (auto id : watch.threads) EXPECT_EQ(id, std::this_thread::get_id());
  for (const auto& m : messages) {
    // Reads the row back from the history, so the failed status is known to be stored and not
    // merely set on the object.
    auto stored = history->eventWithId(m->id());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->status(), HistoryEventStatus_DownloadFailed);
  }
}

}  // namespace

// A disk that refuses the download's bytes: a full one (a small tmpfs as the
// documents folder) or a refusal no free-space figure foretells (a quota,
// an I/O error: the temporary file is a link to /dev/full). Either way the
// download fails, leaves no file, and works once the disk takes it.
TEST_F(HostileTransferTest, ADownloadTheDiskRefusesFailsLeavesNoFileAndWorksAgainLater) {
  // Puts a file system of 256 KiB over the documents folder, so it can be filled without touching
  // the machine's real disk.
  itulvex::test::SmallDisk disk(platform::paths::documents(), "256k");
  // Mounting may not be possible where the tests run; the test is then skipped with the reason
  // given.
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  auto& service = DownloadService::sharedInstance();
  auto recorder = std::make_shared<Recorder>();
  // 64 KiB fits into the 256 KiB disk, so the second try succeeds once the space is free again.
  const std::string body(64 * 1024, 'p');
  struct Case {
    const char* name;
    // Makes the disk refuse the message with this id. It has to run before the download starts, as
    // the second case occupies the name of its temporary file.
    std::function<void(int64_t id)> refuse;
  } cases[] = {
      {"full disk", [&](int64_t) { ASSERT_TRUE(disk.fill()); }},
      {"refused at the flush",
       [](int64_t id) {
         // Opening the temporary file follows the link, and writes to /dev/full fail with "no
         // space left" although the disk reports room. The error therefore surfaces when bytes are
         // written out, not in a check beforehand.
         fs::create_symlink("/dev/full", platform::paths::documents() / (std::to_string(id) + "_download.tmp"));
       }},
  };
  int64_t id = 140;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = "/m/photo" + std::to_string(++id) + ".png";
    // Announces the true size, so the length rules are satisfied and the disk is the sole reason
    // for failure.
    serve(path, body, {{"X-Content-Length", std::to_string(body.size())}});
    auto m = received(id, NgnSMS::imageSMS(standin_.baseUrl() + path));
    c.refuse(id);
    service.download(m, recorder);
    ASSERT_TRUE(pump([&] { return recorder->count("failed " + std::to_string(id)) == 1; }));
    EXPECT_EQ(recorder->count("done " + std::to_string(id)), 0);
    EXPECT_EQ(m->status(), HistoryEventStatus_DownloadFailed);
    EXPECT_FALSE(fs::exists(*m->getLocalMediaFile()));
    // Looks at the name itself and does not follow it, so a link left behind counts as a leftover
    // too, whatever it points to.
    EXPECT_FALSE(fs::exists(fs::symlink_status(platform::paths::documents() / (std::to_string(id) + "_download.tmp"))));
    EXPECT_TRUE(env_.logContains("not enough space")) << c.name;

    // Room again: the same message downloads whole.
    disk.release();
    // The failure changed the status; setting it back lets the second try start from the same
    // state as the first.
    m->setStatus(HistoryEventStatus_Incoming);
    service.download(m, recorder);
    ASSERT_TRUE(pump([&] { return recorder->count("done " + std::to_string(id)) == 1; }));
    // Comparing the full contents also rules out a file that continues from, or is mixed with,
    // what the failed try had written.
    EXPECT_EQ(readFile(*m->getLocalMediaFile()), body);
  }
}
