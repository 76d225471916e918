#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "engine/services/impl/NgnConfigurationService.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnHistoryEvent.h"
#include "engine/services/impl/NgnWebServiceUtils.h"
#include "messaging/BaloonCellTransfer.h"
#include "messaging/DownloadService.h"
#include "messaging/NgnSMS.h"
#include "messaging/UploadService.h"
#include "platform/PhotoAlbum.h"
#include "tests/support/PlatformTestEnv.h"
#include "tests/support/WaitFor.h"
#include "tools/operator-standin/OperatorStandin.h"

namespace {

using Message = std::shared_ptr<NgnHistorySMSEvent>;

// Records what a delegate hears, in order.
struct Recorder : UploadServiceDelegate, DownloadServiceDelegate {
  // Guards both vectors, so an event can be added on one thread while a waiting test counts on
  // another.
  std::mutex mutex;
  std::vector<std::string> events;
  std::vector<std::optional<std::string>> replies;
  void add(const std::string& e) {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(e);
  }
  // Compares whole strings, so "done 4" does not count "done 41". Tests use the exact number to
  // prove that an event came once, not merely that it came.
  int count(const std::string& e) {
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<int>(std::count(events.begin(), events.end(), e));
  }
  void beginUpload(UploadService&, const Message& m) override { add("begin " + std::to_string(m->id())); }
  void finishUpload(UploadService&, const Message& m, bool ok, const std::optional<std::string>& reply) override {
    // add() takes and releases the mutex itself. The lock for the replies must come after it,
    // since std::mutex is not recursive and holding it across add() would deadlock.
    add(std::string(ok ? "done " : "failed ") + std::to_string(m->id()));
    std::lock_guard<std::mutex> lock(mutex);
    replies.push_back(reply);
  }
  void beginDownload(DownloadService&, const Message& m) override { add("begin " + std::to_string(m->id())); }
  // Carries no id, unlike the other events, so a count of it covers every message reported to this
  // recorder.
  void downloader(DownloadService&, const Message&, int64_t, int64_t) override { add("progress"); }
  void finishDownload(DownloadService&, const Message& m, bool ok) override {
    add(std::string(ok ? "done " : "failed ") + std::to_string(m->id()));
  }
};

class TransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes gtest skip the test body, so no test runs without its server.
    ASSERT_TRUE(standin_.start());
    std::string base = standin_.baseUrl();
    NgnWebServiceEnvironment env;
    // This id and the digest below go into the signature of each upload; the upload test
    // recomputes it from the same two values.
    env.ownId = [] { return std::string("01001"); };
    env.passwordDigest = [] { return standin::md5Hex("secret"); };
    // Captures the base address by value, because the lambda stays installed after SetUp has
    // returned.
    env.webUrl = [base](const std::string& path) { return base + path; };
    env.whiteboardHost = [] { return std::string(); };
    NgnWebServiceUtils::setEnvironment(env);
  }
  void TearDown() override {
    // Transfers end before the server and the settings go away. Both services are shared by the
    // whole process, so a transfer left over here would still hold one of the three slots in the
    // next test.
    UploadService::sharedInstance().cancelAll();
    DownloadService::sharedInstance().cancelAll();
    standin_.setPathHang("/m2/x.php", false);
    standin_.stop();
    NgnWebServiceUtils::resetEnvironment();
    NgnEngine::destroyInstance();  // the services store through the process's engine
  }

  // A picture message whose local file holds `bytes` (no file when nullopt).
  Message picture(int64_t id, const std::optional<std::string>& bytes) {
    // The id is part of the file name, so message 41 links to /m/pic41.png. Tests register server
    // files and hold back paths under the same pattern.
    auto sms = NgnSMS::imageSMS(standin_.baseUrl() + "/m/pic" + std::to_string(id) + ".png");
    auto m = NgnHistoryEvent::createSMSEventWithStatus(HistoryEventStatus_Outgoing, "bob", sms);
    m->setId(id);
    if (bytes) {
      auto file = *m->getLocalMediaFile();
      // An ofstream creates the file but not its folders, so without this the write would fail and
      // the upload would find no file.
      std::filesystem::create_directories(file.parent_path());
      // The temporary stream is closed at the end of the statement, so the bytes are in the file
      // before the message is handed to a service.
      std::ofstream(file, std::ios::binary) << *bytes;
    }
    return m;
  }

  // Turns the main loop until `done` holds (real time bound).
  bool pump(const std::function<bool()>& done, int ms = 10000) {
    // Each round first advances the loop and then tests the condition, so the condition sees the
    // work that round delivered. Waiting without the advance would never see a delegate event that
    // a connection's thread has queued for the main loop. Returns false when the time runs out,
    // which is why callers assert on it.
    return testsupport::waitFor(
        [&] {
          env_.advance(platform::milliseconds(1));
          return done();
        },
        std::chrono::milliseconds(ms), std::chrono::milliseconds(5));
  }

  // Declared before the server, so it is constructed first and destroyed last.
  platform::test::PlatformTestEnv env_;
  standin::OperatorStandin standin_;
};

