// The page view: the page picture (a member's background picture or the
// rendered page image of a shared document) at the back, the canvas in
// front. Relays the screen's drawing operations down to the canvas and the
// canvas's reports up to the screen, and fetches and caches the page picture.
//
// Threads: the relays run on the caller's thread (main thread, or the
// screen's command queue for received commands; the canvas guards itself).
// A picture fetch runs on the board's fetch queue and hands the picture,
// decoded at the size it is drawn, to the main thread, where the canvas and
// the geometry change.
// Ownership: owned by the whiteboard screen; owns its canvas.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/ui/Image.h"
#include "platform/ui/View.h"
#include "whiteboard/DrawingPad.h"
#include "whiteboard/WhiteboardCanvas.h"
#include "whiteboard/WhiteboardFetches.h"

class UIFGView : public platform::ui::View, public DrawingDelegate, public WhiteboardCanvas {
 public:
  using Point = platform::ui::Point;
  using Rect = platform::ui::Rect;

  explicit UIFGView(Rect frame);
  static std::shared_ptr<UIFGView> create(Rect frame);
  const char* className() const override { return "UIFGView"; }

  DrawingPad* mainPad() const { return mainPad_.get(); }
  void setDrawwingDelegate(DrawingDelegate* d) { delegate_ = d; }
  // While `held` answers true the page takes no touch (they go to the
  // board around it): a tap that closes the screen's text or drawing
  // settings panel draws nothing. Main thread.
  void setTouchesHeld(std::function<bool()> held) { touchesHeld_ = std::move(held); }
  View* hitTest(Point p) override;

  // --- Page picture ---
  // Where page pictures are fetched (the board's queue); without one only
  // cached pictures are shown.
  void setFetches(std::shared_ptr<WhiteboardFetches> fetches);
  void setDownloadItem(std::optional<DownloadQueue> item);
  void setCurrentDocId(const std::string& id);
  void setCurrentPageId(int page);
  bool isNeedDownload() const { return needDownload_; }
  void setIsNeedDownload(bool b) { needDownload_ = b; }
  void downloadImage();
  void loadLocalImage();
  // Centred across this view, at the rectangle's height but never above the
  // picture top.
  void setBGImage(platform::ui::ImagePtr image, Rect rect);
  // Where page pictures may begin: the screen's tool row lies over the
  // view above it.
  void setPictureTop(double top);
  platform::ui::ImagePtr bgImage() const;
  // Where the page picture is drawn, in this view.
  Rect bgImageRect() const;
  void releaseBGImage();
  void redrawAll();
  void setNeedsDisplayInDispatch();
  // Runs when a background fetch has been installed (tests wait on it).
  int installedPictures() const { return installed_.load(); }

  // --- Relayed to the canvas (main thread) ---
  void setPaintMode(int m) { mainPad_->setPaintMode(m); }
  int getPaintMode() const { return mainPad_->mPaintMode(); }
  void setPaintStyle(int s) { mainPad_->setPaintStyle(s); }
  int getPaintStyle() const { return mainPad_->getPaintStyle(); }
  void setFillMode(int f) { mainPad_->setFillMode(f); }
  void setLineWidth(float w) { mainPad_->setLineWidth(w); }
  void setMLineColor(const WBColor& c) { mainPad_->setMLineColor(c); }
  void setIsEditImageMode(bool on) { mainPad_->setEditImageMode(on); }
  void setTrackPath(NSPageObj::ElementList l) { mainPad_->setTrackPath(std::move(l)); }
  NSPageObj::ElementList getTrackPath() const { return mainPad_->getTrackPath(); }
  int getTrackCount() const { return mainPad_->getTrackCount(); }
  void setDrawIndex(int i) { mainPad_->setDrawIndex(i); }
  int getDrawIndex() const { return mainPad_->getDrawIndex(); }
  void setStartIndex(int i) { mainPad_->setStartIndex(i); }
  int getStartIndex() const { return mainPad_->getStartIndex(); }
  void addImagePath(std::shared_ptr<WBPicture> p, Rect frame, bool background, int index) {
    mainPad_->addImagePath(std::move(p), frame, background, index);
  }
  void addTextFloat(const std::string& text, const WBColor& c, float x, float y, float size, int font) {
    mainPad_->addText(text, c, x, y, size, font);
  }
  void editWithColor(const WBColor& c) { mainPad_->editWithColor(c); }
  void editLineWidth(float w) { mainPad_->editLineWidth(w); }
  void cancelEdit() { mainPad_->cancelEdit(); }
  Rect getObjectBounds(Point p) { return mainPad_ ? mainPad_->getObjectBounds(p) : Rect{}; }
  Point getCurrPoint() const { return mainPad_ ? mainPad_->getCurrPoint() : Point{}; }
  void markBlind() { mainPad_->markBlind(); }
  void hideBuffer() { mainPad_->hideBuffer(); }
  void showBuffer() { mainPad_->showBuffer(); }
  void undo() { mainPad_->undo(); }
  void redo() { mainPad_->redo(); }
  // The page as the screen shows it: a picture the size of the screen with
  // the page picture and the drawing where the screen has them (white
  // around), without the mark or a stroke under the finger.
  platform::ui::ImagePtr captureAsShown();
  // Saves captureAsShown into the photo album; false, with why in `failure`,
  // when it could not be saved.
  bool savePhoto(std::string* failure = nullptr);
  void setNeedsDisplayDispatch() { mainPad_->setNeedsDisplayDispatch(); }

