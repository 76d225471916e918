// The whiteboard screen: the page view in a zooming scroll view, the tool
// box, the page buttons and labels, the connection panel, the drawing
// settings and text panels, the menus, and the documents and pages of the
// board kept in step with the group. It carries one whiteboard session
// (WhiteboardSession): what the user draws goes to the group through it, and
// what the group sends comes back through its dispatcher to the page view.
//
// Threads: the user's actions, the menus and the views on the main thread.
// The session's dispatcher calls the document operations (navigation, new
// documents, page data, pictures) on its command queue: those change the
// model there and post the view work to the main thread; HTTP fetches run
// off the main thread.
// Ownership: the application delegate or a call's page creates it and keeps
// it; it owns its session, page view, tool box and panels.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Alert.h"
#include "platform/ui/Carousel.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Popover.h"
#include "platform/ui/ReadyMade.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TextInput.h"
#include "platform/ui/ViewController.h"
#include "platform/video/ImagePicker.h"
#include "whiteboard/ColorPickerController.h"
#include "whiteboard/DocumentObj.h"
#include "whiteboard/MovingEditTextView.h"
#include "whiteboard/ToolBox.h"
#include "whiteboard/UIFGView.h"
#include "whiteboard/WhiteboardChoosers.h"
#include "whiteboard/WhiteboardSession.h"

