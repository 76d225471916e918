// The page-curl view of the presentation viewer: one page, or two facing
// pages, turned under the finger. A touch is taken in the right-hand
// seventh (with a next page) or the left-hand seventh (with a previous
// page); lifting the finger turns the page forward (dragged with the leaf
// edge below 0.5, or tapped in the next zone) or lets it fall back, and
// 0.25 s later the turn completes and is announced, even when it fell
// back. A wheel notch or a key turns a page the same way (see wheel); a
// turn announces the first page on show. LeavesCache renders page pictures
// through the data source and keeps those near the current page.
//
// Threads: main thread. Background pre-rendering on the global pool calls
// only the data source's render, into a picture of its own, and hands the
// finished picture back to the main thread, which keeps it in the cache:
// the view and its cache are touched on the main thread alone.
// Ownership: the screen owns the view; the view owns its cache; data source
// and delegate are borrowed (the view waits for its background renders
// before it goes).
#pragma once

#include <map>
#include <functional>
#include <memory>
#include <string>

#include "platform/RunLoop.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/Image.h"
#include "platform/ui/View.h"

class LeavesView;

class LeavesViewDataSource {
 public:
  virtual ~LeavesViewDataSource() = default;
  virtual unsigned numberOfPagesInLeavesView(LeavesView&) = 0;
  // Draws page `index` into a context clipped to the page size. May run on
  // a background thread, where it must touch no view.
  virtual void renderPageAtIndex(unsigned index, cairo_t* context, platform::ui::Size size) = 0;
  virtual std::string getRemoteParty() = 0;
  virtual std::string getRemotePartyUri() = 0;
  virtual std::string getMeetingId() = 0;
};

class LeavesViewDelegate {
 public:
  virtual ~LeavesViewDelegate() = default;
  virtual void willTurnToPageAtIndex(LeavesView&, unsigned) {}
  virtual void didTurnToPageAtIndex(LeavesView&, unsigned) {}
};

// The pictures of the pages near the current one. Main thread only.
class LeavesCache {
 public:
  explicit LeavesCache(platform::ui::Size pageSize) : pageSize_(pageSize) {}
  void setDataSource(LeavesViewDataSource* d) { dataSource_ = d; }
  void setPageSize(platform::ui::Size s);
  platform::ui::Size pageSize() const { return pageSize_; }
  platform::ui::ImagePtr cachedImageForPageIndex(unsigned index, LeavesView& view);
  // Renders page `index` on the global pool; the picture is kept once it is
  // back on the main thread, unless the cache was flushed or resized since.
  void precacheImageForPageIndexInBackground(unsigned index, LeavesView& view);
  // Drops pictures more than `keep` pages away from `index`.
  void minimizeToPageIndex(unsigned index, unsigned keep);
  void flush();
  size_t size() const { return images_.size(); }

  // Page `index` of the `pages` of `source`, drawn into a picture of its
  // own; null for no such page or an empty size. Any thread.
  static platform::ui::ImagePtr render(LeavesViewDataSource* source, unsigned index, unsigned pages,
                                       platform::ui::Size size);

 private:
  platform::ui::Size pageSize_;
  LeavesViewDataSource* dataSource_ = nullptr;
  // Counts flushes (a new size flushes too): a background picture started
  // before one is stale.
  unsigned generation_ = 0;
  std::map<unsigned, platform::ui::ImagePtr> images_;
};

class LeavesView : public platform::ui::View {
 public:
  // Sends the announcement of a turn (the remote party's URI, the body and
  // its content type); the application's default sends a SIP MESSAGE.
  using Announcer = std::function<void(const std::string& uri, const std::string& body, const std::string& type)>;
  static void setAnnouncer(Announcer a);
  // Installs `a` unless an announcer is set already (a test's stays).
  static void setDefaultAnnouncer(Announcer a);
  // The announcer in use (none before one is set).
  static Announcer currentAnnouncer();

