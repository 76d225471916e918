// The platform's picture picker. Headless: "library" hands back the photo
// library's last picture (platform::album::library(), platform/PhotoAlbum.h)
// or the file a test names, or, when only movies are asked for, the movie
// fixture or the library's last movie (by its media address); "camera"
// films one frame with the process's camera at the chosen position
// (CaptureDevice.h), or, when
// movies are asked for, hands back a copy of the movie fixture (a
// test-pattern movie of the movie writer when none is named) as a file in the
// temporary folder; recording from the screen (start/stop) writes the live
// picture's frames into a new movie with the movie writer instead.
// Process-wide switches make the camera, or its movie capture, unavailable. The user's pick (pick()) or cancel (cancel()) goes to the
// delegate; the picker remembers a cancel.
//
// Its screen: for the camera, the live picture of the chosen camera under a
// control bar (right in landscape, bottom in portrait) with the shutter, or
// for movies a record/stop button and the elapsed time, and Cancel; for a
// library, a bar with Cancel over a grid of the library's pictures (or
// movies), a tap on one picking it, and "Other..." (a file chooser for any
// file of those kinds). The controls do what pick(), cancel() and the movie
// calls do.
//
// Threads: main thread only; filming waits (at most 3 s) for the camera's
// first frame on its capture thread. The live picture runs on the camera's
// capture thread while the screen shows.
// Ownership: the presenting screen presents it modally or in a pop-over;
// the presentation keeps it. The delegate is borrowed.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/Clock.h"

#include "platform/ui/Image.h"
#include "platform/ui/ViewController.h"

namespace platform {
class Timer;
}
namespace platform::ui {
class AlertView;
class Button;
class Label;
class ScrollView;
}  // namespace platform::ui

namespace platform::video {

class CaptureSession;
class ImagePickerController;
class LiveRecording;
class VideoView;

// What a pick hands back. Pictures carry no media address; a movie carries
// only its "file://" address.
struct PickedMedia {
  std::string mediaType;
  platform::ui::ImagePtr originalImage;
  platform::ui::ImagePtr editedImage;
  std::string mediaURL;
};

class ImagePickerControllerDelegate {
 public:
  virtual ~ImagePickerControllerDelegate() = default;
  virtual void imagePickerControllerDidFinishPickingMedia(ImagePickerController& picker,
                                                          const PickedMedia& media) = 0;
  virtual void imagePickerControllerDidCancel(ImagePickerController&) {}
};

class ImagePickerController : public platform::ui::ViewController {
 public:
  enum class SourceType { PhotoLibrary = 0, Camera = 1, SavedPhotosAlbum = 2 };
  enum class CameraDevice { Rear = 0, Front = 1 };
  enum class CaptureMode { Photo = 0, Video = 1 };
  static constexpr const char* kMediaTypeImage = "public.image";
  static constexpr const char* kMediaTypeMovie = "public.movie";

  // The library always is; the camera when switched on and a camera exists.
  static bool isSourceTypeAvailable(SourceType source);
  static bool isCameraDeviceAvailable(CameraDevice device);
  // On by default.
  static void setCameraAvailable(bool available);
  // The picture the library hands back instead of its own (empty: the
  // photo library's).
  static void setLibraryFixture(const std::filesystem::path& picture);
  // The media types a source offers: pictures everywhere, movies from the
  // camera while its movie capture is on (on by default).
  static std::vector<std::string> availableMediaTypesForSourceType(SourceType source);
  static void setMovieCaptureAvailable(bool available);
  // The movie the camera "records" (empty: a 2-second test pattern) and the
  // library hands back (empty: its last ".mov", ".mp4" or ".m4v").
  static void setMovieFixture(const std::filesystem::path& movie);

  ImagePickerController();
  ~ImagePickerController() override;

  const char* className() const override { return "ImagePickerController"; }
  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;
  void viewWillAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;

  SourceType sourceType = SourceType::PhotoLibrary;
  CameraDevice cameraDevice = CameraDevice::Rear;
  CaptureMode cameraCaptureMode = CaptureMode::Photo;
  std::vector<std::string> mediaTypes{kMediaTypeImage};
  bool allowsEditing = false;
  // Movie capture: the platform's quality number (0 high, 1 medium, 2 low)
  // and the longest recording in seconds.
  int videoQuality = 1;
  double videoMaximumDuration = 600;