  // --- WhiteboardCanvas: received commands (command queue) ---
  void addText(const std::string& text, const WBColor& color, float x, float y, int size, int font) override {
    mainPad_->addText(text, color, x, y, static_cast<float>(size), font);
  }
  void clear() override { mainPad_->clear(); }
  void drawLineFromPoint(Point a, Point b) override { mainPad_->drawLineFromPoint(a, b); }
  void drawRectFromPoint(Point a, Point b) override { mainPad_->drawRectFromPoint(a, b); }
  void drawCircleFromPoint(Point a, Point b) override { mainPad_->drawCircleFromPoint(a, b); }
  void drawEllipseFromPoint(Point a, Point b) override { mainPad_->drawEllipseFromPoint(a, b); }
  void brushArrayX(const std::vector<std::string>& xs, const std::vector<std::string>& ys, int mode) override {
    mainPad_->brushArrayX(xs, ys, mode);
  }
  void setLineWidthPartyy(float w) override { mainPad_->setLineWidthParty(w); }
  void setRemoteColor(const WBColor& c) override { mainPad_->setRemoteColor(c); }
  void setMLineMode(int m) override { mainPad_->setMLineMode(m); }
  void setRemoteFill(int f) override { mainPad_->setRemoteFill(f); }
  void receiveUndo() override { mainPad_->receiveUndo(); }
  void receiveRedo() override { mainPad_->receiveRedo(); }
  void fingerMark(Point p) override { mainPad_->fingerMark(p); }
  void regionMark(Rect r) override { mainPad_->regionMark(r); }
  void changeObjectProperties(int i, const WBColor& c, float w, int fill, int style) override {
    mainPad_->changeObjectProperties(i, c, w, fill, style);
  }
  void movingObject(int i, float x, float y) override { mainPad_->movingObject(i, x, y); }

  // --- DrawingDelegate: the canvas's reports, passed up ---
  void textInput() override {
    if (delegate_) delegate_->textInput();
  }
  void synDrawLine(const WBValues& p, const WBColor& c, float w, int s) override {
    if (delegate_) delegate_->synDrawLine(p, c, w, s);
  }
  void synDrawRect(const WBValues& p, const WBColor& c, float w, int s, int f) override {
    if (delegate_) delegate_->synDrawRect(p, c, w, s, f);
  }
  void synDrawCircle(const WBValues& p, const WBColor& c, float w, int s, int f) override {
    if (delegate_) delegate_->synDrawCircle(p, c, w, s, f);
  }
  void synDrawEllipse(const WBValues& p, const WBColor& c, float w, int s, int f) override {
    if (delegate_) delegate_->synDrawEllipse(p, c, w, s, f);
  }
  void synBrush(const WBValues& p, const WBColor& c, float w, int s) override {
    if (delegate_) delegate_->synBrush(p, c, w, s);
  }
  void synDrawText(const std::string& t, const WBColor& c, float x, float y, float s) override {
    if (delegate_) delegate_->synDrawText(t, c, x, y, s);
  }
  void synERASE(const WBValues& p) override {
    if (delegate_) delegate_->synERASE(p);
  }
  void synUndoControl() override {
    if (delegate_) delegate_->synUndoControl();
  }
  void synRedoControl() override {
    if (delegate_) delegate_->synRedoControl();
  }
  void endImageEdit() override;
  void addPathToNewPage(const std::shared_ptr<PathCell>& c) override {
    if (delegate_) delegate_->addPathToNewPage(c);
  }
  void synMoving(int i, float x, float y) override {
    if (delegate_) delegate_->synMoving(i, x, y);
  }
  void wb_edit(int i) override {
    if (delegate_) delegate_->wb_edit(i);
  }
  void synEditProperties(const WBColor& c, float w, int i) override {
    if (delegate_) delegate_->synEditProperties(c, w, i);
  }
  void synMarker(const WBValues& p) override {
    if (delegate_) delegate_->synMarker(p);
  }
  void updateUndoUI(int n, int c) override {
    if (delegate_) delegate_->updateUndoUI(n, c);
  }
  void movingBacground(int x, int y) override;
  void undoBacground() override;
  void redoBackground() override;

  void draw(platform::ui::GraphicsContext& g, const Rect& bounds) const override;

  // The cache file of a picture name; none for a name that is no plain file
  // name ("/" or "..").
  static std::optional<std::filesystem::path> cachePath(const std::string& name);

 private:
  void downLoadProcess(DownloadQueue item, const WhiteboardFetches::Fetch* fetch);
  void install(const DownloadQueue& item, platform::ui::ImagePtr image, std::shared_ptr<WBPicture> bytes);

  std::shared_ptr<DrawingPad> mainPad_;
  std::function<bool()> touchesHeld_;
  DrawingDelegate* delegate_ = nullptr;
  mutable std::mutex mutex_;
  platform::ui::ImagePtr bgImage_;
  std::optional<DownloadQueue> downloadItem_;
  std::shared_ptr<WhiteboardFetches> fetches_;
  std::optional<std::string> currentDocId_;
  int currentPage_ = 0;
  std::atomic<bool> needDownload_{false};
  std::atomic<bool> downloading_{false};
  std::atomic<int> installed_{0};
  Rect imageRect_;
  double pictureTop_ = 0;
  bool isUndo_ = false;
};
