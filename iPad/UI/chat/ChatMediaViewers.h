// Full-screen viewers of a chat picture (zoom and pan) and of a chat video
// (a player with embedded controls). Each has an Action button that opens
// the media action list (SelectedActionViewController) in a pop-over; both
// save their media to the photo album and forward the message to a picked
// contact; the picture viewer can also share to Facebook, Twitter and e-mail.
//
// Threads: main thread only.
// Ownership: made per tap by the bubble and kept by the navigation stack or
// presentation that shows them; each owns its pop-over and sheet.
#pragma once

#include <memory>
#include <string>

#include "iPad/UI/chat/SelectedActionViewController.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Composers.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Image.h"
#include "platform/ui/Popover.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/ViewController.h"
#include "platform/video/MoviePlayer.h"

class NgnContact;
class NgnHistorySMSEvent;
namespace chat {
class BaloonCell;
class ForwardPicker;
}

// What the two viewers share: the action pop-over, forwarding, the sheet.
class ChatMediaViewer : public platform::ui::ViewController,
                        public ActionDelegate,
                        public platform::ui::PopoverControllerDelegate {
 public:
  using ViewController::ViewController;
  ~ChatMediaViewer() override;
  void setSmsEvent(std::shared_ptr<NgnHistorySMSEvent> e) { smsEvent_ = std::move(e); }
  const std::shared_ptr<NgnHistorySMSEvent>& smsEvent() const { return smsEvent_; }
  // Opens the action list under the Action button.
  void showActionBar();
  void actionShare() { showActionBar(); }
  platform::ui::PopoverController* popoverController() const { return popoverController_.get(); }
  // Contact picker answers.
  void shouldContinueAfterClickContact(const std::shared_ptr<NgnContact>& contact);
  void dismissContactView();
  void forward() override;

 protected:
  void installActionItem();
  void closePopover();
  // Shows the "Processing, please wait......" sheet while `save` runs on the
  // next turn of the main loop, then the alert of its outcome.
  void saveWithSheet(std::function<bool()> save, std::string title, std::string success, std::string failure);
  // The forward confirmation (a success overlay or a toast).
  virtual void confirmForward(const std::shared_ptr<NgnContact>& contact) = 0;

  std::shared_ptr<NgnHistorySMSEvent> smsEvent_;
  std::shared_ptr<platform::ui::PopoverController> popoverController_;
  std::shared_ptr<platform::ui::ActionSheet> actionSheet_;
  std::shared_ptr<chat::ForwardPicker> forwardPicker_;
};

class ChatImageViewController : public ChatMediaViewer, public platform::ui::ScrollViewDelegate {
 public:
  static constexpr double kMaximumZoom = 4.0;
  static constexpr double kDoubleTapZoom = 1.5;

  ChatImageViewController();
  static std::shared_ptr<ChatImageViewController> initWithImage(platform::ui::ImagePtr picture);
  const char* className() const override { return "ChatImageViewController"; }

  void setImage(platform::ui::ImagePtr picture);
  const platform::ui::ImagePtr& image() const { return image_; }
  // For a picture too large to decode while the person waits: what shows
  // now (its reduced decode, or nothing) stays with a line saying the whole
  // picture is on its way, which a worker decodes from `file` and puts in
  // its place (or says it cannot be read).
  void loadWholePictureLater(const std::string& file);
  bool isLoadingWholePicture() const { return loading_ && !loading_->isHidden(); }
  void setImageURL(std::string path) { imageURL_ = std::move(path); }
  const std::string& imageURL() const { return imageURL_; }
  platform::ui::ScrollView* scrollView() const { return scrollView_.get(); }
  platform::ui::ImageView* imageView() const { return imageView_.get(); }
  // The double tap at `p` of the image view.
  void handleDoubleTap(platform::ui::Point p);

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidLayoutSubviews() override;
  bool shouldAutorotateToInterfaceOrientation(platform::ui::Orientation o) override;
  unsigned supportedInterfaceOrientations() override;
  void willRotateToInterfaceOrientation(platform::ui::Orientation o, double duration) override;
  platform::ui::View* viewForZooming(platform::ui::ScrollView&) override { return imageView_.get(); }
  void scrollViewDidZoom(platform::ui::ScrollView&) override { centerScrollViewContents(); }

  void saveToPhoto() override;
  void shareToFacebook() override;
  void shareToTwitter() override;
  void sendEmail() override;
  void showAlertMessage(const std::string& message, const std::string& title);

 private:
  void confirmForward(const std::shared_ptr<NgnContact>& contact) override;
  void applyZoomLimits();
  void centerScrollViewContents();
  platform::ui::ImagePtr image_;
  std::string imageURL_;
  std::shared_ptr<platform::ui::ScrollView> scrollView_;
  std::shared_ptr<platform::ui::ImageView> imageView_;
  std::shared_ptr<platform::ui::Label> loading_;
  platform::ui::Size laidOutSize_;
};

class ChatVideoViewController : public ChatMediaViewer {
 public:
  ChatVideoViewController();
  static std::shared_ptr<ChatVideoViewController> initWithNSURL(const std::string& fileUrl);
  const char* className() const override { return "ChatVideoViewController"; }

  // A file that does not exist gives no player.
  void setMediaUrl(const std::string& fileUrl);
  void setVideoURL(std::string path) { videoURL_ = std::move(path); }
  const std::string& videoURL() const { return videoURL_; }
  void setIsAudio(bool audio) { isAudio_ = audio; }
  void setCell(chat::BaloonCell* cell) { cell_ = cell; }
  // The player: its view, whether it plays, the file it shows.
  platform::ui::View* moviePlayerView() const { return player_ ? player_->view() : nullptr; }
  platform::video::MoviePlayerController* moviePlayer() const { return player_.get(); }
  bool isPlaying() const { return playing_; }
  void done();

  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

  void saveToPhoto() override;
  void shareToFacebook() override {}
  void shareToTwitter() override {}
  void sendEmail() override {}

 private:
  void confirmForward(const std::shared_ptr<NgnContact>& contact) override;
  std::string videoURL_, mediaUrl_;
  std::shared_ptr<platform::video::MoviePlayerController> player_;
  bool playing_ = false;
  bool isAudio_ = false;
  chat::BaloonCell* cell_ = nullptr;  // the bubble that opened the viewer, not owned
};