  ImagePickerControllerDelegate* delegate() const { return delegate_; }
  void setDelegate(ImagePickerControllerDelegate* d) { delegate_ = d; }

  // The user takes or chooses the picture and the delegate gets it. False,
  // logged and nobody told, when there is none: an empty library, an
  // unreadable file, a camera that is off or gives no frame.
  bool pick();
  // The user gives up; the delegate is told.
  void cancel();
  bool wasCancelled() const { return cancelled_; }

  // Whether the camera films movies (movies are among the media types).
  bool capturesMovies() const;
  // Movie recording from the screen: start, then stop hands the delegate a
  // movie of the live picture's frames between the two (at least the
  // picture shown at the stop) as pick() does; recording also stops by
  // itself after videoMaximumDuration (when above 0), and the movie never
  // runs longer. False when this is no movie camera, when already (or not)
  // recording, when the camera shows no live picture, or when the movie
  // cannot be made (recording ends).
  bool startVideoCapture();
  bool stopVideoCapture();
  bool isRecording() const { return recording_; }
  // Whole seconds filmed so far (0 when not recording).
  int recordedSeconds() const;

  // The screen's parts, once the view is loaded. The camera has the live
  // picture, the capture button (the shutter, or record/stop), the elapsed
  // time (movies) and Cancel; a library has Cancel and the grid.
  VideoView* previewView() const { return preview_.get(); }
  platform::ui::Button* captureButton() const { return captureButton_.get(); }
  platform::ui::Button* cancelButton() const { return cancelButton_.get(); }
  platform::ui::Label* elapsedLabel() const { return elapsedLabel_.get(); }
  platform::ui::ScrollView* libraryGrid() const { return grid_.get(); }
  // What the library grid shows, in its order, and the cell of one item.
  const std::vector<std::filesystem::path>& libraryItems() const { return items_; }
  platform::ui::View* libraryCell(size_t index) const;
  // The user taps a picture (or movie) of the grid; false, logged, when it
  // cannot be read.
  bool pickLibraryItem(size_t index);
  // Any picture or movie file (the file chooser's "Other..." pick), picked
  // as a grid item is.
  bool pickFile(const std::filesystem::path& file);
  // "Other...": a file chooser in the user's home for a file outside the
  // library, offering the kinds of file the grid shows.
  void chooseOtherFile();
  platform::ui::Button* otherButton() const { return otherButton_.get(); }

 private:
  platform::ui::ImagePtr takePicture();
  std::filesystem::path chooseMovie() const;
  bool pickMovie();
  bool picksMoviesOnly() const;
  void buildCameraScreen();
  void buildLibraryScreen();
  void layoutCameraScreen();
  void layoutLibraryScreen();
  void startPreview();
  void stopPreview();
  void tick();
  void showElapsed();
  // Ends a recording without a movie (Cancel, the screen gone).
  void abandonRecording();

  ImagePickerControllerDelegate* delegate_ = nullptr;
  bool cancelled_ = false;
  bool recording_ = false;
  platform::TimePoint recordingStarted_{};
  std::shared_ptr<LiveRecording> movie_;  // the frames being recorded

  std::unique_ptr<CaptureSession> session_;
  std::shared_ptr<VideoView> preview_;
  std::shared_ptr<platform::Timer> ticker_;
  uint64_t previewFramesShown_ = 0;
  double laidOutTop_ = -1;  // the status bar's reach the screen was laid out for
  platform::ui::ViewPtr controlBar_, topBar_;
  std::shared_ptr<platform::ui::Button> captureButton_, cancelButton_, otherButton_;
  std::shared_ptr<platform::ui::Label> elapsedLabel_, titleLabel_, messageLabel_, folderLabel_;
  std::shared_ptr<platform::ui::ScrollView> grid_;
  std::vector<std::filesystem::path> items_;
  std::vector<platform::ui::ViewPtr> cells_;
  std::shared_ptr<platform::ui::AlertView> unreadable_;  // why a picked picture cannot be used
};

}  // namespace platform::video
