/*
 * Checks what a message event derives from its body: media type, times, local file names, stored
 * text, pictures and thumbnails, and also how events are ordered and named. The tests build events
 * through the NgnHistoryEvent factories, from a plain string or an NgnSMS, and then query them.
 * Picture tests use real files in the media folder, written by the test or delivered by a fake
 * fetcher in place of the network. The fetcher and the contact lookup are installed through static
 * calls and outlive a single event, so they are taken out again after use.
 */
#include "engine/services/impl/NgnFileUtils.h"
#include "engine/services/impl/NgnHistorySMSEvent.h"

#include <gmock/gmock.h>
#include <jpeglib.h>

#include "engine/services/impl/NgnContact.h"
#include "engine/services/impl/NgnContactLookup.h"
#include "engine/services/impl/NgnHistoryAVCallEvent.h"
#include "engine/services/impl/NgnImage.h"
#include "messaging/NgnSMS.h"
#include "platform/Files.h"
#include "tests/engine/storage/StorageTestSupport.h"

namespace {

namespace fs = std::filesystem;
// Bodies are compared character for character, so the line break at the end belongs to the
// expected text.
const std::string kProlog = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n";

class NgnHistorySMSEventTest : public storage_test::Env {
 protected:
  void TearDown() override {
    // A test's fetcher refers to that test's local variables. Clearing it here, which also happens
    // after a failed ASSERT, keeps later events from calling it once they are gone.
    NgnHistorySMSEvent::setMediaFetcher(nullptr);
    Env::TearDown();
  }
  fs::path media() const { return NgnHistorySMSEvent::mediaFolder(); }
};

// Makes an opaque picture of four bytes per pixel, with red growing to the right and green
// downwards. At width 400 the last column's red is 399 * 255 / 400 = 254, so the values stay
// within a byte.
NgnImage gradient(int width, int height) {
  std::vector<uint8_t> px(size_t(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &px[(size_t(y) * width + x) * 4];
      p[0] = uint8_t(x * 255 / width);
      p[1] = uint8_t(y * 255 / height);
      p[2] = 128;
      p[3] = 255;
    }
  }
  return NgnImage(width, height, std::move(px));
}

// Encodes a plain grey picture as JPEG in memory, giving the tests a real file of a chosen size
// without a fixture on disk.
std::string jpegBytes(int width, int height) {
  jpeg_compress_struct info;
  jpeg_error_mgr error;
  // The error handler has to be in place before the compressor is created, because creation
  // already reports problems through it.
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  // A null buffer of size 0 makes libjpeg allocate the output itself; the caller then owns it,
  // hence the free() after the copy.
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = width;
  info.image_height = height;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  // Comes after the colour space is set, since the library picks its defaults from it.
  jpeg_set_defaults(&info);
  jpeg_start_compress(&info, TRUE);
  std::vector<unsigned char> row(size_t(width) * 3, 200);
  // libjpeg advances next_scanline itself with each row written; the same grey row is passed every
  // time.
  while (info.next_scanline < info.image_height) {
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  // The pointer and size are final only once compression has finished, so the copy is made here
  // and not earlier.
  std::string bytes(reinterpret_cast<char*>(out), size);
  free(out);
  return bytes;
}

TEST_F(NgnHistorySMSEventTest, MediaTypeFollowsTheBodyKind) {
  struct Case {
    std::string body;
    int mediaType;
  } cases[] = {
      {"plain", MediaType_SMS},
      {NgnSMS::presentaionSMS("GP", "2", "m")->fullString(), MediaType_Presentation},
      {kProlog + "<conference value=\"v\" id=\"m1\" />", MediaType_MeetingWhiteBoard},
      {kProlog + "<conference value=\"v\" />", MediaType_WhiteBoard},
      {kProlog + "<conference_wb_open value=\"v\" />", MediaType_WhiteBoard},
      {kProlog + "<conference_mo_open value=\"v\" />", MediaType_MeetingWhiteBoard},
  };
  // Each body goes in as raw text and as a parsed NgnSMS, and both ways must agree. Among the
  // conference bodies an id decides: with one it is a meeting whiteboard, without one a plain
  // whiteboard.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(NgnHistoryEvent::createSMSEventWithStatus(2, "p", c.body)->mediaType(), c.mediaType);
    EXPECT_EQ(NgnHistoryEvent::createSMSEventWithStatus(2, "p", NgnSMS::initWithString(c.body))->mediaType(),
              c.mediaType);
  }
  // Presentation bodies are told by their content type too.
  EXPECT_EQ(NgnHistoryEvent::createSMSEventWithStatus(2, "p", "x", "application/presentation+xml")->mediaType(),
            MediaType_Presentation);

  // The number in the offline prefix becomes the start and end time, and with two decimals the
  // message id: 1500 gives "1500.00".
  auto offline = NgnHistoryEvent::createSMSEventWithStatus(2, "p", "[Offline message - 1500]hi");
  EXPECT_DOUBLE_EQ(offline->start(), 1500);
  EXPECT_DOUBLE_EQ(offline->end(), 1500);
  EXPECT_EQ(offline->msgId(), "1500.00");
  // An event with status 2 starts unseen, while outgoing and failed ones count as seen from the
  // start.
  EXPECT_FALSE(offline->seen());
  EXPECT_TRUE(NgnHistoryEvent::createSMSEventWithStatus(HistoryEventStatus_Outgoing, "p", "x")->seen());
  EXPECT_TRUE(NgnHistoryEvent::createSMSEventWithStatus(HistoryEventStatus_Failed, "p")->seen());
}

TEST_F(NgnHistorySMSEventTest, LocalMediaFileNamesStayInTheMediaFolder) {
  struct Case {
    std::shared_ptr<NgnSMS> body;
    std::string expected;  // file name inside the media folder; empty: no file
  } cases[] = {
      {NgnSMS::audioSMS("http://h/m/x.php?id=1&f=12"), "12.m4a"},
      {NgnSMS::videoSMS("http://h/m/x.php?f=9"), "9.3gp"},
      {NgnSMS::VCardSMS("http://h/m/x.php?f=card"), "card.vcf"},
      {NgnSMS::imageSMS("http://h/m/x.php?f=7"), "7.png"},
      {NgnSMS::imageSMS("http://h/m/x.php?filename=a.jpg&filename=b.jpg&f=1"), "b.jpg"},
      {NgnSMS::audioSMS("http://h/voice/photo.mp3"), "photo.m4a"},
      {NgnSMS::imageSMS("http://h/p/pic%20one.png?size=2"), "pic one.png"},
      {NgnSMS::imageSMS("http://h/m/x.php"), "tmp"},
      {NgnSMS::imageSMS("http://h/a/../../x"), "x"},
      {NgnSMS::imageSMS("http://h/m/x.php?filename=../../x"), "x"},
      {NgnSMS::imageSMS("http://h/m/x.php?filename=..%2F..%2Fetc%2Fpasswd"), "passwd"},
      {NgnSMS::imageSMS("http://h/m/x.php?filename=.."), "tmp"},
      {NgnSMS::imageSMS("http://h/..%2F..%2Fx"), "x"},
      {NgnSMS::textSMS("no media"), ""},
  };
  // The name comes from the last filename parameter, else from f, else from the URL's path, and
  // only its last component is kept after decoding: "..%2F..%2Fetc%2Fpasswd" ends as "passwd".
  // Where nothing usable remains, as with "..", the name is "tmp". For audio the extension follows
  // the kind of body, so photo.mp3 becomes photo.m4a.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body->fullString());
    auto e = NgnHistoryEvent::createSMSEventWithStatus(2, "p", c.body);
    auto local = e->getLocalMediaFile();
    if (c.expected.empty()) {
      EXPECT_FALSE(local);
      continue;
    }
    ASSERT_TRUE(local);
    // A received file lives in a folder of its message's own inside the media folder.
    EXPECT_EQ(local->parent_path().parent_path(), media());
    EXPECT_EQ(local->filename().string(), c.expected);
    // The thumbnail sits beside its file and keeps the full name, extension included, so pictures
    // differing only in extension do not share one.
    EXPECT_EQ(e->getLocalThumbnailsMediaFile(), local->parent_path() / (c.expected + "_thumb.png"));
  }
  // A provisional local URL wins over the body's URL.
  auto sms = NgnSMS::imageSMS("http://h/final.png");
  // The message's folder is derived from the local URL as well, not just the file name, so the
  // path does not depend on the final address.
  sms->setUrlLocal("http://web/m/local.png");
  EXPECT_EQ(NgnHistoryEvent::createSMSEventWithStatus(1, "p", sms)->getLocalMediaFile(),
            NgnFileUtils::attachmentFolder(media(), "http://web/m/local.png") / "local.png");
}

