// The picture picker's screen: the camera with its live picture and
// controls, or the library's grid. What the controls do is in ImagePicker.cpp.
#include "platform/video/ImagePicker.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/PhotoAlbum.h"
#include "platform/RunLoop.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/Window.h"
#include "platform/video/CaptureSession.h"
#include "platform/video/ImagePickerFiles.h"
#include "platform/video/MovieAsset.h"
#include "platform/video/VideoView.h"

namespace platform::video {

namespace {

using platform::ui::Button;
using platform::ui::Color;
using platform::ui::Control;
using platform::ui::Font;
using platform::ui::GraphicsContext;
using platform::ui::Image;
using platform::ui::ImagePtr;
using platform::ui::ImageView;
using platform::ui::Label;
using platform::ui::make;
using platform::ui::Rect;
using platform::ui::Size;
using platform::ui::TextAlignment;
using platform::ui::View;

// The bar's thickness in either orientation: its width as a landscape column, its height as a
// portrait row.
constexpr double kControlBarSide = 110;  // the camera's control bar
constexpr double kCaptureSide = 72;      // its round button
constexpr double kLibraryBarHeight = 44;
constexpr double kCellGap = 4;
constexpr double kCellSide = 100;     // the thumbnail side the grid aims at
constexpr double kLengthBandHeight = 18;  // the dark band with a movie's length
constexpr double kLengthInset = 4;        // keeps the length off the thumbnail's edges
// Measured on the picture's shorter side. It is more than twice the side a cell aims at, so a cell
// that grows past 100 still has pixels to spare.
constexpr double kThumbnailPixels = 240;
// A picture larger than this (a PNG has no reduced decode) takes long enough
// to decode that its thumbnail is made by a worker: the grid shows at once,
// its cell turning until the thumbnail comes, and picks nothing meanwhile.
constexpr int64_t kGridWaitPixels = int64_t(4) * 1000 * 1000;
// Layout finds a cell's parts by tag: 1 the thumbnail, 2 the movie's dark band, 3 the length
// inside that band, 4 the label saying why there is no picture, 5 this spinner. A new part needs a
// number of its own.
constexpr int kSpinnerTag = 5;
constexpr double kSpinnerSide = 24;
// The same rate the capture session is given in startPreview(), so a tick comes about once for
// each frame.
constexpr double kTickSeconds = 1.0 / 15;  // redraws of the live picture, the elapsed time

// The round button of the camera's control bar: a white shutter, a red
// record dot, or a red stop square while recording.
class CaptureButton : public Button {
 public:
  enum class Look { Shutter, Record, Stop };
  explicit CaptureButton(Look look) : Button(Rect(0, 0, kCaptureSide, kCaptureSide)) { setLook(look); }
  const char* className() const override { return "CaptureButton"; }

  // Keeps the spoken label in step with the drawing; a change of look that bypassed this would
  // leave the button announcing the wrong action.
  void setLook(Look look) {
    look_ = look;
    setAccessibilityLabel(look == Look::Shutter ? "Take Picture" : look == Look::Record ? "Record" : "Stop");
    setNeedsDisplay();
  }
  Look look() const { return look_; }

  // Everything is sized from the shorter side, centred, so a frame that is not square still gives
  // a round button. At 72 the ring is 68 across, the disc inside it 54 and the stop square about
  // 28. A press darkens the filling to three quarters and leaves the ring white.
  void draw(GraphicsContext& g, const Rect& b) const override {
    double side = std::min(b.width(), b.height());
    Rect ring(b.midX() - side / 2 + 2, b.midY() - side / 2 + 2, side - 4, side - 4);
    g.strokeEllipse(ring, Color::whiteColor(), 4);
    double dim = isHighlighted() ? 0.75 : 1;
    Color red = Color::rgb(0.93 * dim, 0.16 * dim, 0.14 * dim);
    switch (look_) {
      case Look::Shutter:
        g.fillEllipse(ring.insetBy(7, 7), Color::white(dim));
        break;
      case Look::Record:
        g.fillEllipse(ring.insetBy(7, 7), red);
        break;
      case Look::Stop:
        g.fillRoundedRect(ring.insetBy(side * 0.28, side * 0.28), 5, red);
        break;
    }
  }