  explicit LeavesView(platform::ui::Rect frame = {});
  ~LeavesView() override;
  const char* className() const override { return "LeavesView"; }
  std::string describe() const override;

  void setDataSource(LeavesViewDataSource* d);
  void setDelegate(LeavesViewDelegate* d) { delegate_ = d; }
  void reloadData();
  unsigned currentPageIndex() const { return currentPageIndex_; }
  void setCurrentPageIndex(unsigned index);
  int mode() const { return mode_; }
  void setMode(int mode);
  unsigned numberOfPages() const { return numberOfPages_; }
  unsigned numberOfVisiblePages() const { return mode_ == 1 ? 2 : 1; }
  double leafEdge() const { return leafEdge_; }
  bool isInteractionLocked() const { return interactionLocked_; }
  void setBackgroundRendering(bool b) { backgroundRendering_ = b; }
  LeavesCache& cache() { return *cache_; }

  bool hasNextPage() const;
  bool hasPrevPage() const { return currentPageIndex_ > numberOfVisiblePages() - 1; }

  void layoutSubviews() override;
  void draw(platform::ui::GraphicsContext& g, const platform::ui::Rect& bounds) const override;
  void touchesBegan(const platform::ui::Touch& t) override;
  void touchesMoved(const platform::ui::Touch& t) override;
  void touchesEnded(const platform::ui::Touch& t) override;
  void touchesCancelled(const platform::ui::Touch& t) override { touchesEnded(t); }

  // On a desktop the pages turn as a reader expects: a notch of the wheel
  // rolled towards the person (or rightwards) turns one page forward, away
  // one back; with the keyboard (a click on the pages gives it, and the
  // viewer gives it when it appears) Right, Down, Page Down and Space turn
  // forward, Left, Up and Page Up back, Home and End go to the first and the
  // last pages. Each turn is a tap's: announced when it ends; one asked for
  // while a turn is under way ends that turn first, so none is lost.
  bool wheel(platform::ui::Point p, double notchesRight, double notchesDown) override;
  bool acceptsKeyFocus() const override { return true; }
  bool keyDown(const platform::ui::KeyPress& k) override;
  // A turn by one spread, as a tap on an edge makes it; false when there is
  // no page that way or a finger holds the leaf.
  bool turnForward();
  bool turnBack();
  // The first page on show, counted from 1 (the left one of facing pages):
  // what a turn announces, so a member showing one page sees that one.
  unsigned firstShownPage() const;

 private:
  void didTurnToPageAtIndex(unsigned index);
  // The last page, on the right of the last pair, said to the followers.
  bool announceLastOnTheRight();
  void announce(unsigned page);
  // The leaf settles and the turn ends 0.25 s later (forward: the next
  // spread), then it is announced.
  void settle(bool forward);
  void endTurn();
  // Home and End: straight to that spread, announced.
  bool jumpTo(unsigned index);
  void refreshImages();
  platform::ui::Size pageSizeFor(platform::ui::Size viewSize) const;

  std::unique_ptr<LeavesCache> cache_;
  LeavesViewDataSource* dataSource_ = nullptr;
  LeavesViewDelegate* delegate_ = nullptr;
  unsigned currentPageIndex_ = 0, numberOfPages_ = 0;
  // The page last asked for or turned to (the first on show): facing pages
  // round it up to their pair, and one page comes back to it.
  unsigned wantedPage_ = 0;
  bool lastAnnouncedOnTheRight_ = false;
  int mode_ = 0;
  double leafEdge_ = 1;
  bool backgroundRendering_ = false;
  bool touchIsActive_ = false, interactionLocked_ = false;
  bool turningForward_ = false;
  double wheelCarry_ = 0;  // notches rolled short of a whole one
  platform::ui::Point touchBeganPoint_;
  platform::ui::Rect nextPageRect_, prevPageRect_;
  platform::ui::ImagePtr left_, right_, next_;
  platform::DelayedHandle turn_;
};