TEST_F(NgnHistorySMSEventTest, SuggestedFileNameIsSetOnceAndSurvivesTheUrlSwap) {
  auto sms = NgnSMS::imageSMS("http://web/m/local.png");
  sms->setUrlLocal("http://web/m/local.png");
  auto e = NgnHistoryEvent::createSMSEventWithStatus(1, "p", sms);
  ASSERT_TRUE(e->setSuggestFileName("holiday.png"));
  // The first name stands: a second call is refused and leaves the content as it was.
  EXPECT_FALSE(e->setSuggestFileName("other.png"));
  EXPECT_EQ(e->content(), kProlog + "<img src=\"http://web/m/local.png\" /><filename>holiday.png</filename>");

  // The event shares this NgnSMS object, so the new address reaches its content when
  // resetContent() builds the text again, and the suggested name is carried along.
  sms->setUrl("http://cdn/final.png");
  e->resetContent();
  EXPECT_EQ(e->content(), kProlog + "<img src=\"http://cdn/final.png\" /><filename>holiday.png</filename>");
  // Parsing the text again shows that the name survives being stored as a string, not just in the
  // object.
  auto reparsed = NgnSMS::initWithString(e->content());
  EXPECT_EQ(reparsed->suggestionFileName(), "holiday.png");
  EXPECT_EQ(reparsed->image(), "http://cdn/final.png");
}

