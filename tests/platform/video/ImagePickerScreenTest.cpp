// The picture picker's screen through the harness: the camera's live
// picture and controls (shutter, record/stop with the elapsed time, Cancel)
// in both orientations, recording to its longest, a busy camera, and the
// library's grid in a pop-over; every control tapped as a user would and
// the delegate's calls checked. Pictures go to ITULVEX_UI_PICTURES when set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "platform/Dispatch.h"
#include "platform/Paths.h"
#include "platform/PhotoAlbum.h"
#include "platform/ui/Alert.h"
#include "platform/ui/TestHarness.h"
#include "platform/video/CaptureDevice.h"
#include "platform/video/ImagePicker.h"
#include "platform/ui/FileChooser.h"
#include "platform/video/MovieAsset.h"
#include "platform/video/VideoView.h"
#include "tests/support/PlatformTestEnv.h"
#include "tests/support/WaitFor.h"

namespace platform::video {
namespace {

using namespace platform::ui;
using Picker = ImagePickerController;

// Records what the picker tells and lets it go, as the screens using it do.
struct RecordingDelegate : ImagePickerControllerDelegate {
  void imagePickerControllerDidFinishPickingMedia(ImagePickerController& picker, const PickedMedia& media) override {
    picked.push_back(media);
    picker.dismissViewController(false);
  }
  void imagePickerControllerDidCancel(ImagePickerController& picker) override {
    ++cancels;
    picker.dismissViewController(false);
  }
  void reset() {
    picked.clear();
    cancels = 0;
  }
  std::vector<PickedMedia> picked;
  int cancels = 0;
};

// A solid JPEG of 16 x 12 in the given colour space; `samples` are one
// pixel's, as the encoder takes them (inks for CMYK and YCCK).
std::vector<uint8_t> solidJpegForPicker(J_COLOR_SPACE space, std::vector<uint8_t> samples, bool adobeMarker) {
  jpeg_compress_struct c;
  jpeg_error_mgr e;
  c.err = jpeg_std_error(&e);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = 16;
  c.image_height = 12;
  c.input_components = int(samples.size());
  c.in_color_space = samples.size() == 4 ? JCS_CMYK : samples.size() == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_colorspace(&c, space);
  c.write_Adobe_marker = adobeMarker ? TRUE : FALSE;
  jpeg_set_quality(&c, 100, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<unsigned char> row;
  for (int x = 0; x < 16; ++x) row.insert(row.end(), samples.begin(), samples.end());
  while (c.next_scanline < c.image_height) {
    unsigned char* rp = row.data();
    jpeg_write_scanlines(&c, &rp, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::vector<uint8_t> bytes(out, out + size);
  std::free(out);
  return bytes;
}

// A solid 16 x 12 PNG of any colour type and depth, its data in stored
// (uncompressed) deflate blocks; `pixel` holds one pixel's bytes.
std::vector<uint8_t> solidPngForPicker(uint8_t depth, uint8_t colourType, const std::vector<uint8_t>& pixel,
                                       const std::vector<uint8_t>& palette = {}) {
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  auto be32 = [](std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 3; i >= 0; --i) v.push_back(uint8_t(x >> (8 * i)));
  };
  auto chunk = [&](const char* type, const std::vector<uint8_t>& data) {
    be32(png, uint32_t(data.size()));
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    uint32_t crc = 0xffffffffu;
    for (uint8_t b : body) {
      crc ^= b;
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
    }
    png.insert(png.end(), body.begin(), body.end());
    be32(png, crc ^ 0xffffffffu);
  };
  std::vector<uint8_t> header;
  be32(header, 16);
  be32(header, 12);
  header.insert(header.end(), {depth, colourType, 0, 0, 0});
  chunk("IHDR", header);
  if (!palette.empty()) chunk("PLTE", palette);
  std::vector<uint8_t> raw;
  for (int y = 0; y < 12; ++y) {
    raw.push_back(0);  // no filter
    for (int x = 0; x < 16; ++x) raw.insert(raw.end(), pixel.begin(), pixel.end());
  }
  std::vector<uint8_t> z = {0x78, 0x01, 1, uint8_t(raw.size()), uint8_t(raw.size() >> 8), uint8_t(~raw.size()),
                            uint8_t(~raw.size() >> 8)};
  z.insert(z.end(), raw.begin(), raw.end());
  uint32_t a = 1, b = 0;
  for (uint8_t x : raw) {
    a = (a + x) % 65521;
    b = (b + a) % 65521;
  }
  be32(z, (b << 16) | a);
  chunk("IDAT", z);
  chunk("IEND", {});
  return png;
}

struct Turn {
  Orientation orientation;
  const char* suffix;
};
constexpr Turn kTurns[] = {{Orientation::LandscapeLeft, "-landscape"}, {Orientation::Portrait, "-portrait"}};

class ImagePickerScreenTest : public platform::test::PlatformTest {
 protected:
  void SetUp() override {
    CaptureDevices::reset();
    window = make<Window>();
    root = std::make_shared<ViewController>();
    root->view()->setBackgroundColor(Color::white(0.9));
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    ui.settle();
  }
  void TearDown() override {
    if (root->presentedViewController()) root->dismissViewController(false);
    ui.settle();
    CaptureDevices::reset();
    Picker::setLibraryFixture({});
    Picker::setMovieFixture({});
  }

  // `longest`: the recording's longest duration in seconds (0: no limit).
  std::shared_ptr<Picker> present(Picker::SourceType source, std::vector<std::string> types,
                                  std::optional<double> longest = {}) {
    auto picker = std::make_shared<Picker>();
    picker->sourceType = source;
    picker->mediaTypes = std::move(types);
    if (longest) picker->videoMaximumDuration = *longest;
    picker->setDelegate(&delegate);
    root->presentViewController(picker, false);
    ui.settle();
    return picker;
  }
  // Lets the camera's capture thread deliver a few live pictures.
  bool waitForLivePicture(Picker& picker, uint64_t frames = 2) {
    return testsupport::waitFor([&] {
      ui.settle();
      return picker.previewView() && picker.previewView()->frameCount() >= frames;
    });
  }
  void picture(const std::string& name) {
    auto png = env.root() / (name + ".png");
    ASSERT_TRUE(ui.screenshot(png));
    if (const char* keep = std::getenv("ITULVEX_UI_PICTURES")) {
      std::filesystem::create_directories(keep);
      std::filesystem::copy_file(png, std::filesystem::path(keep) / png.filename(),
                                 std::filesystem::copy_options::overwrite_existing);
    }
  }
  Rect onScreen(View* v) { return v->convertRect(v->bounds(), nullptr); }
  // The control is shown whole inside the window, with room to tap.
  void expectShownWhole(View* v, const char* what) {
    ASSERT_NE(v, nullptr) << what;
    EXPECT_TRUE(ui.isOnScreen(v)) << what;
    Rect r = onScreen(v);
    EXPECT_TRUE(window->bounds().contains(r)) << what << " at " << r.x() << "," << r.y();
    EXPECT_GE(r.width(), 44) << what;
    EXPECT_GE(r.height(), 44) << what;
  }

  testing::UiHarness ui;
  std::shared_ptr<Window> window;
  std::shared_ptr<ViewController> root;
  RecordingDelegate delegate;
};

TEST_F(ImagePickerScreenTest, TheCameraShowsItsLivePictureAndTheControlsOfItsMode) {
  struct Case {
    const char* name;
    std::vector<std::string> types;
    bool movies;
    const char* captureLabel;
  } cases[] = {{"photo", {Picker::kMediaTypeImage}, false, "Take Picture"},
               {"video", {Picker::kMediaTypeMovie}, true, "Record"}};
  for (const auto& c : cases) {
    for (const auto& turn : kTurns) {
      SCOPED_TRACE(std::string(c.name) + turn.suffix);
      ui.rotate(turn.orientation);
      auto picker = present(Picker::SourceType::Camera, c.types);
      ASSERT_TRUE(waitForLivePicture(*picker));
      expectShownWhole(picker->captureButton(), "capture");
      expectShownWhole(picker->cancelButton(), "cancel");
      EXPECT_EQ(picker->captureButton()->accessibilityLabel(), c.captureLabel);
      EXPECT_EQ(ui.findByAccessibilityLabel(c.captureLabel), picker->captureButton());
      EXPECT_EQ(picker->cancelButton()->currentTitle(), "Cancel");
      EXPECT_FALSE(onScreen(picker->captureButton()).intersects(onScreen(picker->cancelButton())));
      EXPECT_EQ(ui.isOnScreen(picker->elapsedLabel()), c.movies);
      if (c.movies) {
        EXPECT_EQ(picker->elapsedLabel()->text(), "00:00:00");
      }
      EXPECT_EQ(picker->previewView()->frame(), picker->view()->bounds());

      // The picture fills the screen: the camera's colour bars across it, not
      // one blank colour.
      auto shot = ui.screenshot();
      ASSERT_NE(shot, nullptr);
      Rect screen = window->bounds();
      std::vector<std::string> colours;
      for (int i = 0; i < 8; ++i) {
        Color c = shot->pixel(int(screen.width() * (i + 0.5) / 10), int(screen.height() / 4));
        colours.push_back(c.argbHex());
      }
      std::sort(colours.begin(), colours.end());
      EXPECT_GE(std::unique(colours.begin(), colours.end()) - colours.begin(), 4);
      picture(std::string("picker-camera-") + c.name + turn.suffix);

      ASSERT_TRUE(ui.tap(picker->cancelButton()));
      EXPECT_TRUE(picker->wasCancelled());
      EXPECT_EQ(root->presentedViewController(), nullptr);
    }
  }
  EXPECT_EQ(delegate.cancels, 4);
  EXPECT_TRUE(delegate.picked.empty());
}

TEST_F(ImagePickerScreenTest, TheShutterHandsTheLivePictureToTheDelegate) {
  auto picker = present(Picker::SourceType::Camera, {Picker::kMediaTypeImage});
  ASSERT_TRUE(waitForLivePicture(*picker));
  ASSERT_TRUE(ui.tap(picker->captureButton()));
  ASSERT_EQ(delegate.picked.size(), 1u);
  const PickedMedia& media = delegate.picked[0];
  EXPECT_EQ(media.mediaType, Picker::kMediaTypeImage);
  ASSERT_NE(media.originalImage, nullptr);
  EXPECT_EQ(media.editedImage, media.originalImage);
  EXPECT_TRUE(media.mediaURL.empty());
  // The test pattern's first bar (white for the back camera) at the left.
  EXPECT_GT(media.originalImage->pixel(2, media.originalImage->pixelHeight() / 4).r, 0.7);
  EXPECT_EQ(media.originalImage->pixel(2, 2).a, 1.0);
  EXPECT_EQ(delegate.cancels, 0);
  EXPECT_EQ(root->presentedViewController(), nullptr);
  // Once the screen is gone the camera is free again.
  EXPECT_FALSE(CaptureDevices::atPosition(CapturePosition::Back)->isRunning());
}

TEST_F(ImagePickerScreenTest, RecordCountsTheTimeAndStopHandsTheMovieToTheDelegate) {
  for (const auto& turn : kTurns) {
    SCOPED_TRACE(turn.suffix);
    ui.rotate(turn.orientation);
    delegate.picked.clear();
    auto picker = present(Picker::SourceType::Camera, {Picker::kMediaTypeMovie});
    ASSERT_TRUE(waitForLivePicture(*picker));
    ASSERT_TRUE(ui.tap(picker->captureButton()));
    EXPECT_TRUE(picker->isRecording());
    EXPECT_EQ(picker->captureButton()->accessibilityLabel(), "Stop");
    ui.advance(65.5);
    EXPECT_EQ(picker->elapsedLabel()->text(), "00:01:05");
    EXPECT_TRUE(delegate.picked.empty());
    ASSERT_TRUE(waitForLivePicture(*picker, picker->previewView()->frameCount() + 1));
    picture(std::string("picker-camera-recording") + turn.suffix);

    ASSERT_TRUE(ui.tap(picker->captureButton()));
    EXPECT_FALSE(picker->isRecording());
    ASSERT_EQ(delegate.picked.size(), 1u);
    const PickedMedia& media = delegate.picked[0];
    EXPECT_EQ(media.mediaType, Picker::kMediaTypeMovie);
    ASSERT_EQ(media.mediaURL.rfind("file://", 0), 0u) << media.mediaURL;
    auto facts = describeMovie(media.mediaURL.substr(7));
    ASSERT_TRUE(facts.has_value()) << media.mediaURL;
    EXPECT_GT(facts->durationSeconds, 0);
    // The movie holds what the live picture showed: the back camera's
    // colour bars (white first) at the live picture's size.
    ASSERT_TRUE(facts->firstFrame);
    EXPECT_EQ(facts->firstFrame->pixelWidth(), 480);
    EXPECT_EQ(facts->firstFrame->pixelHeight(), 360);
    EXPECT_GT(facts->firstFrame->pixel(2, 90).r, 0.7);
    EXPECT_GT(facts->firstFrame->pixel(2, 90).b, 0.7);
    EXPECT_EQ(root->presentedViewController(), nullptr);
  }
  EXPECT_EQ(delegate.cancels, 0);
}

// Frames keep coming while the user records; the movie holds them at their
// own times, and none past the longest recording.
TEST_F(ImagePickerScreenTest, TheMovieHoldsTheLiveFramesUpToTheLongestRecording) {
  struct Case {
    const char* name;
    double longest;  // seconds; 0 for no limit
    double atMost;   // the movie's longest duration
  } cases[] = {{"within the longest", 0, 60}, {"cut at the longest", 1.0, 1.0 + 1.0 / 15 + 0.01}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    delegate.reset();
    auto picker = present(Picker::SourceType::Camera, {Picker::kMediaTypeMovie}, c.longest);
    ASSERT_TRUE(waitForLivePicture(*picker));
    ASSERT_TRUE(ui.tap(picker->captureButton()));
    // About a second and a half of the camera's frames (the screen's clock
    // stands still), past the longest: a loaded machine may hold the camera's
    // thread back for a few tenths of a second between two of them.
    uint64_t shown = picker->previewView()->frameCount();
    ASSERT_TRUE(waitForLivePicture(*picker, shown + 24));
    ASSERT_TRUE(ui.tap(picker->captureButton()));
    ASSERT_EQ(delegate.picked.size(), 1u);
    auto facts = describeMovie(delegate.picked[0].mediaURL.substr(7));
    ASSERT_TRUE(facts.has_value());
    EXPECT_GE(facts->durationSeconds, 0.3) << "several frames, not one";
    EXPECT_LE(facts->durationSeconds, c.atMost);
  }
}

TEST_F(ImagePickerScreenTest, ARecordingEndsAtItsLongestOrWithCancelOrWhenTheScreenGoes) {
  enum class End { Longest, Cancel, Dismissed };
  struct Case {
    const char* name;
    End end;
    size_t movies;
    int cancels;
  } cases[] = {{"longest", End::Longest, 1, 0}, {"cancel", End::Cancel, 0, 1}, {"dismissed", End::Dismissed, 0, 0}};
  size_t moviesSoFar = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    delegate.reset();
    auto picker = present(Picker::SourceType::Camera, {Picker::kMediaTypeMovie}, 3);
    ASSERT_TRUE(ui.tap(picker->captureButton()));
    ui.advance(2);
    EXPECT_TRUE(picker->isRecording());
    EXPECT_TRUE(delegate.picked.empty());
    switch (c.end) {
      case End::Longest:
        ui.advance(1.5);
        break;
      case End::Cancel:
        ASSERT_TRUE(ui.tap(picker->cancelButton()));
        break;
      case End::Dismissed:
        root->dismissViewController(false);
        ui.settle();
        break;
    }
    EXPECT_FALSE(picker->isRecording());
    EXPECT_EQ(delegate.picked.size(), c.movies);
    EXPECT_EQ(delegate.cancels, c.cancels);
    // Only a movie handed over stays; an abandoned one leaves no file.
    size_t files = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(platform::paths::temporary(), ec))
      files += e.path().filename().string().rfind("capture-", 0) == 0;
    EXPECT_EQ(files, moviesSoFar += c.movies);
    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_FALSE(picker->stopVideoCapture());
    ui.advance(5);
    EXPECT_EQ(delegate.picked.size(), c.movies);
  }
}

TEST_F(ImagePickerScreenTest, ACameraBusyElsewhereSaysSoAndItsShutterTellsNobody) {
  auto back = CaptureDevices::atPosition(CapturePosition::Back);
  ASSERT_TRUE(back->start(CaptureConfig{}, [](const SampleBuffer&) {}));
  auto picker = present(Picker::SourceType::Camera, {Picker::kMediaTypeImage});
  ASSERT_NE(ui.findLabel("Camera unavailable"), nullptr);
  EXPECT_TRUE(ui.isOnScreen(ui.findLabel("Camera unavailable")));
  ASSERT_TRUE(ui.tap(picker->captureButton()));
  EXPECT_TRUE(delegate.picked.empty());
  EXPECT_EQ(root->presentedViewController(), picker.get());
  picture("picker-camera-busy");
  back->stop();
  ASSERT_TRUE(ui.tap(picker->cancelButton()));
  EXPECT_EQ(delegate.cancels, 1);
}

// The library in a pop-over, as the chat and profile pages show it.
class ImagePickerLibraryTest : public ImagePickerScreenTest {
 protected:
  std::filesystem::path savedPicture(const std::string& name, Color colour) {
    auto file = env.root() / name;
    auto bytes = Image::solid({160, 120}, colour)->pngData();
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    EXPECT_TRUE(platform::album::saveImage(file));
    return file;
  }
  std::shared_ptr<PopoverController> showInPopover(std::vector<std::string> types) {
    auto picker = std::make_shared<Picker>();
    picker->sourceType = Picker::SourceType::PhotoLibrary;
    picker->mediaTypes = std::move(types);
    picker->setDelegate(&delegate);
    auto popover = std::make_shared<PopoverController>(picker);
    popover->setPopoverContentSize({root->view()->bounds().width() / 2, 500});
    popover->presentFromRect(Rect(40, 300, 80, 40), root->view(), PopoverArrow::Left, false);
    ui.settle();
    return popover;
  }
};

TEST_F(ImagePickerLibraryTest, TheGridShowsTheAlbumAndATapPicksThatPicture) {
  const Color colours[] = {Color::rgb(1, 0, 0), Color::rgb(0, 0.6, 0), Color::rgb(0, 0, 1), Color::rgb(1, 0.8, 0)};
  for (int i = 0; i < 4; ++i) savedPicture("p" + std::to_string(i) + ".png", colours[i]);
  ASSERT_TRUE(writeTestMovie(env.root() / "clip.mov", 10, 0.1));
  ASSERT_TRUE(platform::album::saveVideo(env.root() / "clip.mov"));
  for (const auto& turn : kTurns) {
    SCOPED_TRACE(turn.suffix);
    ui.rotate(turn.orientation);
    delegate.reset();
    auto popover = showInPopover({Picker::kMediaTypeImage});
    auto* picker = dynamic_cast<Picker*>(popover->contentViewController());
    ASSERT_NE(picker, nullptr);
    ASSERT_EQ(picker->libraryItems().size(), 4u);  // the movie is no picture
    expectShownWhole(picker->cancelButton(), "cancel");
    EXPECT_NE(ui.findLabel("Photos"), nullptr);
    for (size_t i = 0; i < 4; ++i) {
      View* cell = picker->libraryCell(i);
      ASSERT_NE(cell, nullptr);
      EXPECT_TRUE(ui.isOnScreen(cell));
      EXPECT_TRUE(popover->contentFrame().contains(onScreen(cell))) << i;
    }
    // Cells in a row, neither touching nor overlapping.
    EXPECT_FALSE(onScreen(picker->libraryCell(0)).intersects(onScreen(picker->libraryCell(1))));
    auto shot = ui.screenshot();
    Rect third = onScreen(picker->libraryCell(2));
    Color shown = shot->pixel(int(third.midX()), int(third.midY()));
    EXPECT_NEAR(shown.b, 1.0, 0.05);
    EXPECT_NEAR(shown.r, 0.0, 0.05);
    picture(std::string("picker-library") + turn.suffix);

    ASSERT_TRUE(ui.tap(picker->libraryCell(2)));
    ASSERT_EQ(delegate.picked.size(), 1u);
    EXPECT_EQ(delegate.picked[0].mediaType, Picker::kMediaTypeImage);
    ASSERT_NE(delegate.picked[0].originalImage, nullptr);
    EXPECT_EQ(delegate.picked[0].originalImage->pixel(5, 5), Color::rgb(0, 0, 1));
    popover->dismiss(false);
    ui.settle();
  }

  // Movies only: the album's movie with its length; the tap hands its address.
  delegate = {};
  auto popover = showInPopover({Picker::kMediaTypeMovie});
  auto* picker = dynamic_cast<Picker*>(popover->contentViewController());
  ASSERT_EQ(picker->libraryItems().size(), 1u);
  // The length lies on a band across the thumbnail's foot, its text clear of
  // the thumbnail's edge in either orientation.
  for (Orientation o : {Orientation::Portrait, Orientation::LandscapeLeft}) {
    SCOPED_TRACE(int(o));
    ui.rotate(o);
    platform::ui::Label* length = ui.findLabel("0:01");
    ASSERT_NE(length, nullptr);
    View* cell = picker->libraryCell(0);
    const platform::ui::Rect inCell = length->convertRect(length->bounds(), cell);
    const platform::ui::Size text = platform::ui::measureText(length->text(), length->font());
    EXPECT_GE(inCell.width(), text.width) << "the length is cut";
    EXPECT_LE(inCell.maxX(), cell->bounds().width() - 2) << "the length touches the edge";
    EXPECT_LE(inCell.maxY(), cell->bounds().height());
    View* band = length->superview();
    ASSERT_NE(band, cell);
    EXPECT_EQ(band->frame().width(), cell->bounds().width());
    EXPECT_EQ(band->frame().maxY(), cell->bounds().height());
  }
  ui.rotate(Orientation::Portrait);
  picture("picker-library-movies");
  ASSERT_TRUE(ui.tap(picker->libraryCell(0)));
  ASSERT_EQ(delegate.picked.size(), 1u);
  EXPECT_EQ(delegate.picked[0].mediaType, Picker::kMediaTypeMovie);
  EXPECT_EQ(delegate.picked[0].mediaURL, "file://" + picker->libraryItems()[0].string());
  popover->dismiss(false);
}

// A large PNG (no reduced decode) does not hold the grid back: the grid
// shows at once, that cell turning and picking nothing until a worker has
// made its thumbnail; then a tap picks it.
TEST_F(ImagePickerLibraryTest, ALargePictureFillsItsCellLaterAndIsPickedOnlyThen) {
  const std::filesystem::path pictures = platform::album::picturesFolder();
  std::filesystem::create_directories(pictures);
  auto write = [&](const std::string& name, Size size) {
    auto bytes = Image::solid(size, Color::rgb(0, 0, 1))->pngData();
    std::ofstream(pictures / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  };
  write("a-large.png", {2600, 2000});
  write("b-small.png", {64, 48});
  // The pool's threads (four at most) held busy: the thumbnail waits.
  struct Hold {
    std::promise<void> promise;
    bool released = false;
    void release() {
      if (!released) promise.set_value();
      released = true;
    }
    ~Hold() { release(); }  // also when an assertion ends the test early
  } hold;
  std::shared_future<void> held = hold.promise.get_future().share();
  for (int i = 0; i < 4; ++i) platform::dispatch::globalAsync([held] { held.wait(); });
  auto popover = showInPopover({Picker::kMediaTypeImage});
  auto* picker = dynamic_cast<Picker*>(popover->contentViewController());
  ASSERT_NE(picker, nullptr);
  ASSERT_EQ(picker->libraryItems().size(), 2u);
  auto thumbnailOf = [&](size_t i) {
    auto* shown = dynamic_cast<ImageView*>(picker->libraryCell(i)->viewWithTag(1));
    return shown ? shown->image() : nullptr;
  };
  auto turning = [&](size_t i) {
    for (const auto& v : picker->libraryCell(i)->subviews())
      if (auto* spinner = dynamic_cast<ActivityIndicator*>(v.get())) return spinner->isAnimating();
    return false;
  };
  EXPECT_NE(thumbnailOf(1), nullptr) << "a small picture at once";
  EXPECT_FALSE(turning(1));
  EXPECT_EQ(thumbnailOf(0), nullptr);
  EXPECT_TRUE(turning(0));
  ui.tap(picker->libraryCell(0));
  ui.settle();
  EXPECT_TRUE(delegate.picked.empty()) << "a picture not yet shown is not picked";
  hold.release();
  platform::dispatch::drainGlobal();
  ui.settle();
  ASSERT_NE(thumbnailOf(0), nullptr);
  EXPECT_FALSE(turning(0));
  ASSERT_TRUE(ui.tap(picker->libraryCell(0)));
  ASSERT_EQ(delegate.picked.size(), 1u);
  popover->dismiss(false);
}

// A saved picture goes where the person keeps pictures (the pictures folder),
// and the library lists it once; what earlier saves left in the
// application's own album folder is still offered after it.
TEST_F(ImagePickerLibraryTest, SavedPicturesGoToThePicturesFolderAndAreListedOnce) {
  const std::filesystem::path pictures = platform::album::picturesFolder();
  const std::filesystem::path earlier = platform::paths::home() / "Media" / "DCIM";
  std::filesystem::create_directories(earlier);
  auto old = Image::solid({32, 24}, Color::rgb(0, 1, 0))->pngData();
  std::ofstream(earlier / "old.png", std::ios::binary).write(reinterpret_cast<const char*>(old.data()), old.size());
  savedPicture("saved.png", Color::rgb(1, 0, 0));
  savedPicture("saved.png", Color::rgb(0, 0, 1));  // a second save of that name keeps the first
  EXPECT_TRUE(std::filesystem::exists(pictures / "saved.png"));
  EXPECT_TRUE(std::filesystem::exists(pictures / "saved-1.png"));
  EXPECT_FALSE(std::filesystem::exists(earlier / "saved.png"));
  auto popover = showInPopover({Picker::kMediaTypeImage});
  auto* picker = dynamic_cast<Picker*>(popover->contentViewController());
  ASSERT_NE(picker, nullptr);
  EXPECT_EQ(picker->libraryItems(),
            (std::vector<std::filesystem::path>{pictures / "saved-1.png", pictures / "saved.png", earlier / "old.png"}));
  popover->dismiss(false);
}

// A picture that cannot be used is not a silent grey square: its cell says
// why in a few words, and a tap says it in full and picks nothing.
TEST_F(ImagePickerLibraryTest, PicturesThatCannotBeReadSaySoInTheGridAndOnATap) {
  const std::filesystem::path pictures = platform::album::picturesFolder();
  std::filesystem::create_directories(pictures);
  auto write = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream(pictures / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  };
  auto good = Image::solid({64, 48}, Color::rgb(0, 0, 1))->pngData();
  write("a-good.png", good);
  write("b-cut.png", std::vector<uint8_t>(good.begin(), good.begin() + long(good.size() / 2)));
  write("c-broken.jpg", {0xff, 0xd8, 0xff, 0xe0, 'n', 'o', 't', ' ', 'a', ' ', 'j', 'p', 'e', 'g'});
  // A PNG whose header claims 10000 x 10000: over what may be decoded here.
  std::vector<uint8_t> huge{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                            0, 0, 0x27, 0x10, 0, 0, 0x27, 0x10, 8, 6, 0, 0, 0, 0, 0, 0, 0};
  write("d-huge.png", huge);
  auto popover = showInPopover({Picker::kMediaTypeImage});
  auto* picker = dynamic_cast<Picker*>(popover->contentViewController());
  ASSERT_NE(picker, nullptr);
  ASSERT_EQ(picker->libraryItems().size(), 4u);
  struct Case {
    const char* name;
    const char* brief;  // in the cell; null for a good picture
    const char* alert;  // on a tap
  } cases[] = {
      {"a-good.png", nullptr, nullptr},
      {"b-cut.png", "Cannot be read", "The picture cannot be read: it is damaged, cut short or not a PNG or JPEG picture."},
      {"c-broken.jpg", "Cannot be read",
       "The picture cannot be read: it is damaged, cut short or not a PNG or JPEG picture."},
      {"d-huge.png", "Too large", "The picture is too large to open here: 10000 x 10000 pixels."},
  };
  for (size_t i = 0; i < picker->libraryItems().size(); ++i) {
    const std::string name = picker->libraryItems()[i].filename().string();
    SCOPED_TRACE(name);
    const Case* found = nullptr;
    for (const auto& c : cases)
      if (name == c.name) found = &c;
    ASSERT_NE(found, nullptr);
    const Case& c = *found;
    View* cell = picker->libraryCell(i);
    ASSERT_NE(cell, nullptr);
    std::string said;
    for (const auto& v : cell->subviews())
      if (auto* label = dynamic_cast<platform::ui::Label*>(v.get())) said = label->text();
    EXPECT_EQ(said, c.brief ? c.brief : "");
    delegate.reset();
    ASSERT_TRUE(ui.tap(cell));
    ui.settle();
    if (!c.alert) {
      EXPECT_EQ(delegate.picked.size(), 1u);
      EXPECT_TRUE(ui.alerts().empty());
      continue;
    }
    EXPECT_TRUE(delegate.picked.empty());
    ASSERT_NE(ui.topAlert(), nullptr) << "the tap did nothing";
    EXPECT_EQ(ui.topAlert()->message(), c.alert);
    ASSERT_TRUE(ui.tapAlertButton("OK"));
    ui.settle();
  }
  popover->dismiss(false);
}

// Pictures as printers, scanners and other programs write them are picked,
// not called damaged, and keep their colours: four-ink JPEGs (Adobe's
// inverted inks, plain ones, YCCK), grey ones, and PNGs of 16-bit samples,
// a palette or grey with alpha.
TEST_F(ImagePickerLibraryTest, PicturesOfEveryColourKindArePickedInTheirColours) {
  const std::filesystem::path pictures = platform::album::picturesFolder();
  std::filesystem::create_directories(pictures);
  // Inks of 20 % cyan, 60 % magenta, 80 % yellow and 25 % black leave
  // (0.8, 0.4, 0.2) of the white, and the black takes a quarter of that.
  const std::vector<uint8_t> inks = {51, 153, 204, 64};
  std::vector<uint8_t> inverted;
  for (uint8_t v : inks) inverted.push_back(uint8_t(255 - v));
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    Color colour;
  } cases[] = {
      {"a-cmyk-adobe.jpg", solidJpegForPicker(JCS_CMYK, inverted, true), Color::rgb(0.6, 0.3, 0.15)},
      {"b-ycck-adobe.jpg", solidJpegForPicker(JCS_YCCK, inverted, true), Color::rgb(0.6, 0.3, 0.15)},
      {"c-cmyk-plain.jpg", solidJpegForPicker(JCS_CMYK, inks, false), Color::rgb(0.6, 0.3, 0.15)},
      {"d-grey.jpg", solidJpegForPicker(JCS_GRAYSCALE, {102}, false), Color::rgb(0.4, 0.4, 0.4)},
      {"e-rgb.jpg", solidJpegForPicker(JCS_YCbCr, {204, 102, 51}, true), Color::rgb(0.8, 0.4, 0.2)},
      {"f-deep.png", solidPngForPicker(16, 2, {0xcc, 0xcc, 0x66, 0x66, 0x33, 0x33}), Color::rgb(0.8, 0.4, 0.2)},
      {"g-palette.png", solidPngForPicker(8, 3, {1}, {0, 0, 0, 51, 102, 204}), Color::rgb(0.2, 0.4, 0.8)},
      {"h-grey-alpha.png", solidPngForPicker(8, 4, {102, 128}), Color::rgb(0.4, 0.4, 0.4, 128.0 / 255)},
  };
  for (const Case& c : cases)
    std::ofstream(pictures / c.name, std::ios::binary)
        .write(reinterpret_cast<const char*>(c.bytes.data()), std::streamsize(c.bytes.size()));
  auto popover = showInPopover({Picker::kMediaTypeImage});
  auto* picker = dynamic_cast<Picker*>(popover->contentViewController());
  ASSERT_NE(picker, nullptr);
  ASSERT_EQ(picker->libraryItems().size(), std::size(cases));
  for (size_t i = 0; i < picker->libraryItems().size(); ++i) {
    const std::string name = picker->libraryItems()[i].filename().string();
    SCOPED_TRACE(name);
    const Case* found = nullptr;
    for (const auto& c : cases)
      if (name == c.name) found = &c;
    ASSERT_NE(found, nullptr);
    View* cell = picker->libraryCell(i);
    ASSERT_NE(cell, nullptr);
    for (const auto& v : cell->subviews()) {
      if (auto* label = dynamic_cast<platform::ui::Label*>(v.get())) {
        EXPECT_EQ(label->text(), "");
      }
    }
    delegate.reset();
    ASSERT_TRUE(ui.tap(cell));
    ui.settle();
    if (ui.topAlert()) {
      ADD_FAILURE() << "refused: " << ui.topAlert()->message();
      ASSERT_TRUE(ui.tapAlertButton("OK"));
      ui.settle();
      continue;
    }
    ASSERT_EQ(delegate.picked.size(), 1u);
    ImagePtr got = delegate.picked[0].originalImage;
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->pixelWidth(), 16);
    EXPECT_EQ(got->pixelHeight(), 12);
    const Color seen = got->pixel(8, 6);
    const Color& want = found->colour;
    // Premultiplied storage rounds a half-transparent colour a little more.
    const double slack = want.a < 1 ? 0.03 : 0.02;
    EXPECT_NEAR(seen.a, want.a, 0.01);
    EXPECT_NEAR(seen.r, want.r, slack);
    EXPECT_NEAR(seen.g, want.g, slack);
    EXPECT_NEAR(seen.b, want.b, slack);
  }
  popover->dismiss(false);
}

// The library is the user's pictures folder, where the album's saves go too;
// "Other..." opens a file chooser for a picture anywhere else.
TEST_F(ImagePickerLibraryTest, ThePicturesFolderLeadsTheGridAndOtherPicksAnyPictureFile) {
  savedPicture("album.png", Color::rgb(1, 0, 0));
  const std::filesystem::path pictures = platform::album::picturesFolder();
  ASSERT_EQ(pictures, env.root() / "Pictures");
  std::filesystem::create_directories(pictures / "holiday");  // a subfolder is not in the grid
  auto write = [](const std::filesystem::path& file, Color colour) {
    auto bytes = Image::solid({64, 48}, colour)->pngData();
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  };
  write(pictures / "desk.png", Color::rgb(0, 0, 1));
  std::ofstream(pictures / "notes.txt") << "no picture";
  std::filesystem::create_directories(env.root() / "elsewhere");
  write(env.root() / "elsewhere" / "far.png", Color::rgb(0, 0.6, 0));

  auto popover = showInPopover({Picker::kMediaTypeImage});
  auto* picker = dynamic_cast<Picker*>(popover->contentViewController());
  ASSERT_NE(picker, nullptr);
  ASSERT_EQ(picker->libraryItems().size(), 2u);
  EXPECT_EQ(picker->libraryItems()[0], pictures / "album.png");
  EXPECT_EQ(picker->libraryItems()[1], pictures / "desk.png");

  ASSERT_NE(picker->otherButton(), nullptr);
  expectShownWhole(picker->otherButton(), "other");
  ASSERT_TRUE(ui.tap(picker->otherButton()));
  ui.advance(1);
  auto* chooser = dynamic_cast<FileChooserController*>(picker->presentedViewController());
  ASSERT_NE(chooser, nullptr);
  chooser->openFolder(env.root() / "elsewhere");
  ui.settle();
  ASSERT_EQ(chooser->entries().size(), 1u);
  picture("picker-file-chooser");
  ASSERT_TRUE(ui.tapRow(chooser->tableView(), {0, 0}));
  ui.advance(1);
  ASSERT_EQ(delegate.picked.size(), 1u);
  EXPECT_EQ(delegate.picked[0].mediaType, Picker::kMediaTypeImage);
  ASSERT_NE(delegate.picked[0].originalImage, nullptr);
  EXPECT_EQ(delegate.picked[0].originalImage->pixel(5, 5), Color::rgb(0, 0.6, 0));
  popover->dismiss(false);
}

TEST_F(ImagePickerLibraryTest, AnEmptyAlbumSaysSoAndCancelTellsTheDelegate) {
  struct Case {
    const char* type;
    const char* message;
    const char* title;
  } cases[] = {{Picker::kMediaTypeImage, "No Photos", "Photos"}, {Picker::kMediaTypeMovie, "No Videos", "Videos"}};
  // The empty grid says where it looked, so the person knows where to put them.
  const std::string looked = "Looked in " + platform::album::picturesFolder().string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    delegate.reset();
    auto popover = showInPopover({c.type});
    auto* picker = dynamic_cast<Picker*>(popover->contentViewController());
    EXPECT_TRUE(picker->libraryItems().empty());
    EXPECT_NE(ui.findLabel(c.message), nullptr);
    EXPECT_TRUE(ui.isOnScreen(ui.findLabel(c.message)));
    EXPECT_TRUE(ui.isOnScreen(ui.findLabel(c.title)));
    EXPECT_NE(ui.findLabel(looked), nullptr);
    EXPECT_TRUE(ui.isOnScreen(ui.findLabel(looked)));
    for (Orientation o : {Orientation::LandscapeLeft, Orientation::Portrait}) {
      ui.rotate(o);
      EXPECT_TRUE(ui.isOnScreen(ui.findLabel(looked)));
      picture(std::string("picker-empty-") + c.title + (o == Orientation::Portrait ? "-portrait" : "-landscape"));
    }
    ASSERT_TRUE(ui.tap(picker->cancelButton()));
    EXPECT_EQ(delegate.cancels, 1);
    EXPECT_TRUE(picker->wasCancelled());
    popover->dismiss(false);
    ui.settle();
  }
}

}  // namespace
}  // namespace platform::video