TEST_F(TransferTest, MultipartBodyIsByteExact) {
  // Each field is followed by a boundary line and the file part opens with one of its own, so the
  // boundary stands twice in a row after "t". The file bytes are followed by two line ends, then
  // the closing boundary with its trailing dashes.
  std::string expected =
      "--*22048888=4x22*\r\n"
      "Content-Disposition:\"form-data\";name=\"u\"\r\n\r\nU\r\n--*22048888=4x22*\r\n"
      "Content-Disposition:\"form-data\";name=\"c\"\r\n\r\nC\r\n--*22048888=4x22*\r\n"
      "Content-Disposition:\"form-data\";name=\"h\"\r\n\r\nH\r\n--*22048888=4x22*\r\n"
      "Content-Disposition:\"form-data\";name=\"t\"\r\n\r\nT\r\n--*22048888=4x22*\r\n"
      "--*22048888=4x22*\r\n"
      "Content-Disposition:\"form-data\";name=\"file\";filename=\"a.png\"\r\n\r\n"
      "\x01\x02\r\n\r\n--*22048888=4x22*--\r\n";
  EXPECT_EQ(UploadData::multipartBody("U", "C", "H", "T", "a.png", "\x01\x02"), expected);
}

TEST_F(TransferTest, FourUploadsRunThreeAtOnceAndTheFourthFollows) {
  auto& service = UploadService::sharedInstance();
  // With replies held back no upload can finish, so the first three keep their slots and the
  // fourth has to wait.
  standin_.setPathHang("/m2/x.php", true);
  auto recorder = std::make_shared<Recorder>();
  std::vector<Message> messages;
  for (int i = 1; i <= 4; ++i) messages.push_back(picture(i, "file-" + std::to_string(i)));
  // The return value tells the state: 0.0 for an upload that has just started, -1.0 for one that
  // waits for a slot.
  EXPECT_EQ(service.upload(messages[0], recorder), 0.0f);
  EXPECT_EQ(service.upload(messages[1], recorder), 0.0f);
  EXPECT_EQ(service.upload(messages[2], recorder), 0.0f);
  EXPECT_EQ(service.upload(messages[3], recorder), -1.0f);
  EXPECT_EQ(service.upload(messages[3], recorder), -1.0f);  // already waiting
  // The same message read again from the history is another object: still one transfer.
  EXPECT_EQ(service.upload(picture(4, "file-4"), recorder), -1.0f);
  EXPECT_EQ(service.uploading(4), -1.0f);
  // -2.0 stands for a message the service is not handling, which is also what a finished or
  // stopped one gives.
  EXPECT_EQ(service.uploading(99), -2.0f);
  float p = service.uploading(1);
  EXPECT_GE(p, 0.0f);
  EXPECT_LE(p, 1.0f);
  // Queueing a running one again adds no second request.
  EXPECT_GE(service.upload(messages[0], recorder), 0.0f);
  ASSERT_TRUE(pump([&] { return standin_.requestsTo("/m2/x.php").size() == 3; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // time for a wrong fourth request to show
  EXPECT_EQ(standin_.requestsTo("/m2/x.php").size(), 3u);
  // messages() holds the waiting ones only: four were queued, three are running, one is left.
  EXPECT_EQ(service.messages().size(), 1u);

  standin_.setPathHang("/m2/x.php", false);
  // Released together, the first three may end in any order, and the
  // fourth may overtake them.
  ASSERT_TRUE(pump([&] {
    // Counts over all four ids instead of waiting for the last one, since the order of the ends is
    // not fixed.
    int done = 0;
    for (int i = 1; i <= 4; ++i) done += recorder->count("done " + std::to_string(i));
    return done == 4;
  }));
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(recorder->count("done " + std::to_string(i)), 1) << i;
  EXPECT_EQ(recorder->count("begin 4"), 1);
  auto requests = standin_.requestsTo("/m2/x.php");
  ASSERT_EQ(requests.size(), 4u);
  // The request is what the server expects, file bytes included.
  const auto& last = requests.back();
  EXPECT_EQ(last.header("Content-Type"), "multipart/form-data;boundary=*22048888=4x22*");
  EXPECT_NE(last.body.find("name=\"u\"\r\n\r\n01001\r\n"), std::string::npos);
  EXPECT_NE(last.body.find("filename=\"pic4.png\"\r\n\r\nfile-4\r\n\r\n--*22048888=4x22*--\r\n"), std::string::npos);
  auto tAt = last.body.find("name=\"t\"\r\n\r\n");
  ASSERT_NE(tAt, std::string::npos);
  // The marker name="t" is 8 characters and the two line ends are 4, so the value starts 12 after
  // the match and runs to the next line end. The value is taken from the request because the test
  // cannot know it beforehand.
  std::string t = last.body.substr(tAt + 12, last.body.find("\r\n", tAt + 12) - tAt - 12);
  auto hAt = last.body.find("name=\"h\"\r\n\r\n") + 12;
  // The "h" field is the 32-digit MD5 of id, password digest and "t", joined as a query string.
  // Changing the order or the separators on either side breaks the match.
  EXPECT_EQ(last.body.substr(hAt, 32), standin::md5Hex("u=01001&p=" + standin::md5Hex("secret") + "&t=" + t));
  EXPECT_TRUE(pump([&] { return service.uploadingMessages().empty(); }));
}

TEST_F(TransferTest, StoppingARunningUploadFailsItOnceAndStartsTheNext) {
  auto& service = UploadService::sharedInstance();
  standin_.setPathHang("/m2/x.php", true);
  auto recorder = std::make_shared<Recorder>();
  std::vector<Message> messages;
  for (int i = 11; i <= 14; ++i) {
    messages.push_back(picture(i, "x"));
    service.upload(messages.back(), recorder);
  }
  // Waits until the three requests have reached the server, so that stop() meets an upload that is
  // really under way.
  ASSERT_TRUE(pump([&] { return standin_.requestsTo("/m2/x.php").size() == 3; }));
  service.stop(11);
  // Stopping 11 frees its slot, and 14, the only one waiting, must begin without any further call.
  ASSERT_TRUE(pump([&] { return recorder->count("failed 11") == 1 && recorder->count("begin 14") == 1; }));
  EXPECT_EQ(messages[0]->status(), HistoryEventStatus_Failed);
  EXPECT_EQ(service.uploading(11), -2.0f);
  EXPECT_GE(service.uploading(14), 0.0f);
  // cancelUpload ends silently and leaves the status alone.
  service.cancelUpload(12);
  EXPECT_EQ(messages[1]->status(), HistoryEventStatus_Outgoing);
  standin_.setPathHang("/m2/x.php", false);
  ASSERT_TRUE(pump([&] { return recorder->count("done 14") == 1 && recorder->count("done 13") == 1; }));
  // Turns the loop once more, so that a second end for 11 or a late one for 12 would be recorded
  // before the counts are checked.
  env_.advance(platform::milliseconds(10));
  EXPECT_EQ(recorder->count("failed 11"), 1);
  EXPECT_EQ(recorder->count("failed 12") + recorder->count("done 12"), 0);
}

TEST_F(TransferTest, UnreadableFilesAndErrorRepliesFailTheUpload) {
  auto& service = UploadService::sharedInstance();
  auto recorder = std::make_shared<Recorder>();
  auto missing = picture(21, std::nullopt);
  service.upload(missing, recorder);
  ASSERT_TRUE(pump([&] { return recorder->count("failed 21") == 1; }));
  EXPECT_EQ(missing->status(), HistoryEventStatus_Failed);
  // The upload fails before a request is made, so the server has seen nothing.
  EXPECT_TRUE(standin_.requestsTo("/m2/x.php").empty());

  standin_.setPathReply("/m2/x.php", standin::Reply{500, "oops", "text/plain"});
  auto refused = picture(22, "x");
  service.upload(refused, recorder);
  ASSERT_TRUE(pump([&] { return recorder->count("failed 22") == 1; }));
  EXPECT_EQ(refused->status(), HistoryEventStatus_Failed);
  // The slot is freed on the connection thread right after the delegates
  // were handed the end.
  EXPECT_TRUE(pump([&] { return service.uploading(22) == -2.0f; }));
}

// The message is the one the chat screen draws and the history lists, on
// the main thread: a connection's thread ending the upload leaves it alone,
// and it turns failed when the main loop next runs, before the delegates
// hear of the end.
TEST_F(TransferTest, AFailedUploadMarksItsMessageOnTheMainThread) {
  auto& service = UploadService::sharedInstance();
  standin_.setPathReply("/m2/x.php", standin::Reply{500, "oops", "text/plain"});
  auto recorder = std::make_shared<Recorder>();
  auto message = picture(31, "x");
  service.upload(message, recorder);
  // The main loop is not turned while the connection's thread ends it.
  ASSERT_TRUE(testsupport::waitFor([&] { return env_.logContains("upload of message 31 failed"); },
                                   std::chrono::seconds(10), std::chrono::milliseconds(5)));
  // Here the timeout is the passing result: the status must stay as it was for the whole 200 ms.
  EXPECT_FALSE(testsupport::waitFor([&] { return message->status() != HistoryEventStatus_Outgoing; },
                                    std::chrono::milliseconds(200), std::chrono::milliseconds(5)))
      << "changed by the connection's thread";
  ASSERT_TRUE(pump([&] { return recorder->count("failed 31") == 1; }));
  EXPECT_EQ(message->status(), HistoryEventStatus_Failed);
}

TEST_F(TransferTest, BubbleSizeLabels) {
  struct Case {
    int64_t bytes;
    const char* text;
  } cases[] = {{0, "0.0 KB"}, {1536, "1.5 KB"}, {1023999, "1000.0 KB"}, {1024000, "0.98 MB"}, {2621440, "2.50 MB"}};
  // KB is bytes/1024 with one decimal, MB is bytes/1048576 with two. The change comes at 1024000
  // bytes, 1000 KB: 1023999 still rounds to "1000.0 KB", while one byte more gives 1024000/1048576
  // = 0.977, shown as "0.98 MB".
  for (const auto& c : cases) EXPECT_EQ(BaloonCell::sizeText(c.bytes), c.text) << c.bytes;
  EXPECT_EQ(BaloonCell::sizeLabel(1536, 2621440), "1.5 KB/2.50 MB");
}

// --- Downloads ---------------------------------------------------------------

TEST_F(TransferTest, LargeDownloadFlushesTwiceThenOnceAtTheEnd) {
  auto message = picture(31, std::nullopt);
  auto recorder = std::make_shared<Recorder>();
  auto list = std::make_shared<TransferDelegateList<DownloadServiceDelegate>>();
  list->addDelegate(recorder);
  // Drives the download object by calling its connection callbacks by hand, with no server
  // involved, so the size of each piece and thus the moment of each flush is fixed.
  auto data = DownloadData::create(message, list, &DownloadService::sharedInstance());
  auto connection = NgnURLConnection::initWithRequest(NgnURLRequest{}, data.get());
  NgnURLResponse response;
  response.statusCode = 200;
  // The expected size comes from this header. It equals the number of bytes fed below, and a
  // download without it counts as failed.
  response.headers = {{"X-Content-Length", "2500000"}};
  data->didReceiveResponse(*connection, response);
  const std::string piece(65536, 'z');
  size_t sent = 0;
  std::vector<uintmax_t> fileSizes;
  // 2500000 bytes in pieces of 65536 make 38 full pieces and a last one of 9632, so 39 calls.
  while (sent < 2500000) {
    size_t n = std::min<size_t>(piece.size(), 2500000 - sent);
    data->didReceiveData(*connection, std::string_view(piece.data(), n));
    sent += n;
    std::error_code ec;
    auto size = std::filesystem::file_size(data->tmpFile(), ec);
    // Before the first flush there is no temporary file and file_size reports an error, which is
    // skipped. Afterwards a size is kept only when it differs from the last, leaving one entry per
    // flush.
    if (!ec && (fileSizes.empty() || fileSizes.back() != size)) fileSizes.push_back(size);
  }
  EXPECT_EQ(data->flushCount(), 2);
  // Data is held in memory and written out after 16 pieces, 1048576 bytes, and again after 32. The
  // remaining 402848 bytes stay in memory until the end.
  EXPECT_EQ(fileSizes, (std::vector<uintmax_t>{16 * 65536, 32 * 65536}));
  data->connectionDidFinishLoading(*connection);
  EXPECT_EQ(data->flushCount(), 3);
  // Finishing writes the rest, and the bytes end up under the message's local name with no
  // temporary file left.
  EXPECT_FALSE(std::filesystem::exists(data->tmpFile()));
  EXPECT_EQ(std::filesystem::file_size(*message->getLocalMediaFile()), 2500000u);
  EXPECT_EQ(recorder->count("done 31"), 1);
  // One progress event for each of the 39 pieces, whether or not the piece caused a flush.
  EXPECT_EQ(recorder->count("progress"), 39);
}

TEST_F(TransferTest, DownloadsFromTheServerWithAndWithoutALength) {
  auto& service = DownloadService::sharedInstance();
  auto recorder = std::make_shared<Recorder>();
  std::string bytes(300000, 'q');
  standin_.setMediaFile("pic41.png", bytes);
  // The last argument keeps the server from announcing a length.
  standin_.setMediaFile("pic42.png", "nolength", false);
  auto good = picture(41, std::nullopt);
  auto bare = picture(42, std::nullopt);
  EXPECT_EQ(service.download(good, recorder), 0.0f);
  EXPECT_EQ(service.download(bare, recorder), 0.0f);
  ASSERT_TRUE(pump([&] { return recorder->count("done 41") + recorder->count("failed 42") == 2; }));
  std::ifstream in(*good->getLocalMediaFile(), std::ios::binary);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), bytes);
  EXPECT_NE(good->status(), HistoryEventStatus_DownloadFailed);
  // Without a length the bytes stay, but the download counts as failed.
  EXPECT_EQ(bare->status(), HistoryEventStatus_DownloadFailed);
  EXPECT_TRUE(std::filesystem::exists(*bare->getLocalMediaFile()));
  EXPECT_FALSE(std::filesystem::exists(platform::paths::documents() / "41_download.tmp"));
}

TEST_F(TransferTest, StoppingADownloadRemovesItsTemporaryFileAndStartsTheNext) {
  auto& service = DownloadService::sharedInstance();
  auto recorder = std::make_shared<Recorder>();
  for (int i = 51; i <= 54; ++i) {
    standin_.setMediaFile("pic" + std::to_string(i) + ".png", "abc");
    // Held back, 51 to 53 fill the three slots and 54 has to wait.
    standin_.setPathHang("/m/pic" + std::to_string(i) + ".png", true);
  }
  std::vector<Message> messages;
  for (int i = 51; i <= 54; ++i) {
    messages.push_back(picture(i, std::nullopt));
    service.download(messages.back(), recorder);
  }
  EXPECT_EQ(service.downloading(54), -1.0f);
  auto tmp = platform::paths::documents() / "51_download.tmp";
  // The server sends nothing while it holds the reply, so the test writes the partial file itself,
  // under the name the service uses for message 51.
  std::ofstream(tmp) << "partial";
  service.stop(51);
  ASSERT_TRUE(pump([&] { return recorder->count("failed 51") == 1; }));
  EXPECT_FALSE(std::filesystem::exists(tmp));
  EXPECT_EQ(messages[0]->status(), HistoryEventStatus_DownloadFailed);
  // 54 has moved from waiting (-1.0) to running, in the slot that 51 gave up.
  EXPECT_GE(service.downloading(54), 0.0f);
  for (int i = 52; i <= 54; ++i) standin_.setPathHang("/m/pic" + std::to_string(i) + ".png", false);
  ASSERT_TRUE(pump([&] { return recorder->count("done 54") == 1; }));
}

// As for an upload: the connection's thread ending a download leaves the
// message to the main thread, which marks it failed when its loop next runs.
TEST_F(TransferTest, AFailedDownloadMarksItsMessageOnTheMainThread) {
  auto& service = DownloadService::sharedInstance();
  auto recorder = std::make_shared<Recorder>();
  // No file is registered for this picture, so the server answers with an error and the download
  // fails.
  auto message = picture(66, std::nullopt);
  const auto before = message->status();
  service.download(message, recorder);
  ASSERT_TRUE(testsupport::waitFor([&] { return env_.logContains("download of message 66 failed"); },
                                   std::chrono::seconds(10), std::chrono::milliseconds(5)));
  EXPECT_FALSE(testsupport::waitFor([&] { return message->status() != before; }, std::chrono::milliseconds(200),
                                    std::chrono::milliseconds(5)))
      << "changed by the connection's thread";
  ASSERT_TRUE(pump([&] { return recorder->count("failed 66") == 1; }));
  EXPECT_EQ(message->status(), HistoryEventStatus_DownloadFailed);
}

TEST_F(TransferTest, AnErrorReplyFailsTheDownloadAndLeavesTheLocalFileAlone) {
  auto& service = DownloadService::sharedInstance();
  auto recorder = std::make_shared<Recorder>();
  // "/m/pic65.png" is unknown to the server: 404 with an error page, here
  // even with a length announced.
  standin_.setPathHeaders("/m/pic65.png", {{"X-Content-Length", "36"}});
  auto message = picture(65, std::string("earlier copy"));
  service.download(message, recorder);
  ASSERT_TRUE(pump([&] { return recorder->count("failed 65") == 1; }));
  EXPECT_EQ(message->status(), HistoryEventStatus_DownloadFailed);
  std::ifstream in(*message->getLocalMediaFile(), std::ios::binary);
  std::stringstream got;
  got << in.rdbuf();
  // The error page must not replace a file that was there before.
  EXPECT_EQ(got.str(), "earlier copy");
  EXPECT_FALSE(std::filesystem::exists(platform::paths::documents() / "65_download.tmp"));
  // The slot is freed on the connection thread right after the delegates
  // were handed the end.
  EXPECT_TRUE(pump([&] { return service.downloading(65) == -2.0f; }));
}

TEST_F(TransferTest, AnUnwritableTemporaryFileFailsTheDownloadAndFreesItsSlot) {
  auto& service = DownloadService::sharedInstance();
  auto recorder = std::make_shared<Recorder>();
  // Folders where the temporary files should go: they cannot be opened,
  // neither at the end (61, 63) nor for a flush on the way (62).
  standin_.setMediaFile("pic61.png", "abc");
  // Large enough to need a flush before the end, which comes at about 1 MiB, so this one fails
  // while data is still arriving.
  standin_.setMediaFile("pic62.png", std::string(1500000, 'b'));
  // An empty file has nothing to write, yet it must still fail when its temporary file cannot be
  // opened.
  standin_.setMediaFile("pic63.png", "");
  standin_.setMediaFile("pic66.png", "fine");
  std::vector<Message> broken;
  for (int id : {61, 62, 63}) {
    // A directory of that name makes opening the temporary file for writing fail.
    std::filesystem::create_directories(platform::paths::documents() / (std::to_string(id) + "_download.tmp"));
    broken.push_back(picture(id, std::nullopt));
    EXPECT_EQ(service.download(broken.back(), recorder), 0.0f);
  }
  auto waiting = picture(66, std::nullopt);
  // The three broken downloads hold the slots, so this one can finish only if a failure hands its
  // slot on.
  EXPECT_EQ(service.download(waiting, recorder), -1.0f);
  ASSERT_TRUE(pump([&] {
    return recorder->count("failed 61") + recorder->count("failed 62") + recorder->count("failed 63") == 3 &&
           recorder->count("done 66") == 1;
  }));
  for (const auto& m : broken) {
    EXPECT_EQ(m->status(), HistoryEventStatus_DownloadFailed) << m->id();
    EXPECT_FALSE(std::filesystem::exists(*m->getLocalMediaFile())) << m->id();
  }
  // The slots are freed on the connection threads right after the
  // delegates were handed the end.
  EXPECT_TRUE(pump([&] { return service.downloadingMessages().empty(); }));
}

TEST_F(TransferTest, AutoSaveCopiesOnlySuccessfulPictureAndVideoDownloadsToTheAlbum) {
  auto& service = DownloadService::sharedInstance();
  auto recorder = std::make_shared<Recorder>();
  NgnEngine::getInstance()->getConfigurationService()->setDefaultBoolWithKey(DownloadService::kChatAutoSave, true);
  standin_.setMediaFile("pic71.png", "picture-bytes");
  // Sent without a length, so it fails although its bytes arrive; this is the picture that must
  // not reach the album.
  standin_.setMediaFile("pic72.png", "unannounced", false);
  standin_.setMediaFile("clip73.mp4", "video-bytes");
  standin_.setMediaFile("note74.m4a", "audio-bytes");
  auto good = picture(71, std::nullopt);
  auto failed = picture(72, std::nullopt);
  auto video = NgnHistoryEvent::createSMSEventWithStatus(HistoryEventStatus_Outgoing, "bob",
                                                         NgnSMS::videoSMS(standin_.baseUrl() + "/m/clip73.mp4"));
  video->setId(73);
  auto audio = NgnHistoryEvent::createSMSEventWithStatus(HistoryEventStatus_Outgoing, "bob",
                                                         NgnSMS::audioSMS(standin_.baseUrl() + "/m/note74.m4a"));
  audio->setId(74);
  for (const auto& m : {good, failed, video, audio}) service.download(m, recorder);
  ASSERT_TRUE(pump([&] {
    return recorder->count("done 71") + recorder->count("failed 72") + recorder->count("done 73") +
               recorder->count("done 74") ==
           4;
  }));
  // A failed download saves nothing, audio is not album material.
  EXPECT_EQ(platform::album::contents(), (std::vector<std::filesystem::path>{platform::album::folder() / "clip73.mp4",
                                                                             platform::album::folder() / "pic71.png"}));
  std::ifstream in(platform::album::folder() / "pic71.png", std::ios::binary);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), "picture-bytes");

  // Switched off: nothing more.
  NgnEngine::getInstance()->getConfigurationService()->setDefaultBoolWithKey(DownloadService::kChatAutoSave, false);
  standin_.setMediaFile("pic75.png", "more");
  auto off = picture(75, std::nullopt);
  service.download(off, recorder);
  ASSERT_TRUE(pump([&] { return recorder->count("done 75") == 1; }));
  // Still the two files from before, so the setting is read for each download and not just once.
  EXPECT_EQ(platform::album::contents().size(), 2u);
}

