/*
 * Checks MovieWriter from the settings it accepts to the bytes it leaves on disk. The tests follow
 * its call order: create, addInput, startWriting, startSessionAtSourceTime, appendPixelBuffer for
 * the pictures, then finishWriting or cancelWriting. They also make calls out of that order and
 * expect them to be refused. Small helpers read the file back and decode its big-endian sizes, so
 * the layout is checked without a movie reader, while the short movies are checked through
 * describeMovie. Full-disk failures are produced on a small mounted disk.
 */
#include "platform/video/MovieWriter.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "platform/video/FrameSource.h"
#include "platform/video/MovieAsset.h"
#include "tests/support/PlatformTestEnv.h"
#include "tests/support/SmallDisk.h"

namespace platform::video {
namespace {

using platform::test::PlatformTest;

class MovieWriterTest : public PlatformTest {};

// Reads the whole file afresh on each call, so successive calls see it grow. A file that cannot be
// opened gives an empty string.
std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Big-endian read of four bytes: 00 00 01 2C gives 300. The cast through uint8_t matters where
// char is signed, since a byte such as 0x90 would otherwise spread its sign bit over the higher
// bytes. There is no bounds check, so callers make sure that at + 4 lies within the string.
uint32_t be32(const std::string& s, size_t at) {
  return (uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) | (uint32_t(uint8_t(s[at + 2])) << 8) |
         uint32_t(uint8_t(s[at + 3]));
}

VideoOutputSettings settings(int w, int h, const char* level) {
  VideoOutputSettings s;
  s.width = w, s.height = h, s.averageBitRate = 256 * 1024, s.maxKeyFrameInterval = 30, s.profileLevel = level;
  s.expectedFrameRate = 15;
  return s;
}

TEST_F(MovieWriterTest, OutputSettingsMustFitTheLevel) {
  auto writer = MovieWriter::create(env.root() / "probe.mov");
  ASSERT_TRUE(writer);
  struct Case {
    VideoOutputSettings s;
    bool ok;
  };
  auto odd = settings(351, 288, kProfileLevelH264Baseline30);
  auto noRate = settings(352, 288, kProfileLevelH264Baseline30);
  noRate.averageBitRate = 0;
  // Sizes count in macroblocks of 16x16, rounded up: 720x480 is 45 * 30 = 1350 and fits level 3.0,
  // while 1920x1080 is 120 * 68 = 8160, too many for level 3.1 but within 4.0. The last three rows
  // fail for other reasons: an unknown level name, an odd width and a zero bit rate.
  const Case cases[] = {
      {settings(352, 288, kProfileLevelH264Baseline30), true},
      {settings(720, 480, kProfileLevelH264Main30), true},
      {settings(1280, 720, kProfileLevelH264Baseline30), false},  // 3600 macroblocks > 1620
      {settings(1280, 720, kProfileLevelH264Baseline31), true},
      {settings(1920, 1080, kProfileLevelH264Main31), false},
      {settings(1920, 1080, kProfileLevelH264High40), true},
      {settings(352, 288, "H264_Extended_9_9"), false},
      {odd, false},
      {noRate, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(writer->canApplyOutputSettings(c.s), c.ok) << c.s.width << "x" << c.s.height << " " << c.s.profileLevel;
  // The parent folder does not exist, and create fails rather than making it.
  EXPECT_FALSE(MovieWriter::create(env.root() / "missing" / "x.mov"));
}

// The file as a live reader sees it: media data first, length-prefixed NAL
// units that end exactly where the file ends after each appended picture.
TEST_F(MovieWriterTest, FileCanBeReadWhileItGrows) {
  const auto path = env.root() / "part01";
  auto writer = MovieWriter::create(path);
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->addInput(settings(176, 144, kProfileLevelH264Baseline30)));
  // A writer takes one input; a second is refused even with the same settings.
  EXPECT_FALSE(writer->addInput(settings(176, 144, kProfileLevelH264Baseline30)));
  EXPECT_FALSE(writer->isReadyForMoreMediaData());
  ASSERT_TRUE(writer->startWriting());
  EXPECT_EQ(writer->status(), WriterStatus::Writing);
  // The session starts at 1 s, not 0, and the first picture below carries that same time.
  writer->startSessionAtSourceTime(1000000);
  ASSERT_TRUE(writer->isReadyForMoreMediaData());

  std::string head = readFile(path);
  // Three boxes open the file: ftyp in bytes 0 to 19, an empty wide box in 20 to 27 and the mdat
  // header in 28 to 35. Each starts with a four-byte size followed by its tag, so the mdat size is
  // at 28 and media data begins at 36.
  ASSERT_EQ(head.size(), 36u);
  EXPECT_EQ(head.substr(4, 4), "ftyp");
  EXPECT_EQ(head.substr(24, 4), "wide");
  EXPECT_EQ(be32(head, 28), 0u);
  EXPECT_EQ(head.substr(32, 4), "mdat");

  TestPatternSource pattern;
  size_t pictures = 0, idr = 0;
  for (int i = 0; i < 8; ++i) {
    // Alternating the pixel formats shows that one movie accepts both.
    auto b = PixelBuffer::create(i % 2 ? PixelFormat::UYVY : PixelFormat::NV12, 176, 144);
    pattern.render(*b, i);
    ASSERT_TRUE(writer->appendPixelBuffer(*b, 1000000 + i * 66666));
    const std::string file = readFile(path);
    EXPECT_EQ(be32(file, 28), 0u) << "size stays open while writing";
    // The walk restarts at the first unit for each picture, so both counts cover the whole file so
    // far.
    size_t at = 36, slices = 0;
    idr = 0;
    while (at < file.size()) {
      // be32 does not check bounds, so the four length bytes must be there before it reads them.
      ASSERT_LE(at + 4, file.size());
      const uint32_t len = be32(file, at);
      ASSERT_GT(len, 0u);
      ASSERT_LE(at + 4 + len, file.size()) << "a unit runs past the written data";
      // The low five bits of the first byte give the NAL unit type: 0x65 & 0x1F is 5, a slice of
      // an IDR picture. Type 1 is a slice of another picture and 7 a sequence parameter set.
      const int type = uint8_t(file[at + 4]) & 0x1F;
      if (type == 1 || type == 5) ++slices;
      idr += type == 5;
      EXPECT_NE(type, 7) << "parameter sets live in the movie header";
      at += 4 + len;
    }
    // Relies on one slice per picture, and on the encoder holding no picture back for a later
    // append.
    EXPECT_EQ(slices, static_cast<size_t>(i + 1)) << "picture " << i << " is in the file when append returns";
    pictures = slices;
  }
  EXPECT_EQ(pictures, 8u);
  // The key frame interval is 30, so among 8 pictures only the first is an IDR picture.
  EXPECT_EQ(idr, 1u);

  ASSERT_TRUE(writer->finishWriting());
  EXPECT_EQ(writer->status(), WriterStatus::Completed);
  const std::string file = readFile(path);
  const uint32_t mdatSize = be32(file, 28);
  ASSERT_GT(mdatSize, 8u);
  // The mdat size is filled in by now and counts its own 8-byte header, so adding it to the box's
  // start gives the next box: a size of 5000 puts moov at 5028 and its tag at 5032.
  const size_t moov = 28 + mdatSize;
  ASSERT_LT(moov + 8, file.size());
  EXPECT_EQ(file.substr(moov + 4, 4), "moov");
  EXPECT_NE(file.find("avcC", moov), std::string::npos);
  EXPECT_FALSE(writer->appendPixelBuffer(*PixelBuffer::create(PixelFormat::NV12, 176, 144), 3000000));
}

TEST_F(MovieWriterTest, RefusesPicturesOfAnotherSizeAndWritesBeforeStart) {
  auto writer = MovieWriter::create(env.root() / "w.mov");
  auto b = PixelBuffer::create(PixelFormat::NV12, 176, 144);
  EXPECT_FALSE(writer->startWriting());  // no input
  EXPECT_FALSE(writer->appendPixelBuffer(*b, 0));
  ASSERT_TRUE(writer->addInput(settings(352, 288, kProfileLevelH264Baseline30)));
  ASSERT_TRUE(writer->startWriting());
  EXPECT_FALSE(writer->appendPixelBuffer(*b, 0));  // no session yet
  writer->startSessionAtSourceTime(0);
  EXPECT_FALSE(writer->appendPixelBuffer(*b, 0));  // wrong size
  // A refused picture does not fail the writer, which goes on writing until it is cancelled.
  EXPECT_EQ(writer->status(), WriterStatus::Writing);
  writer->cancelWriting();
  EXPECT_EQ(writer->status(), WriterStatus::Cancelled);
  EXPECT_FALSE(writer->finishWriting());
}

// On a real full disk (a small tmpfs), whether it is full before the movie
// starts or fills while pictures come: the writer fails, says why, and no
// unplayable file is left; with room again a movie is written whole.
TEST_F(MovieWriterTest, AFullDiskFailsTheMovieAndLeavesNoFile) {
  itulvex::test::SmallDisk disk(env.root() / "disk");
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  const auto path = disk.folder() / "movie.mov";
  TestPatternSource pattern;
  auto b = PixelBuffer::create(PixelFormat::NV12, 352, 288);
  // Appends pictures until one is refused or `count` are written.
  auto write = [&](MovieWriter& writer, int count) {
    // A refused picture ends the run without finishWriting; otherwise the result is that of
    // finishing.
    for (int i = 0; i < count; ++i) {
      pattern.render(*b, i * 7);
      if (!writer.appendPixelBuffer(*b, i * 66666)) return false;
    }
    return writer.finishWriting();
  };
  struct Case {
    const char* name;
    bool fillFirst;
  } cases[] = {{"full before the start", true}, {"fills while writing", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.fillFirst) {
      ASSERT_TRUE(disk.fill());
    }
    auto writer = MovieWriter::create(path);
    ASSERT_TRUE(writer);
    auto s = settings(352, 288, kProfileLevelH264Baseline30);
    // A high bit rate fills the disk sooner: 2000 pictures last about 133 s, which at this rate
    // aims at some 33 MB.
    s.averageBitRate = 2 * 1024 * 1024;
    ASSERT_TRUE(writer->addInput(s));
    // The full disk may show up here or at a later append, so ok carries the result of whichever
    // step was reached.
    bool ok = writer->startWriting();
    if (ok) {
      writer->startSessionAtSourceTime(0);
      ok = write(*writer, 2000);  // far more than the disk holds
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(writer->status(), WriterStatus::Failed);
    EXPECT_NE(writer->error().find("No space left on device"), std::string::npos) << writer->error();
    EXPECT_FALSE(std::filesystem::exists(path));
    // Gives the space back, so that the next case and the final movie start with room.
    disk.release();
  }
  auto writer = MovieWriter::create(path);
  ASSERT_TRUE(writer->addInput(settings(176, 144, kProfileLevelH264Baseline30)));
  ASSERT_TRUE(writer->startWriting());
  writer->startSessionAtSourceTime(0);
  // The write lambda holds b by reference, so replacing it here makes the lambda append pictures
  // that match the smaller input.
  b = PixelBuffer::create(PixelFormat::NV12, 176, 144);
  EXPECT_TRUE(write(*writer, 5));
  EXPECT_EQ(writer->status(), WriterStatus::Completed);
  EXPECT_TRUE(std::filesystem::exists(path));
}

// A recording stopped at once holds a picture or two: each still has its
// first picture to show (a one-picture movie was 0 s long, and readers
// skipped the picture lying outside it), and the movie lasts a frame each.
TEST_F(MovieWriterTest, AMovieOfOneOrTwoPicturesShowsItsFirstPicture) {
  for (int frames : {1, 2}) {
    const auto path = env.root() / ("short" + std::to_string(frames) + ".mov");
    ASSERT_TRUE(writeTestMovie(path, frames, 1.0 / 15, 176, 144));
    auto facts = describeMovie(path);
    ASSERT_TRUE(facts) << frames;
    ASSERT_TRUE(facts->firstFrame) << frames << " pictures";
    EXPECT_EQ(facts->firstFrame->pixelWidth(), 176);
    // One picture should last about 0.067 s and two about 0.133 s; the tolerance is well under a
    // frame, so losing one picture's duration would fail.
    EXPECT_NEAR(facts->durationSeconds, frames / 15.0, 0.01) << frames;
  }
}

}  // namespace
}  // namespace platform::video