 private:
  Look look_ = Look::Shutter;
};

// Hours, minutes and seconds, two digits each: 3725 gives "01:02:05".
std::string clockText(int seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", seconds / 3600, seconds / 60 % 60, seconds % 60);
  return text;
}

// Rounds to whole seconds before splitting, so 59.6 becomes "1:00" and not "0:60". Hours are not
// split off: 3600 seconds read "60:00".
std::string durationText(double seconds) {
  int whole = int(std::lround(seconds));
  char text[32];
  std::snprintf(text, sizeof text, "%d:%02d", whole / 60, whole % 60);
  return text;
}

// A picture small enough for a grid cell, its sides kept.
ImagePtr thumbnailOf(const ImagePtr& picture) {
  // An unreadable file arrives here as null and leaves as null; the check for empty sides also
  // keeps the division below from meeting a zero.
  if (!picture || picture->pixelWidth() <= 0 || picture->pixelHeight() <= 0) return nullptr;
  // Its sides as it stands: a camera's picture held turned has them swapped.
  const double width = picture->size().width * picture->scale(), height = picture->size().height * picture->scale();
  // The shorter side decides, because the cell fills its square with the picture and crops the
  // longer one. 4000 x 3000 gives a scale of 0.08 and a thumbnail of about 320 x 240; 1000 x 200
  // is already short enough and is handed back as it is.
  double scale = std::min(1.0, kThumbnailPixels / std::min(width, height));
  if (scale >= 1) return picture;
  return picture->scaledTo(Size{std::ceil(width * scale), std::ceil(height * scale)});
}

CapturePosition positionFor(ImagePickerController::CameraDevice device) {
  return device == ImagePickerController::CameraDevice::Front ? CapturePosition::Front : CapturePosition::Back;
}

}  // namespace

ImagePickerController::ImagePickerController() = default;

// Ends whatever still runs: the ticker, the camera session and an unfinished recording, which
// leaves no movie. Ticker and session are null in a picker that never showed a camera.
ImagePickerController::~ImagePickerController() {
  if (ticker_) ticker_->invalidate();
  if (session_) session_->stopRunning();
  abandonRecording();
}

// The screen is built once, from the source and media types as they stand now, so both must be set
// before the view loads. After a later switch of source the other layout method would find its
// parts missing and return without doing anything.
void ImagePickerController::viewDidLoad() {
  ViewController::viewDidLoad();
  setTitle(sourceType == SourceType::Camera ? "Camera" : picksMoviesOnly() ? "Videos" : "Photos");
  if (sourceType == SourceType::Camera)
    buildCameraScreen();
  else
    buildLibraryScreen();
}

void ImagePickerController::viewDidLayoutSubviews() {
  ViewController::viewDidLayoutSubviews();
  if (sourceType == SourceType::Camera)
    layoutCameraScreen();
  else
    layoutLibraryScreen();
}

void ImagePickerController::viewWillAppear(bool animated) {
  ViewController::viewWillAppear(animated);
  if (sourceType != SourceType::Camera) return;
  startPreview();
  // The screen can appear more than once; ending the former ticker first keeps two from running
  // side by side.
  if (ticker_) ticker_->invalidate();
  // The picker owns the ticker, so a strong pointer in its action would be a cycle that keeps both
  // alive.
  std::weak_ptr<ViewController> weak = weak_from_this();
  ticker_ = platform::Timer::scheduled(platform::seconds(kTickSeconds), true, [weak](platform::Timer&) {
    if (auto self = std::static_pointer_cast<ImagePickerController>(weak.lock())) self->tick();
  });
}

void ImagePickerController::viewDidDisappear(bool animated) {
  ViewController::viewDidDisappear(animated);
  // A recording that leaves the screen unfinished makes no movie.
  abandonRecording();
  // Comes after the recording is dropped, so that the label falls back to 00:00:00 and the button
  // to its record look. In a library it returns at once, as there is no elapsed label.
  showElapsed();
  if (ticker_) ticker_->invalidate();
  ticker_.reset();
  stopPreview();
}

// ---------------------------------------------------------------- camera

void ImagePickerController::buildCameraScreen() {
  View* root = view();
  root->setBackgroundColor(Color::black());
  root->setClipsToBounds(true);
  Rect b = root->bounds();
  preview_ = std::make_shared<VideoView>(b.isEmpty() ? Rect(0, 0, 320, 240) : b);
  preview_->setUserInteractionEnabled(false);
  root->addSubview(preview_);

  // Hidden until startPreview() finds that no camera runs. The order of the subviews matters:
  // message over the picture, bar over both, then the controls on top of the bar.
  messageLabel_ = make<Label>();
  messageLabel_->setText("Camera unavailable");
  messageLabel_->setTextColor(Color::white(0.85));
  messageLabel_->setFont(Font::system(20));
  messageLabel_->setTextAlignment(TextAlignment::Center);
  messageLabel_->setHidden(true);
  root->addSubview(messageLabel_);

  controlBar_ = make<View>();
  controlBar_->setBackgroundColor(Color::black().withAlpha(0.75));
  root->addSubview(controlBar_);

  // The buttons belong to the picker and their actions must not own it in return, hence the weak
  // pointer. Each action takes a strong one while it runs, so the picker outlives a delegate that
  // lets go of it during the call.
  std::weak_ptr<ViewController> weak = weak_from_this();
  auto owner = [weak] { return std::static_pointer_cast<ImagePickerController>(weak.lock()); };
  auto capture =
      make<CaptureButton>(capturesMovies() ? CaptureButton::Look::Record : CaptureButton::Look::Shutter);
  // What a tap means is decided at the tap, not when the button is built: a picture for a still
  // camera, else stop or start depending on whether a recording runs.
  capture->addTarget(platform::ui::ControlEvent::TouchUpInside, [owner](Control&) {
    auto self = owner();
    if (!self) return;
    if (!self->capturesMovies())
      self->pick();
    else if (self->isRecording())
      self->stopVideoCapture();
    else
      self->startVideoCapture();
  });
  captureButton_ = capture;
  root->addSubview(captureButton_);

  cancelButton_ = make<Button>();
  cancelButton_->setTitle("Cancel");
  cancelButton_->setTitleColor(Color::whiteColor());
  cancelButton_->setTitleColor(Color::white(0.6), platform::ui::ControlState::Highlighted);
  cancelButton_->titleLabel()->setFont(Font::system(19));
  cancelButton_->addTarget(platform::ui::ControlEvent::TouchUpInside, [owner](Control&) {
    if (auto self = owner()) self->cancel();
  });
  root->addSubview(cancelButton_);

  elapsedLabel_ = make<Label>();
  elapsedLabel_->setTextColor(Color::whiteColor());
  elapsedLabel_->setFont(Font::system(18));
  elapsedLabel_->setTextAlignment(TextAlignment::Center);
  elapsedLabel_->layer().cornerRadius = 6;
  elapsedLabel_->setClipsToBounds(true);
  // The label exists for a still camera too, merely hidden, so layout and showElapsed() need no
  // separate case.
  elapsedLabel_->setHidden(!capturesMovies());
  root->addSubview(elapsedLabel_);
  showElapsed();
}

void ImagePickerController::layoutCameraScreen() {
  if (!preview_) return;
  Rect b = view()->bounds();
  double w = b.width(), h = b.height(), top = platform::ui::Screen::statusBarInset(*view());
  // Remembered so that tick() can notice when the status bar's reach changes and ask for a new
  // layout.
  laidOutTop_ = top;
  // The picture fills the whole view and runs on beneath the translucent bar; only the labels are
  // centred in the part left free.
  preview_->setFrame(b);
  Rect shown;  // the part of the picture the control bar leaves free
  // A square view counts as portrait. In 1024 x 768 the bar starts at x 914, the button sits at
  // (933, 348) and the free part is 914 wide, which puts the elapsed time at x 397.
  if (w > h) {
    // Landscape: the controls stand in a column on the right.
    controlBar_->setFrame(Rect(w - kControlBarSide, 0, kControlBarSide, h));
    captureButton_->setFrame(
        Rect(w - kControlBarSide + (kControlBarSide - kCaptureSide) / 2, (h - kCaptureSide) / 2, kCaptureSide,
             kCaptureSide));
    cancelButton_->setFrame(Rect(w - kControlBarSide + 5, h - 20 - 44, kControlBarSide - 10, 44));
    shown = Rect(0, 0, w - kControlBarSide, h);
  } else {
    // Portrait: a row along the bottom.
    controlBar_->setFrame(Rect(0, h - kControlBarSide, w, kControlBarSide));
    // In 768 x 1024 the bar starts at y 914 and the button sits at (348, 933), centred across the
    // width and within the bar's height.
    captureButton_->setFrame(
        Rect((w - kCaptureSide) / 2, h - kControlBarSide + (kControlBarSide - kCaptureSide) / 2, kCaptureSide,
             kCaptureSide));
    cancelButton_->setFrame(Rect(20, h - kControlBarSide + (kControlBarSide - 44) / 2, 100, 44));
    shown = Rect(0, 0, w, h - kControlBarSide);
  }
  elapsedLabel_->setFrame(Rect(shown.midX() - 60, top + 12, 120, 32));
  messageLabel_->setFrame(Rect(shown.midX() - 150, shown.midY() - 20, 300, 40));
}

void ImagePickerController::startPreview() {
  if (!preview_) return;
  // Appearing again while the camera still runs keeps the session; one that was stopped is
  // replaced by a new one below.
  if (session_ && session_->isRunning()) return;
  // Null when the chosen camera is switched off or absent, which then takes the same path as a
  // session that fails to start.
  std::shared_ptr<CaptureDevice> device =
      isCameraDeviceAvailable(cameraDevice) ? CaptureDevices::atPosition(positionFor(cameraDevice)) : nullptr;
  bool running = false;
  if (device) {
    // The camera, size, rate and view are all set before the session starts.
    session_ = std::make_unique<CaptureSession>();
    session_->addInput(device);
    session_->setPreset(SessionPreset::Medium);  // a file camera keeps its own size
    session_->setFrameRate(15);
    session_->setPreview(preview_);
    running = session_->startRunning();
  }
  // A camera busy elsewhere (a call) or gone shows no picture.
  if (!running) LOG_ERROR("ImagePicker: the camera shows no live picture");
  // Set both ways, so a camera that comes back by the next appearance clears the message again.
  if (messageLabel_) messageLabel_->setHidden(running);
}

void ImagePickerController::stopPreview() {
  // The session object stays, stopped; startPreview() looks at whether it runs, not at whether it
  // exists.
  if (session_) session_->stopRunning();
}

void ImagePickerController::tick() {
  // Stopping at the time limit hands the movie to the delegate, which may drop the picker; this
  // pointer keeps it alive until the tick is over.
  auto keep = shared_from_this();
  // The status bar came or went (the recorder hides it once shown).
  if (isViewLoaded() && platform::ui::Screen::statusBarInset(*view()) != laidOutTop_) view()->setNeedsLayout();
  if (preview_) {
    // A redraw is asked for only when the count has moved since the last tick, so a still or
    // stopped camera costs no drawing.
    uint64_t frames = preview_->frameCount();
    if (frames != previewFramesShown_) {
      previewFramesShown_ = frames;
      preview_->setNeedsDisplay();
    }
  }
  if (!recording_) return;
  // Whole seconds are compared with a limit that may have a fraction: 2.5 is met when the reading
  // turns to 3. A limit of zero or less means none here.
  if (videoMaximumDuration > 0 && recordedSeconds() >= videoMaximumDuration) {
    stopVideoCapture();
    return;
  }
  showElapsed();
}

void ImagePickerController::showElapsed() {
  if (!elapsedLabel_) return;
  std::string text = clockText(recordedSeconds());
  // Ticks come many times a second while the text changes once, so an unchanged text is left
  // alone.
  if (elapsedLabel_->text() != text) elapsedLabel_->setText(text);
  elapsedLabel_->setBackgroundColor(recording_ ? Color::rgb(0.85, 0.1, 0.1, 0.9) : Color::black().withAlpha(0.5));
  // The member is held as a plain button because the drawn kind is known to this source file
  // alone. A still camera keeps its shutter look.
  if (auto* button = dynamic_cast<CaptureButton*>(captureButton_.get()))
    if (capturesMovies()) button->setLook(recording_ ? CaptureButton::Look::Stop : CaptureButton::Look::Record);
}

// --------------------------------------------------------------- library

void ImagePickerController::buildLibraryScreen() {
  View* root = view();
  root->setBackgroundColor(Color::whiteColor());
  root->setClipsToBounds(true);

  topBar_ = make<View>();
  topBar_->setBackgroundColor(Color::white(0.97));
  // The size is a placeholder; layoutLibraryScreen() finds the line by its tag and stretches it
  // along the bar's lower edge.
  auto hairline = make<View>(Rect(0, 0, 1, 1));
  hairline->setBackgroundColor(Color::white(0.7));
  hairline->setTag(1);
  topBar_->addSubview(hairline);
  root->addSubview(topBar_);

  titleLabel_ = make<Label>();
  // Relies on viewDidLoad() having set the title before it builds the screen.
  titleLabel_->setText(title());
  titleLabel_->setFont(Font::boldSystem(17));
  titleLabel_->setTextAlignment(TextAlignment::Center);
  topBar_->addSubview(titleLabel_);

  std::weak_ptr<ViewController> weak = weak_from_this();
  auto owner = [weak] { return std::static_pointer_cast<ImagePickerController>(weak.lock()); };
  cancelButton_ = make<Button>();
  cancelButton_->setTitle("Cancel");
  cancelButton_->setTitleColor(Color::systemBlue());
  cancelButton_->setTitleColor(Color::systemBlue().withAlpha(0.4), platform::ui::ControlState::Highlighted);
  cancelButton_->titleLabel()->setFont(Font::system(17));
  cancelButton_->addTarget(platform::ui::ControlEvent::TouchUpInside, [owner](Control&) {
    if (auto self = owner()) self->cancel();
  });
  topBar_->addSubview(cancelButton_);
  otherButton_ = make<Button>();
  otherButton_->setTitle("Other...");
  otherButton_->setTitleColor(Color::systemBlue());
  otherButton_->setTitleColor(Color::systemBlue().withAlpha(0.4), platform::ui::ControlState::Highlighted);
  otherButton_->titleLabel()->setFont(Font::system(17));
  otherButton_->addTarget(platform::ui::ControlEvent::TouchUpInside, [owner](Control&) {
    if (auto self = owner()) self->chooseOtherFile();
  });
  topBar_->addSubview(otherButton_);

  grid_ = make<platform::ui::ScrollView>();
  grid_->setBackgroundColor(Color::whiteColor());
  root->addSubview(grid_);

  bool movies = picksMoviesOnly();
  // The files are listed once, when the view loads. From here on items_ and cells_ run in
  // parallel: cell i shows, and picks, item i.
  items_ = picker::libraryFiles(movies);
  for (size_t i = 0; i < items_.size(); ++i) {
    auto cell = make<Button>();
    cell->setBackgroundColor(Color::white(0.9));
    cell->setClipsToBounds(true);
    cell->setAccessibilityLabel(items_[i].filename().string());
    ImagePtr picture;
    // Each item ends in one of three ways: a picture at hand now, a picture promised by a worker
    // (later), or none, which gets a label with the reason.
    bool later = false;
    std::optional<MovieFacts> facts;
    if (movies) {
      // A movie that cannot be described has neither a frame nor a length, so its cell gets the
      // reason and no dark band.
      facts = describeMovie(items_[i]);
      if (facts) picture = facts->firstFrame;
    } else {
      // A JPEG's thumbnail comes from its reduced decode: a camera's large
      // picture would take seconds whole.
      picture = Image::fromFileReduced(items_[i].string(), int(kThumbnailPixels));
      if (!picture) {
        const Image::FileFacts size = Image::factsOfFile(items_[i].string());
        // Only a file whose header reads well and whose size is allowed is put off. A 3000 x 2000
        // PNG, 6 million pixels, goes to a worker; 2000 x 2000 is exactly the limit and is decoded
        // here.
        later = size.readable() && !size.tooLarge && size.pixelWidth * size.pixelHeight > kGridWaitPixels;
        if (!later) picture = Image::fromFile(items_[i].string());
      }
    }
    // Made even without a picture: the cell's grey shows through, and the worker's result has a
    // view to land in.
    auto thumbnail = make<ImageView>(thumbnailOf(picture));
    thumbnail->setContentMode(platform::ui::ContentMode::ScaleAspectFill);
    thumbnail->setClipsToBounds(true);
    thumbnail->setUserInteractionEnabled(false);
    thumbnail->setTag(1);
    cell->addSubview(thumbnail);
    if (facts) {
      // The dark band runs edge to edge; the length inside it keeps off the
      // thumbnail's edge.
      auto band = make<View>();
      band->setBackgroundColor(Color::black().withAlpha(0.55));
      band->setUserInteractionEnabled(false);
      band->setTag(2);
      auto length = make<Label>();
      length->setText(durationText(facts->durationSeconds));
      length->setFont(Font::system(12));
      length->setTextColor(Color::whiteColor());
      length->setTextAlignment(TextAlignment::Right);
      length->setBackgroundColor(Color::clear());
      length->setUserInteractionEnabled(false);
      length->setTag(3);
      band->addSubview(length);
      cell->addSubview(band);
    }
    if (later) {
      auto spinner = make<platform::ui::ActivityIndicator>(platform::ui::ActivityIndicator::Style::Gray);
      spinner->setUserInteractionEnabled(false);
      spinner->setTag(kSpinnerTag);
      spinner->startAnimating();
      cell->addSubview(spinner);
      // Disabled until the worker reports back, so a tap cannot pick a picture that is still being
      // decoded.
      cell->setEnabled(false);
      const std::string file = items_[i].string();
      // The worker gets copies of the path and index and touches no view. Both the decode and the
      // scaling happen there; only the small picture travels back to the main thread.
      platform::dispatch::globalAsync([weak, i, file] {
        ImagePtr small = thumbnailOf(Image::fromFile(file));
        platform::dispatch::mainAsync([weak, i, small, file] {
          auto self = std::static_pointer_cast<ImagePickerController>(weak.lock());
          // The picker may be gone by now, as the worker does not keep it alive; the result is
          // then dropped.
          if (!self || i >= self->cells_.size()) return;
          auto* done = dynamic_cast<Button*>(self->cells_[i].get());
          if (!done) return;
          if (View* spinning = done->viewWithTag(kSpinnerTag)) spinning->removeFromSuperview();
          if (auto* shown = dynamic_cast<ImageView*>(done->viewWithTag(1)); shown && small) shown->setImage(small);
          // The header promised a picture but the decode failed, so the cell gets the same kind of
          // label an unreadable file gets at once.
          if (!small) {
            auto why = make<Label>();
            why->setText(picker::whyUnreadable(file, true));
            why->setFont(Font::system(12));
            why->setTextColor(Color::darkGray());
            why->setTextAlignment(TextAlignment::Center);
            why->setNumberOfLines(2);
            why->setUserInteractionEnabled(false);
            why->setTag(4);
            done->addSubview(why);
          }
          // Enabled after a failure as well, so that a tap can still reach pickLibraryItem() and
          // bring up the full reason.
          done->setEnabled(true);
          // A label added just now has no frame until the next layout pass.
          self->view()->setNeedsLayout();
        });
      });
    } else if (!picture) {
      // The grey square says why it is empty; a tap says it in full.
      auto why = make<Label>();
      // whyUnreadable() speaks of pictures, so a movie gets a fixed phrase.
      why->setText(movies ? "Cannot be read" : picker::whyUnreadable(items_[i], true));
      why->setFont(Font::system(12));
      why->setTextColor(Color::darkGray());
      why->setTextAlignment(TextAlignment::Center);
      why->setNumberOfLines(2);
      why->setUserInteractionEnabled(false);
      why->setTag(4);
      cell->addSubview(why);
    }
    // The index is enough to find the file, because items_ keeps its order once the grid is built.
    cell->addTarget(platform::ui::ControlEvent::TouchUpInside, [owner, i](Control&) {
      if (auto self = owner()) self->pickLibraryItem(i);
    });
    cells_.push_back(cell);
    grid_->addSubview(cell);
  }

  messageLabel_ = make<Label>();
  messageLabel_->setText(movies ? "No Videos" : "No Photos");
  messageLabel_->setTextColor(Color::gray());
  messageLabel_->setFont(Font::system(20));
  messageLabel_->setTextAlignment(TextAlignment::Center);
  messageLabel_->setHidden(!items_.empty());
  root->addSubview(messageLabel_);
  // Where the person may put them for the grid to find them.
  const std::filesystem::path folder = platform::album::picturesFolder();
  folderLabel_ = make<Label>();
  folderLabel_->setText(folder.empty() ? std::string() : "Looked in " + folder.string());
  folderLabel_->setTextColor(Color::gray());
  folderLabel_->setFont(Font::system(14));
  folderLabel_->setTextAlignment(TextAlignment::Center);
  folderLabel_->setNumberOfLines(0);
  // A folder's path may hold no spaces to break at, so it wraps at any character.
  folderLabel_->setLineBreakMode(platform::ui::LineBreakMode::CharWrap);
  // Shown only under an empty grid, and only when there is a folder to name.
  folderLabel_->setHidden(!items_.empty() || folder.empty());
  root->addSubview(folderLabel_);
}

void ImagePickerController::layoutLibraryScreen() {
  if (!grid_) return;
  Rect b = view()->bounds();
  double w = b.width(), top = platform::ui::Screen::statusBarInset(*view());
  laidOutTop_ = top;
  double barBottom = top + kLibraryBarHeight;
  topBar_->setFrame(Rect(0, 0, w, barBottom));
  if (View* hairline = topBar_->viewWithTag(1)) hairline->setFrame(Rect(0, barBottom - 1, w, 1));
  titleLabel_->setFrame(Rect(90, top, std::max(0.0, w - 180), kLibraryBarHeight));
  cancelButton_->setFrame(Rect(w - 85, top, 80, kLibraryBarHeight));
  otherButton_->setFrame(Rect(5, top, 80, kLibraryBarHeight));
  grid_->setFrame(Rect(0, barBottom, w, std::max(0.0, b.height() - barBottom)));

  // At least three columns, however narrow the view. At a width of 1024, 1020 / 104 gives 9
  // columns, a side of 109 and a left margin of 5; at 200 the division gives 1, so three columns
  // of 61 are used.
  int columns = std::max(3, int((w - kCellGap) / (kCellSide + kCellGap)));
  double side = std::floor((w - kCellGap * (columns + 1)) / columns);
  double left = std::floor((w - columns * side - (columns - 1) * kCellGap) / 2);  // the rounding shared out
  for (size_t i = 0; i < cells_.size(); ++i) {
    int column = int(i % size_t(columns)), row = int(i / size_t(columns));
    cells_[i]->setFrame(Rect(left + column * (side + kCellGap), kCellGap + row * (side + kCellGap), side, side));
    // Not every cell has every part, so each is looked up and skipped when absent. This also lets
    // a pass made after a worker's result place the new label.
    if (View* thumbnail = cells_[i]->viewWithTag(1)) thumbnail->setFrame(Rect(0, 0, side, side));
    if (View* why = cells_[i]->viewWithTag(4)) why->setFrame(Rect(4, 0, side - 8, side));
    if (View* spinner = cells_[i]->viewWithTag(kSpinnerTag))
      spinner->setFrame(Rect((side - kSpinnerSide) / 2, (side - kSpinnerSide) / 2, kSpinnerSide, kSpinnerSide));
    if (View* band = cells_[i]->viewWithTag(2)) {
      band->setFrame(Rect(0, side - kLengthBandHeight, side, kLengthBandHeight));
      if (View* length = band->viewWithTag(3))
        length->setFrame(Rect(kLengthInset, 0, std::max(0.0, side - 2 * kLengthInset), kLengthBandHeight));
    }
  }
  // Rounds up so that a part-filled last row counts: 10 cells in 9 columns make 2 rows, and with a
  // side of 109 a content height of 230. No cells make no rows.
  int rows = int((cells_.size() + size_t(columns) - 1) / size_t(columns));
  grid_->setContentSize(Size{w, kCellGap + rows * (side + kCellGap)});
  messageLabel_->setFrame(Rect(0, barBottom + 40, w, 40));
  if (folderLabel_) {
    const double textWidth = std::max(0.0, w - 24);
    // Measured at the width it will have, with a height large enough not to limit it, since the
    // path may wrap onto several lines.
    const double height = folderLabel_->sizeThatFits(Size{textWidth, 1e6}).height;
    folderLabel_->setFrame(Rect(12, barBottom + 84, textWidth, std::ceil(height)));
  }
}

// Null past the end, and for any index on a camera screen, which has no cells.
platform::ui::View* ImagePickerController::libraryCell(size_t index) const {
  return index < cells_.size() ? cells_[index].get() : nullptr;
}

}  // namespace platform::video