TEST_F(TransferTest, FileNamesFromTheServerOrTheLinkStayInsideTheMediaFolder) {
  auto& service = DownloadService::sharedInstance();
  auto recorder = std::make_shared<Recorder>();
  const auto media = NgnHistorySMSEvent::mediaFolder();
  // The three links share one path and one reply. Its body is 3 bytes long, matching the announced
  // length, so the downloads succeed and only the naming differs.
  standin_.setPathReply("/m2/x.php", standin::Reply{200, "abc", "application/octet-stream"});
  standin_.setPathHeaders(
      "/m2/x.php", {{"X-Content-Length", "3"}, {"Content-Disposition", "attachment; filename=\"../../x<y>&z.png\""}});
  struct Case {
    int64_t id;
    std::string query;
  } cases[] = {
      {81, "?f=abc"},                              // named by the server's suggestion
      {82, "?f=abc&filename=..%2F..%2Fevil.png"},  // named by the link
      {83, "?f=abc&filename=..%2F.."},             // nothing left of the name
  };
  std::vector<Message> messages;
  for (const auto& c : cases) {
    auto m = NgnHistoryEvent::createSMSEventWithStatus(HistoryEventStatus_Outgoing, "bob",
                                                       NgnSMS::imageSMS(standin_.baseUrl() + "/m2/x.php" + c.query));
    m->setId(c.id);
    messages.push_back(m);
    service.download(m, recorder);
  }
  ASSERT_TRUE(
      pump([&] { return recorder->count("done 81") + recorder->count("done 82") + recorder->count("done 83") == 3; }));
  for (const auto& m : messages) {
    SCOPED_TRACE(m->id());
    auto local = *m->getLocalMediaFile();
    // The message's own folder, directly inside the media folder.
    EXPECT_EQ(local.parent_path().parent_path(), media);
    // The folder name has a fixed length of 16 characters, so nothing from the link or the server
    // shows up in it as a longer or shorter name.
    EXPECT_EQ(local.parent_path().filename().string().size(), 16u);
    EXPECT_TRUE(std::filesystem::is_regular_file(local));
    std::string name = local.filename().string();
    EXPECT_EQ(name.find_first_of("/\\<>&\""), std::string::npos) << name;
    EXPECT_NE(name, "..");
  }
  // Checks only the end of the name, leaving open what takes the place of the characters that were
  // removed.
  EXPECT_NE(messages[0]->getLocalMediaFile()->filename().string().find("z.png"), std::string::npos);
  EXPECT_EQ(messages[1]->getLocalMediaFile()->filename(), "evil.png");
  // Nothing was written beside the media folder.
  EXPECT_FALSE(std::filesystem::exists(media.parent_path() / "evil.png"));
  EXPECT_FALSE(std::filesystem::exists(media.parent_path().parent_path() / "x<y>&z.png"));
}

