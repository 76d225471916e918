// The bubble of one chat history event: a row of the chat screen's message
// table that draws the event on the left (incoming) or right (own) side with
// the sender's avatar, the content of its kind (text with emoticons,
// picture, location, contact card, voice note, video, friend request,
// push-to-talk and whiteboard invitations, room system lines), a status line,
// the time and a day separator; in share mode a check box. Laying it out
// also sends the "displayed" receipt of an unseen one-to-one message and
// starts or re-attaches the media transfer the message still needs, whose
// progress, cancel and retry the bubble shows (BaloonCellTransferView.cpp).
//
// The chat screen binds a row cheaply (setEventNoShow) while configuring it,
// lays it out (updateShow) when the row will be displayed and detaches its
// observers (removeHistoryListener) when the row has ended displaying; row
// heights come from getHeight with one sizing cell.
//
// Threads: main thread only (the history notifications and the transfer
// callbacks arrive there).
// Ownership: made by the table's reuse queue (see registerWith) and kept by
// the table; borrows its table and its chat screen (BaloonCellParent), which
// outlive it; owns its views and shares the event with the history.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "iPad/UI/app/shared/CustomCheckBox.h"
#include "iPad/UI/chat/BaloonCellParent.h"
#include "messaging/BaloonCellTransfer.h"
#include "platform/RunLoop.h"
#include "platform/Value.h"
#include "platform/audio/AudioDevice.h"
#include "platform/social/Facebook.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Gestures.h"
#include "platform/ui/Image.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextInput.h"

class NgnContact;
class NgnHistorySMSEvent;
namespace platform {
struct Notification;
}
namespace platform::ui {
class ActionSheet;
class ActivityIndicator;
class PieProgressView;
}  // namespace platform::ui

namespace chat {

// Inserts `view` into `into` at `index` of the subviews `into` did not make
// for itself (a button's own title and image views are not counted), as the
// bubble's index rules mean.
void insertAtContentIndex(platform::ui::View& into, const platform::ui::ViewPtr& view, size_t index);

class BaloonCell : public platform::ui::TableViewCell, public BaloonCellView, public CheckBoxDelegate {
 public:
  static constexpr char kReuseIdentifier[] = "BaloonCellIdentifier";
  // View tags.
  static constexpr int kCheckBoxTag = 601;
  static constexpr int kRejoinButtonTag = 888;

  BaloonCell();
  ~BaloonCell() override;
  const char* className() const override { return "BaloonCell"; }
  static std::string reuseIdentifier() { return kReuseIdentifier; }
  // Registers the cell's builder with a table under kReuseIdentifier.
  static void registerWith(platform::ui::TableView& table);

  // Binds the row without drawing: a cell that showed another event first
  // leaves that event's transfers.
  void setEventNoShow(const std::shared_ptr<NgnHistorySMSEvent>& event, platform::ui::TableView* table,
                      BaloonCellParent* parent);
  // Binds and lays the bubble out.
  void setEvent(const std::shared_ptr<NgnHistorySMSEvent>& event, platform::ui::TableView* table,
                BaloonCellParent* parent);
  // Lays the bound event out again.
  void updateShow();
  // Follows the history's updates and "NotifCellRefreshShow" for the bound
  // event (added again on every layout); removeHistoryListener stops that.
  void addHistoryListener();
  void removeHistoryListener();

  // Row height of `event` in a table `width` wide, measured with the sizing
  // cell's text font; 0 without event. The chat screen sets the event's
  // showDate before asking.
  static double getHeight(const std::shared_ptr<NgnHistorySMSEvent>& event, double width, BaloonCell& sizingCell);
  // Height of a caption's text wrapped under a picture `pictureWidth` wide;
  // none when no caption shows (no text, or a picture too narrow for any).
  static std::optional<double> captionTextHeight(const std::string& text, double pictureWidth);

  // Share mode: `enable` hides the check box (the screen passes the negation
  // of its share mode).
  void enableShareMode(bool enable);
  bool isShareModeEnable() const { return isShareModeEnable_; }
  void setShareChecked(bool checked);
  bool isCheckBoxChecked() const;
  // The box was tapped (before it turns): the screen adds or removes the row.
  void checkInsite(int tag) override;

  // Whether a point of the cell misses the text, the bubble and the picture.
  bool isEmptyZone(platform::ui::Point p) const;

  // The schedule time text the chat screen sets (empty when not scheduled).
  const std::string& scheduletimer() const { return scheduletimer_; }
  void setScheduletimer(std::string text) { scheduletimer_ = std::move(text); }