TEST_F(NgnHistorySMSEventTest, ThumbnailsAreScaledTo120RowsAndCached) {
  auto e = NgnHistoryEvent::createSMSEventWithStatus(2, "p", NgnSMS::imageSMS("http://h/big.png"));
  EXPECT_FALSE(e->getThumbnailsImage());  // no local file yet

  // The picture lies directly in the media folder, not in a folder of the message's own, and the
  // event still finds it; the thumbnail is then written next to it.
  ASSERT_TRUE(gradient(400, 300).writePNG(media() / "big.png"));
  auto thumb = e->getThumbnailsImage();
  ASSERT_TRUE(thumb);
  EXPECT_EQ(thumb->height(), 120);
  // The width keeps the proportions: 400 * 120 / 300 = 160.
  EXPECT_EQ(thumb->width(), 160);
  auto stored = NgnImage::imageWithContentsOfFile(media() / "big.png_thumb.png");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->height(), 120);
  // The cached thumbnail is what a second call returns.
  ASSERT_TRUE(e->setThumbnailsImage(nullptr));
  EXPECT_FALSE(fs::exists(media() / "big.png_thumb.png"));
  // Scaling big.png would give 120 rows, so getting 5 back proves that the cached file is used and
  // not made anew.
  ASSERT_TRUE(e->setThumbnailsImage(&*gradient(10, 10).scaledToHeight(5)));
  EXPECT_EQ(e->getThumbnailsImage()->height(), 5);

  // A JPEG smaller than the bound keeps its size.
  auto small = NgnHistoryEvent::createSMSEventWithStatus(2, "p", NgnSMS::locationSMS("1,2", "http://h/map.jpg"));
  // With 48 rows the picture is already under the limit of 120, and it must not be enlarged.
  ASSERT_TRUE(platform::files::writeAtomically(media() / "map.jpg", jpegBytes(64, 48)));
  auto smallThumb = small->getThumbnailsImage();
  ASSERT_TRUE(smallThumb);
  EXPECT_EQ(smallThumb->width(), 64);
  EXPECT_EQ(smallThumb->height(), 48);

  // Damaged picture data gives no thumbnail and no crash.
  auto broken = NgnHistoryEvent::createSMSEventWithStatus(2, "p", NgnSMS::imageSMS("http://h/broken.jpg"));
  std::string damaged = jpegBytes(32, 32);
  // What is left begins as a JPEG but stops early, so the decoder fails partway and not at the
  // first bytes.
  damaged.resize(damaged.size() / 3);
  ASSERT_TRUE(platform::files::writeAtomically(media() / "broken.jpg", damaged));
  EXPECT_FALSE(broken->getThumbnailsImage());
  // These bytes begin like a PNG under a .jpg name, with no picture behind them.
  ASSERT_TRUE(platform::files::writeAtomically(media() / "broken.jpg", "\x89PNG garbage"));
  EXPECT_FALSE(broken->getThumbnailsImage());
}