TEST_F(TransferTest, AnUploadedFileComesBackThroughItsFinalLink) {
  // The stand-in keeps what it received and serves it under the link the
  // message manager makes from the reply.
  auto& uploads = UploadService::sharedInstance();
  auto recorder = std::make_shared<Recorder>();
  std::string bytes(200000, '\0');
  // Multiplying by 7 and keeping the low byte runs through all 256 values, so zero bytes and line
  // ends occur in the data. Code that treats the file as text or stops at a zero byte would change
  // it.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  auto sent = picture(91, bytes);
  uploads.upload(sent, recorder);
  ASSERT_TRUE(pump([&] { return recorder->count("done 91") == 1; }));
  auto files = standin_.uploadedFiles();
  // Asserted, not just expected, because the next lines index the first entry.
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].fileName, "pic91.png");
  EXPECT_EQ(files[0].bytes, bytes);

  auto received = NgnHistoryEvent::createSMSEventWithStatus(
      HistoryEventStatus_Outgoing, "alice",
      NgnSMS::imageSMS(standin_.baseUrl() + "/m2/x.php?f=" + files[0].id + "&filename=got91.png"));
  received->setId(92);
  DownloadService::sharedInstance().download(received, recorder);
  ASSERT_TRUE(pump([&] { return recorder->count("done 92") == 1; }));
  EXPECT_EQ(received->getLocalMediaFile()->filename(), "got91.png");
  std::ifstream in(*received->getLocalMediaFile(), std::ios::binary);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), bytes);
}

}  // namespace