  const std::shared_ptr<NgnHistorySMSEvent>& smsEvent() const { return smsEvent_; }
  BaloonCellParent* parentController() const { return mParentController; }
  platform::ui::TextView* labelContent() const { return labelContent_.get(); }
  platform::ui::Label* labelDate() const { return labelDate_.get(); }
  platform::ui::ImageView* avatarImageView() const { return avatarImageView_.get(); }
  platform::ui::Button* btnImage() const { return btnImage_.get(); }
  platform::ui::Button* btnFailed() const { return btnFailed_.get(); }
  platform::ui::ImageView* imageViewBack() const { return imageViewBack_.get(); }
  platform::ui::ImageView* imageView() const { return imageView_.get(); }
  platform::ui::View* emotionsView() const { return emotionsView_.get(); }
  platform::ui::Label* remotePartyLb() const { return remotePartyLb_.get(); }
  platform::ui::Label* newStyleDateLabel() const { return newStyleDateLabel_.get(); }
  platform::ui::TextView* lblCaption() const { return lblCaption_.get(); }
  platform::ui::ActivityIndicator* indicatorLoading() const { return indicatorLoading_.get(); }
  platform::ui::PieProgressView* prgUploading() const { return prgUploading_.get(); }
  platform::ui::PieProgressView* prgDownloading() const { return prgDownloading_.get(); }
  platform::ui::Label* lblSizeMediaUL() const { return lblSizeMediaUL_.get(); }
  platform::ui::Label* lblSizeMediaDL() const { return lblSizeMediaDL_.get(); }
  bool isLeftPosition() const { return isLeftPosition_; }
  bool isTextMessage() const { return isTextMessage_; }
  bool hasEmotion() const { return hasEmotion_; }
  const std::string& remoteRoom() const { return remoteRoom_; }

  // Transfers (BaloonCellTransferView.cpp).
  void UploadMedia();
  void downloadMedia();
  void cancelPrgUpload();
  void cancelPrgDownload();
  // Failure-icon actions: a failed text, a failed upload, a failed download.
  void resendSMS();
  void reUpLoad();
  void reDownLoad();
  // Whether `date` (seconds since 1970) is later than now.
  static bool trackResendCurrentTime(double date);

  // BaloonCellView
  void stopLoadingSpinner() override;
  void showUploadProgress(float fraction) override;
  void showDownloadProgress(float fraction) override;
  void setSizeLabel(const std::string& text) override;
  bool showsMessage(int64_t id) const override { return smsEvent_ && smsEvent_->id() == id; }

  void layoutSubviews() override;

  // ---- Menu and message actions (BaloonCellMenu.cpp) ----
  // A long press that began opens the edit menu with the items of the
  // message's kind (none for kinds without one, or a text in share mode).
  void handleLongPress(platform::ui::GestureRecognizer& recognizer);
  bool canBecomeFirstResponder() const override { return true; }
  // Whether `action` (an action name below, e.g. "fwdAction") is one of the menu's.
  bool canPerformAction(const std::string& action) const;
  // The menu's items for the bound event: (title, action name), in order.
  std::vector<std::pair<std::string, std::string>> menuItemsForEvent() const;
  void myCopy();
  void myDefine();
  void fwdAction();
  // "Share": share mode on, this message ticked (texts and pictures, the
  // kinds a share carries).
  void shareAction();
  void deleteAction();
  void groupMgs();
  void unGroupMgs();
  void savePicAction();
  void saveVideoAction();
  void SaveVideo();
  void saveVCard();
  // The forward picker's answers: one contact gets a copy; several open one
  // new room that gets the message.
  void shouldContinueWithMultiContact(const std::vector<std::shared_ptr<NgnContact>>& contacts);
  void dismissContactView();
  // The local file of the message's media (empty without event).
  std::string mediaUrl() const;

  // ---- Taps: playback, viewers and command buttons (BaloonCellPlayback.cpp) ----
  void playAudio();
  void countup();
  void audioPlayerDidFinishPlaying();
  void playImage();
  void clickVcard();
  void playMovie();
  void mapViewZoom();
  void showUserInfo();
  void agreeRequestFriend();
  void RejoinPTTROOM();
  void enterGroup();
  void backVcardButtonClicked();
  // Whether a voice note plays, and the seconds its clock shows.
  bool isAudioPlaying() const;
  int timerCount() const { return timerCount_; }
  platform::ui::Label* audioSeconds() const { return audioSeconds_.get(); }
  platform::ui::Button* btnAudio() const { return btnAudio_.get(); }