TEST_F(NgnHistorySMSEventTest, MissingMediaIsFetchedOnceAndKept) {
  std::vector<std::string> fetched;
  std::string png = *gradient(300, 600).pngData();
  // Records each URL asked for, so the test can count downloads; an empty result stands for a
  // failed one.
  NgnHistorySMSEvent::setMediaFetcher([&](const std::string& url) -> std::optional<std::string> {
    fetched.push_back(url);
    if (url == "http://h/fail.png") return std::nullopt;
    return png;
  });
  auto e = NgnHistoryEvent::createSMSEventWithStatus(2, "p", NgnSMS::imageSMS("http://h/pic.png"));
  auto image = e->getImage();
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width(), 300);
  EXPECT_EQ(e->getLocalMediaFile()->filename(), "pic.png");
  EXPECT_TRUE(fs::exists(*e->getLocalMediaFile()));
  // The second call is served from the file the first one kept, so the list still holds a single
  // URL.
  ASSERT_TRUE(e->getImage());
  EXPECT_THAT(fetched, ::testing::ElementsAre("http://h/pic.png"));

  // The fetcher returns PNG bytes here too, yet the body's kind decides: the file is kept as .m4a,
  // with neither a picture nor a thumbnail.
  auto voice = NgnHistoryEvent::createSMSEventWithStatus(2, "p", NgnSMS::audioSMS("http://h/v.php?f=3"));
  EXPECT_FALSE(voice->getImage());  // not a picture
  EXPECT_TRUE(voice->keepLocalFileExist());
  EXPECT_EQ(voice->getLocalMediaFile()->filename(), "3.m4a");
  EXPECT_TRUE(fs::exists(*voice->getLocalMediaFile()));
  EXPECT_FALSE(fs::exists(*voice->getLocalThumbnailsMediaFile()));

  auto another = NgnHistoryEvent::createSMSEventWithStatus(2, "p", NgnSMS::imageSMS("http://h/second.png"));
  // For a picture this fetches the file and also makes its thumbnail: 300 by 600 becomes 60 by
  // 120.
  EXPECT_TRUE(another->keepLocalFileExist());
  EXPECT_EQ(another->getLocalThumbnailsMediaFile()->filename(), "second.png_thumb.png");
  auto thumb = NgnImage::imageWithContentsOfFile(*another->getLocalThumbnailsMediaFile());
  ASSERT_TRUE(thumb);
  EXPECT_EQ(thumb->height(), 120);
  EXPECT_EQ(thumb->width(), 60);

  auto failing = NgnHistoryEvent::createSMSEventWithStatus(2, "p", NgnSMS::imageSMS("http://h/fail.png"));
  // A failed download leaves no file behind, which could otherwise pass for the picture on a later
  // call.
  EXPECT_FALSE(failing->getImage());
  EXPECT_FALSE(failing->keepLocalFileExist());
  EXPECT_FALSE(fs::exists(*failing->getLocalMediaFile()));
}

TEST_F(NgnHistorySMSEventTest, OrdersAndDisplayNames) {
  auto a = NgnHistoryEvent::createSMSEventWithStatus(2, "0123");
  auto b = NgnHistoryEvent::createSMSEventWithStatus(2, "0456");
  // The later event gets the lower id, so date and id order point in opposite directions.
  a->setStart(200);
  b->setStart(100);
  a->setId(1);
  b->setId(2);
  // The function named ASC returns -1 for the later event, so a sort using it as an ordinary
  // comparator puts the newest first; the DESC one is its mirror image.
  EXPECT_EQ(NgnHistoryEvent::compareHistoryEventByDateASC(*a, *b), -1);
  EXPECT_EQ(NgnHistoryEvent::compareHistoryEventByDateDESC(*a, *b), 1);
  EXPECT_EQ(NgnHistoryEvent::compareHistoryEventByDateASC(*a, *a), 0);
  EXPECT_EQ(NgnHistoryEvent::compare(*a, *b), 1);

  // Covers three outcomes: a contact with a name, one without, for which the number is displayed,
  // and null for a number that is not known.
  NgnContactLookup::install([](const std::string& n) -> std::shared_ptr<NgnContact> {
    if (n == "0123") return NgnContact::initWithZEVRIUser(n, "", "Ann", "", "");
    if (n == "0456") return NgnContact::initWithZEVRIUser(n, "", "", "", "");  // no name
    return nullptr;
  });
  EXPECT_EQ(a->remotePartyDisplayName(), "Ann");
  EXPECT_EQ(b->remotePartyDisplayName(), "0456");
  auto nobody = NgnHistoryEvent::createAudioVideoEventWithRemoteParty("", false);
  // An empty remote party is displayed as the literal text "(null)", not as an empty string.
  EXPECT_EQ(nobody->remotePartyDisplayName(), "(null)");
  NgnContactLookup::install(nullptr);

  auto c = NgnHistoryEvent::createAudioVideoEventWithRemoteParty("x", true);
  EXPECT_EQ(c->mediaType(), MediaType_AudioVideo);
  // A new call event counts as missed until another status is set.
  EXPECT_EQ(c->status(), HistoryEventStatus_Missed);
  // Of a SIP address only the user part is kept, without scheme, host and parameters; a bare
  // number is taken as it is.
  c->setRemotePartyWithValidUri("sip:0789@realm.example;transport=tcp");
  EXPECT_EQ(c->remoteParty(), "0789");
  c->setRemotePartyWithValidUri("0999");
  EXPECT_EQ(c->remoteParty(), "0999");
}

}  // namespace