class WhiteBoardViewController : public platform::ui::ViewController,
                                 public WhiteboardSessionView,
                                 public DrawingDelegate,
                                 public ToolBoxDelegate,
                                 public platform::ui::ScrollViewDelegate,
                                 public ShapeMode,
                                 public StyleChaged,
                                 public SlideChaged,
                                 public BuddyViewDelegate,
                                 public ColorPickerDelegate,
                                 public XwUserResizableViewDelegate,
                                 public platform::ui::CarouselDataSource,
                                 public platform::ui::CarouselDelegate,
                                 public platform::video::ImagePickerControllerDelegate {
 public:
  WhiteBoardViewController();
  ~WhiteBoardViewController() override;
  const char* className() const override { return "WhiteBoardViewController"; }
  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidLayoutSubviews() override;
  void viewWillLayoutSubviews() override;
  unsigned supportedInterfaceOrientations() override;

  // --- Set before the screen is shown ---
  const std::string& server() const { return session_->server; }
  void setServer(const std::string& s) { session_->server = s; }
  int port() const { return session_->port; }
  void setPort(int p) { session_->port = p; }
  const std::string& group() const { return session_->group; }
  void setGroup(const std::string& g) { session_->group = g; }
  const std::string& groupPass() const { return session_->groupPass; }
  void setGroupPass(const std::string& p) { session_->groupPass = p; }
  const std::string& exHost() const { return session_->exHost; }
  void setExHost(const std::string& h) { session_->exHost = h; }
  // The call (its meeting or conference id) the board belongs to, "" none.
  const std::string& callId() const { return callId_; }
  void setCallId(const std::string& id) { callId_ = id; }
  // A call ended here: every other board of it (by its id, or the group of
  // the call's own board) leaves its screen and its group, so one who left
  // is shown no board of the call and sends nothing more to it. Main thread.
  static void exitBoardsOfCall(const std::string& callId, const std::string& server, const std::string& group,
                               const WhiteBoardViewController* except);
  bool isFromCall() const { return session_->isFromCall; }
  void setIsFromCall(bool b) { session_->isFromCall = b; }
  bool isFromMessage() const { return session_->isFromMessage; }
  void setIsFromMessage(bool b) { session_->isFromMessage = b; }
  bool isPartner() const { return session_->isPartner; }
  void setIsPartner(bool b) { session_->isPartner = b; }
  const std::string& remoteParty() const { return session_->remoteParty; }
  void setRemoteParty(const std::string& p) { session_->remoteParty = p; }
  // Leaves the board's group (a call that opened it has ended).
  void exit();
  bool hasExited() const { return exited_; }

  WhiteboardSession& session() { return *session_; }
  UIFGView* mMainCanvas() const { return mainCanvas_.get(); }
  ToolBox* mToolBox() const { return toolBox_.get(); }

  // --- Tools, colours and widths ---
  void setPaintMode(int tool);
  void setLineColor(const WBColor& c);
  void setLineWidth();  // the line-width chooser
  void choseShapeMode();
  void chosePaintStyle();
  void setFillMode();
  void clear();
  void invite();
  void returnToCall();
  void expandTool();
  // The navigation bar's "Tools Bar" (the screen pushed from a chat): slides
  // the tool box in when it is out of sight, out when it is on the screen.
  void showToolBar();
  void savePhoto();
  void moreAction();
  // Back to the group's chat (or the call) with the session kept.
  void chatGroup();
  void webViewRequest();
  // Hides the shared web page.
  void closeWebView();
  void hideTextInput();
  void textSave();
  void textCancel();
  void fontChange();
  void textSizeChange();
  void pickTextRow(int row);
  void endImageEditing();
  void gotoManagerConnection();
  void backToDraw();
  void settingSave();
  void settingCancel();
  void lockZoom();
  void unlockZoom();
  // Gestures on the board (WhiteboardGestures.cpp): a double tap resets the
  // zoom, a two-finger tap zooms out by 1.5, a tap outside the drawing
  // settings or text panel closes it as its Save would.
  void scrollViewDoubleTapped();
  void scrollViewTwoFingerTapped();
  void handleSingleTap(platform::ui::GestureRecognizer& g);
  void resetZoom();
  // Where the board rests in the scroll view when nobody has moved it.
  platform::ui::Point restingOffset() const;
  // Where a scroll position shared by another member's board puts this one.
  // The offset names the top-left of the part of the board that member sees,
  // in board coordinates whatever their screen's orientation; along a side
  // the member sees whole it is zero or below (sharedOffsetOfBoard).
  platform::ui::Point sharedOffsetOnBoard(platform::ui::Point received) const;
  // The scroll position this board shares when a drag of it ends.
  platform::ui::Point sharedOffsetOfBoard() const;
  void scrollViewDidEndDragging(platform::ui::ScrollView& s, bool decelerate) override;
  void scrollViewDidScroll(platform::ui::ScrollView& s) override;
  platform::ui::View* viewForZooming(platform::ui::ScrollView&) override;

  // --- Documents and pages ---
  void handleChatMessageReceivedDocInfo(const platform::Value& info);
  void doSynPageAtDoc(const std::string& documentId, int page);
  void nextPage();
  void prevPage();
  void newPage();
  void newDocument();
  void pageNavigation(int page) override;
  void pageDelete(int page) override;
  void changeDocument(int index) override;
  void deleteDocuments(const std::string& label) override;
  void processDeletePage(const std::string& documentId, int page);
  // --- The page carousel ---
  // Shows it (0.2 s) with its buttons and the document label, or moves it
  // below the screen and shows the button that brings it back.
  void showHideCover();
  bool isCoverShown() const { return coverShown_; }
  // Reloads the carousel from `itemsCoverFlow` and centres the page on show.
  void finishReloadCoverFlow();
  // Asks the group to show the carousel's current item.
  void okSlidePage();
  platform::ui::Carousel* coverFlowDoc() const { return coverFlowDoc_.get(); }
  platform::ui::Button* btnCover() const { return btnCover_.get(); }
  int numberOfItemsInCarousel(platform::ui::Carousel&) override { return static_cast<int>(itemsCoverFlow.size()); }
  platform::ui::ViewPtr carouselViewForItem(platform::ui::Carousel&, int index, platform::ui::ViewPtr reusing) override;
  void carouselDidScroll(platform::ui::Carousel&) override { updateSlideOk(); }
  void carouselCurrentItemIndexDidChange(platform::ui::Carousel&) override { updateSlideOk(); }
  void carouselDidEndScrollingAnimation(platform::ui::Carousel&) override { updateSlideOk(); }
  void processDeleteDocument(int index);
  // Whether the current document and page name a page of `list`.
  bool placeIsIn(const std::vector<std::shared_ptr<DocumentObj>>& list) const;
  // Starts the fetch of the queued pictures (on the board's fetch queue).
  void downloadImageInThread();
  std::vector<std::shared_ptr<DocumentObj>> mDocumentList() const;
  int currDocument() const { return currDocument_.load(); }
  int currPage() const { return currPage_.load(); }
  std::vector<std::string> synPageData() const;
  std::vector<std::string> documentLabels() const;
  // The remembered navigation and the shared mark.
  std::string lastDocument;
  int lastPage = -1;

  // --- WhiteboardSessionView ---
  void showWaitingOverlay(const std::string& text) override;
  void dismissWaitingOverlay() override;
  void showAlert(const std::string& title, const std::string& message) override;
  void connectionChanged(bool connected) override;
  void leaveScreen(bool fromCall) override;
  void resetDrawing() override;
  void refeshMarker() override;
  void applySyncData(const platform::Value& info) override;
  void showServerMessage(const std::string& text) override;
  void scrollTo(double x, double y) override;
  void openWebPage(const std::string& url) override;
  void memberSeen(const std::string& user) override;
  void membersOnline(const std::vector<std::string>& names) override;
  void processNavigationPage(const std::string& document, int page, int drawIndex) override;
  void processNewDocument(const std::string& id, int pages, const std::string& name) override;
  void processSynDataAtPageWithLink(const std::string& link) override;
  // A page-data reply (":"-separated stored commands) applied to the page on
  // show: texts and shapes drawn, pictures queued for their fetch.
  void applySynPageData(const std::string& body);
  void downloadPicture(const DownloadQueue& item) override;
  void getDocumentPdfFileWithString(const std::vector<std::string>& fields) override;

  // --- DrawingDelegate (relayed by the page view) ---
  void textInput() override;
  void synDrawLine(const WBValues& p, const WBColor& c, float w, int s) override;
  void synDrawRect(const WBValues& p, const WBColor& c, float w, int s, int f) override;
  void synDrawCircle(const WBValues& p, const WBColor& c, float w, int s, int f) override;
  void synDrawEllipse(const WBValues& p, const WBColor& c, float w, int s, int f) override;
  void synBrush(const WBValues& p, const WBColor& c, float w, int s) override;
  void synERASE(const WBValues& p) override;
  void synUndoControl() override;
  void synRedoControl() override;
  void endImageEdit() override;
  void addPathToNewPage(const std::shared_ptr<PathCell>& c) override;
  void synMoving(int index, float x, float y) override;
  void wb_edit(int index) override;
  void synEditProperties(const WBColor& c, float width, int index) override;
  void synMarker(const WBValues& p) override;
  void updateUndoUI(int count, int cursor) override;

  // --- ToolBoxDelegate ---
  void toolBox_SetPaintMode(int mode) override { setPaintMode(mode); }
  void toolBox_UndoTag(ToolBox&) override { mainCanvas_->undo(); }
  void toolBox_RedoTag(ToolBox&) override { mainCanvas_->redo(); }
  void toolBox_choseShapeModeTag(ToolBox&) override { choseShapeMode(); }
  void toolBox_WidthTag(ToolBox&) override { setLineWidth(); }
  void toolBox_InsertPicture(ToolBox&) override;
  void toolBox_SavePicture(ToolBox&) override { savePhoto(); }
  void toolBox_ClearAllTag(ToolBox&) override { clear(); }
  void toolBox_GotoPage(ToolBox&) override { gotoPage(); }
  void toolBox_NewPage(ToolBox&) override { newPage(); }
  void toolBox_NewDoc(ToolBox&) override { newDocument(); }
  void toolBox_ChatGroup(ToolBox&) override { chatGroup(); }
  void toolBox_ConnectionManager(ToolBox&) override { gotoManagerConnection(); }
  void toolBox_ReturnToCall(ToolBox&) override { returnToCall(); }
  void toolBox_webView(ToolBox&) override { webViewRequest(); }
  void toolBox_hideTextInput(ToolBox&) override { hideTextInput(); }
  void toolBox_chosePaintStyle(ToolBox&) override { chosePaintStyle(); }
  void collapsedTool(ToolBox&) override;
  void gotoPage();

  // --- Choosers and the colour picker ---
  void btnLinePress() override;
  void btnBrushPress() override;
  void btnRetanglePress() override;
  void btnCirclePress() override;
  void btnEllipsePress() override;
  void changedColor() override;
  void changedStyle() override;
  void changedWidth() override;
  void changedFillMode() override;
  void groupAction() override;
  void memberAssign(const std::string& name) override;
  void colorPickerSaved(ColorPickerController& picker) override;
  void colorPickerCancelled(ColorPickerController& picker) override;
  // The picked picture goes into the movable box.
  void imagePickerController(platform::ui::ImagePtr picture);
  void userResizableViewDidEndEditing(MovingEditTextView& box) override;
  // The photo library in a pop-over at the tool box's picture button.
  void chooseImageType();
  void imagePickerControllerDidFinishPickingMedia(platform::video::ImagePickerController& picker,
                                                  const platform::video::PickedMedia& media) override;
  // Its Cancel puts the pop-over away.
  void imagePickerControllerDidCancel(platform::video::ImagePickerController& picker) override;
  MovingEditTextView* currentlyEditingView() const { return box_.get(); }
  platform::ui::Rect imageFrame{50, 50, 200, 200};
  // The bytes a picture goes out as: PNG when small, else JPEG 0.3, JPEG
  // 0.1, then a 480 x 800 copy at JPEG 0.3.
  static std::string pictureData(const platform::ui::Image& picture);
  // A menu's choice: `chooseAction` tells which menu.
  void actionSheet(int buttonIndex);

  // Panels and their tagged controls (for tests and the menus).
  platform::ui::View* drawSettingView() const { return drawSettingView_.get(); }
  platform::ui::View* textInputView() const { return textInputView_.get(); }
  platform::ui::View* connectionManagerView() const { return connectionManagerView_.get(); }
  platform::ui::TextField* inviteeField() const { return inviteeField_.get(); }
  platform::ui::TextField* serverTxt() const { return serverTxt_.get(); }
  BuddyView* buddyListView() const { return buddyListView_.get(); }
  platform::ui::WebView* webView() const { return webView_.get(); }
  // Where the shared page shows, in the board's (scroll view's) coordinates.
  platform::ui::Rect webViewFrame() const;
  platform::ui::Button* moreButton() const { return moreBtn_.get(); }
  platform::ui::ScrollView* scrollView() const { return scrollView_.get(); }
  platform::ui::Button* nextPageBtn() const { return nextPageBtn_.get(); }
  platform::ui::Button* prevPageBtn() const { return prevPageBtn_.get(); }
  platform::ui::Label* pageIndexLabel() const { return pageIndexLabel_.get(); }
  platform::ui::Label* docNameLabel() const { return docNameLabel_.get(); }
  platform::ui::Label* toolLabel() const { return toolLabel_.get(); }
  platform::ui::Button* addPageButton() const { return addPageBtn_.get(); }
  const std::vector<std::string>& fonts() const { return fonts_; }
  std::string fontName;  // the text panel's font
  int chooseAction = 0;
  int pickerType = 0;
  int lineWidthEditChanged = 0;
  bool isPauseOnly = false;
  std::vector<int> itemsCoverFlow;

 private:
  void placeWebView();
  void buildToolRow();
  void buildPanels();
  void addBoardGestures();
  void showTextPicker();
  void showMenu(int action, const std::string& title, const std::vector<std::string>& buttons);
  // A shown pop-over is cut to the screen again after a rotation.
  void didRotateFromInterfaceOrientation(platform::ui::Orientation from) override;
  void presentPopover(std::shared_ptr<platform::ui::ViewController> content, platform::ui::Size size,
                      platform::ui::Rect from);
  void dismissPopover();
  void showToolState(int tool);
  void buildCoverFlow();
  void updateSlideOk();
  void setItemsCoverFlow(const std::string& documentId, int pages);
  void showPage(std::string document, int page);
  void updatePageLabels();
  void rebuildLabels();
  wbcmd::Place place() const;
  void send(const std::string& command);
  void applyPagePiece(const std::vector<std::string>& f, size_t index);
  void downloadPictures(const WhiteboardFetches::Fetch& fetch);

  std::unique_ptr<WhiteboardSession> session_;
  std::shared_ptr<UIFGView> mainCanvas_;
  std::shared_ptr<platform::ui::ScrollView> scrollView_;
  std::shared_ptr<ToolBox> toolBox_;
  std::shared_ptr<platform::ui::View> toolSeletedView_;
  std::shared_ptr<platform::ui::Button> toolIcon_;
  std::shared_ptr<platform::ui::Label> toolLabel_;
  std::shared_ptr<platform::ui::Button> prevPageBtn_, nextPageBtn_, addPageBtn_, connectBtn_, inviteBtn_;
  std::shared_ptr<platform::ui::Label> docNameLabel_, pageIndexLabel_;
  std::shared_ptr<platform::ui::View> drawSettingView_, textInputView_, connectionManagerView_;
  std::shared_ptr<platform::ui::TextField> serverTxt_, inviteeField_, textField_;
  std::shared_ptr<BuddyView> buddyListView_;
  std::shared_ptr<platform::ui::Carousel> coverFlowDoc_;
  std::shared_ptr<platform::ui::Button> btnCover_;
  std::vector<std::shared_ptr<platform::ui::Button>> coverButtons_;  // tags 347 to 350
  std::string coverDocumentId_ = "base";                             // whose page images the items show
  bool coverShown_ = false;
  double laidOutWidth_ = 0;  // the screen width the board was last placed for
  std::shared_ptr<platform::ui::WebView> webView_;
  std::shared_ptr<platform::ui::Label> webTitle_;
  std::shared_ptr<platform::ui::View> moreView_;
  std::shared_ptr<platform::ui::Button> moreBtn_;
  // The member list: the local user once registered, then every member
  // whose command arrives; emptied when the session is left.
  void addMember(const std::string& user);
  void clearMembers();
  void showMembers(const std::vector<std::string>& names);
  std::shared_ptr<MovingEditTextView> box_;
  platform::ui::ImagePtr currentImage_;
  std::shared_ptr<platform::ui::PopoverController> popover_;
  platform::ui::Size popoverWanted_;  // the shown pop-over's size before it was cut to the screen
  platform::ui::Size popoverSizeOnScreen();
  std::shared_ptr<ShapeSelectionViewController> shapeController_;
  std::shared_ptr<PaintStyleViewController> styleViewController_;
  std::shared_ptr<SelectSlideViewController> slideController_;
  std::vector<std::string> fonts_{"Arial", "American", "Avenir", "Bangla", "Basker", "Helvetica"};
  WBColor textColor_ = WBColor::rgb(1, 0, 0);
  std::vector<std::string> pickeyData_{"2", "4", "6", "8", "10", "12", "14", "16", "18", "20"};

  // Documents and pages: the dispatcher's list is the one model.
  std::atomic<int> currDocument_{0}, currPage_{0};
  mutable std::mutex syncMutex_;
  std::vector<std::string> synPageData_;
  std::mutex replayMutex_;
  std::string callId_;
  std::string synCurrDocument_ = "base";
  int synCurrPage_ = -1;
  std::mutex downloadMutex_;
  std::deque<DownloadQueue> downloadQueue_;
  bool downLoadInProcess_ = false;
  bool exited_ = false;
  bool connected_ = false;
  // The server's last list of the group's online members; once one came,
  // it alone fills the member list (main thread).
  std::optional<std::vector<std::string>> serverMembers_;
  bool styleMenu_ = false;
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};