  // ---- Facebook sharing (BaloonCellFacebook.cpp) ----
  // Posts a picture or a status text to the linked account's timeline
  // ("fbusername" in the user defaults), asking for "publish_actions" first
  // when the session lacks it; the outcome is an alert.
  static void shareFacebookWithImage(const platform::ui::ImagePtr& picture);
  static void shareFacebookWithText(const std::string& text);
  // The status post without the account check.
  static void postStatusFacebook(const std::string& text);
  // Runs `action` once the session holds "publish_actions".
  static void performPublishAction(std::function<void()> action);
  static void showAlert(const std::string& title, const platform::Value& result,
                        const std::optional<platform::social::FacebookError>& error);

 private:
  // The full layout (BaloonCellLayout.cpp), step by step.
  struct Layout;
  static const platform::ui::Font& captionFont();
  void layoutEvent();
  void onHistoryEvent(const platform::Notification& n);
  void refreshShow(const platform::Notification& n);
  void leaveTransfers();
  // Transfer views (BaloonCellTransferView.cpp).
  bool isVoice() const;
  void placeDownloadViews();
  void placeUploadViews();
  void showWaiting();
  void showProgressViews(platform::ui::PieProgressView* pie, platform::ui::Label* size, float fraction);
  void makeFailedIcon(void (BaloonCell::*action)());
  // Retry sheets and alerts (BaloonCellRetry.cpp).
  void showRetry(int tag);
  // The chat screen as a retry sheet keeps it: usable while `alive` locks.
  struct ParentRef {
    BaloonCellParent* screen = nullptr;
    std::weak_ptr<platform::ui::ViewController> alive;
  };
  static void retryChosen(int tag, const std::shared_ptr<NgnHistorySMSEvent>& tapped, const ParentRef& parent);
  // Tap actions of the views the layout made (BaloonCellPlayback.cpp).
  void wireTapActions();
  void presentViewer(const std::shared_ptr<platform::ui::ViewController>& viewer);
  void showClock(int seconds);
  void stopClock();

  std::shared_ptr<NgnHistorySMSEvent> smsEvent_;
  BaloonCellParent* mParentController = nullptr;  // not owned
  platform::ui::TableView* mTableView = nullptr;  // not owned
  // The transfer delegate the services hold (weakly) for this bubble.
  std::shared_ptr<::BaloonCell> transfer_;
  uint64_t historyToken_ = 0, refreshToken_ = 0;

  std::shared_ptr<platform::ui::TextView> labelContent_;
  std::shared_ptr<platform::ui::Label> labelDate_;
  std::shared_ptr<platform::ui::ImageView> avatarImageView_;
  std::shared_ptr<platform::ui::ImageView> imageViewBack_, imageView_;
  std::shared_ptr<platform::ui::Button> btnImage_, btnAudio_, btnVideo_, btnFailed_;
  std::shared_ptr<platform::ui::Label> audioSeconds_;
  std::shared_ptr<platform::ui::ActivityIndicator> indicatorLoading_;
  std::shared_ptr<platform::ui::PieProgressView> prgDownloading_, prgUploading_;
  std::shared_ptr<platform::ui::Label> lblSizeMediaDL_, lblSizeMediaUL_;
  std::shared_ptr<platform::ui::TextView> lblCaption_;
  std::shared_ptr<platform::ui::View> emotionsView_;
  std::shared_ptr<platform::ui::Label> newStyleDateLabel_, remotePartyLb_;
  std::shared_ptr<CustomCheckBox> checkBox_;
  platform::ui::Label* activeSizeLabel_ = nullptr;  // of the transfer shown
  std::string scheduletimer_;
  std::string remoteRoom_;
  std::shared_ptr<platform::ui::ActionSheet> actionSheet_;
  std::unique_ptr<platform::audio::AudioPlayer> audioPlayer_;
  // What the chat screen holds of the note playing here, so that it can stop
  // it when another bubble starts one; the playback ends when this changes.
  class NotePlayback;
  std::shared_ptr<NotePlayback> notePlayback_;
  double audioDuration_ = 0;
  int timerCount_ = 0;
  std::shared_ptr<platform::Timer> timerPlayAudio_;  // "Processing, please wait......"
  bool hasEmotion_ = false;
  bool isTextMessage_ = true;
  bool isLeftPosition_ = false;
  bool isShareModeEnable_ = true;
};

}  // namespace chat
