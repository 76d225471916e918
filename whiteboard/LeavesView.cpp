/*
 * Shows a document as pages turned by touch, wheel or keys, one at a time or as facing pairs, and
 * announces the page reached to the remote party. The data source draws pages into pictures held
 * by the cache, and refreshImages() picks those draw() needs. A turn goes through settle(), which
 * locks touch input and starts a timer, and endTurn(), which commits the page and reports it. Page
 * indexes count from 0, announced pages from 1; in facing mode the current index is the right-hand
 * page. After setDataSource(), reloadData() must run to read the page count.
 */
#include "whiteboard/LeavesView.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <utility>

#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/ui/ImageData.h"
#include "platform/ui/Input.h"
#include "messaging/NgnSMS.h"

using namespace platform::ui;

namespace {
std::mutex announcerMutex;
// The one announcer shared by all views; callers hold announcerMutex while they use the reference.
LeavesView::Announcer& announcer() {
  static LeavesView::Announcer a;
  return a;
}
}  // namespace

// ---------------------------------------------------------------- the cache

void LeavesCache::setPageSize(Size s) {
  // An unchanged size must not flush, or pictures still usable would be rendered again.
  if (s.width == pageSize_.width && s.height == pageSize_.height) return;
  pageSize_ = s;
  flush();
}

// Touches no cache state, so it can run on a pool thread as well as on the main thread. It gives
// null without a source, for an index past the deck or for a size below one pixel.
ImagePtr LeavesCache::render(LeavesViewDataSource* source, unsigned index, unsigned pages, Size size) {
  if (!source || index >= pages || size.width < 1 || size.height < 1) return nullptr;
  auto pixels = std::make_shared<Image::Pixels>();
  pixels->width = int(size.width);
  pixels->height = int(size.height);
  pixels->stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, pixels->width);
  // Zeroed pixels are fully transparent in ARGB32, so whatever the source leaves unpainted stays
  // see-through.
  pixels->data.assign(size_t(pixels->stride) * size_t(pixels->height), 0);
  cairo_surface_t* surface = platform::ui::detail::surfaceOf(*pixels);
  cairo_t* cr = cairo_create(surface);
  cairo_rectangle(cr, 0, 0, size.width, size.height);
  cairo_clip(cr);
  source->renderPageAtIndex(index, cr, size);
  cairo_destroy(cr);
  // Cairo may hold drawing back; the flush completes it before the pixels are used as a picture.
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);
  return std::make_shared<Image>(pixels, 1, "page-" + std::to_string(index));
}

ImagePtr LeavesCache::cachedImageForPageIndex(unsigned index, LeavesView& view) {
  if (auto it = images_.find(index); it != images_.end()) return it->second;
  // A miss renders at once on the calling thread. A null result is not stored, so the next request
  // tries again.
  const unsigned pages = dataSource_ ? dataSource_->numberOfPagesInLeavesView(view) : 0;
  ImagePtr image = render(dataSource_, index, pages, pageSize_);
  if (image) images_[index] = image;
  return image;
}

void LeavesCache::precacheImageForPageIndexInBackground(unsigned index, LeavesView& view) {
  if (!dataSource_ || images_.count(index)) return;
  LeavesViewDataSource* source = dataSource_;
  const unsigned pages = source->numberOfPagesInLeavesView(view);
  if (index >= pages) return;
  // The pool thread sees only the data source and its own picture; the
  // view is looked up again on the main thread, where it may be gone.
  std::weak_ptr<View> weak = view.weak_from_this();
  // Everything the job needs is copied now, because pageSize_ and generation_ may change on the
  // main thread while it renders. The source is a bare pointer and must outlive the job, which is
  // why the view's destructor drains the pool.
  platform::dispatch::globalAsync([weak, source, index, pages, size = pageSize_, generation = generation_] {
    ImagePtr image = render(source, index, pages, size);
    if (!image) return;
    platform::dispatch::mainAsync([weak, index, generation, image = std::move(image)] {
      auto keep = weak.lock();
      if (!keep) return;
      LeavesCache& cache = static_cast<LeavesView*>(keep.get())->cache();
      // A flush since the job began has raised generation_, so a picture of the old size or
      // document is dropped. emplace() leaves a picture that was cached meanwhile in place.
      if (generation == cache.generation_) cache.images_.emplace(index, image);
    });
  });
}

// Keeps the pages at most keep away from index. Adding keep to the key, rather than subtracting it
// from index, avoids unsigned wrap near the start: for index 1 and keep 2, page 0 gives 2 < 1,
// which is false, and stays.
void LeavesCache::minimizeToPageIndex(unsigned index, unsigned keep) {
  for (auto it = images_.begin(); it != images_.end();)
    it = (it->first + keep < index || it->first > index + keep) ? images_.erase(it) : std::next(it);
}

void LeavesCache::flush() {
  images_.clear();
  ++generation_;
}

// ----------------------------------------------------------------- the view

void LeavesView::setAnnouncer(Announcer a) {
  std::lock_guard<std::mutex> lock(announcerMutex);
  announcer() = std::move(a);
}

void LeavesView::setDefaultAnnouncer(Announcer a) {
  std::lock_guard<std::mutex> lock(announcerMutex);
  // Installs only when none is set, so an announcer given earlier through setAnnouncer() is not
  // replaced.
  if (!announcer()) announcer() = std::move(a);
}

LeavesView::LeavesView(Rect frame) : View(frame), cache_(std::make_unique<LeavesCache>(frame.size)) {
  setBackgroundColor(Color::white(0.25));
  setMultipleTouchEnabled(false);
}

LeavesView::~LeavesView() {
  // Results already queued for the main thread do no harm after this: their weak pointer no longer
  // locks.
  turn_.cancel();
  platform::dispatch::drainGlobal();  // background renders call the borrowed data source
}

std::string LeavesView::describe() const {
  char text[96];
  std::snprintf(text, sizeof text, "page=%u of %u mode=%d edge=%.2f", currentPageIndex_, numberOfPages_, mode_,
                leafEdge_);
  return text;
}

void LeavesView::setDataSource(LeavesViewDataSource* d) {
  dataSource_ = d;
  cache_->setDataSource(d);
}

// Each facing page gets half the width, rounded down: a view 1001 wide renders pages 500 wide.
Size LeavesView::pageSizeFor(Size s) const { return mode_ == 1 ? Size{std::floor(s.width / 2), s.height} : s; }

void LeavesView::reloadData() {
  cache_->flush();
  numberOfPages_ = dataSource_ ? dataSource_->numberOfPagesInLeavesView(*this) : 0;
  setCurrentPageIndex(0);
}

bool LeavesView::hasNextPage() const {
  if (numberOfPages_ == 0) return false;
  if (mode_ == 0) return currentPageIndex_ + 1 < numberOfPages_;
  // With 5 pages, the pair 1 and 2 has current index 2, and 3 < 5 allows a turn; at index 4, 5 < 5
  // does not. The odd branch covers an index not yet rounded to a right-hand page.
  return currentPageIndex_ % 2 == 0 ? currentPageIndex_ + 1 < numberOfPages_ : currentPageIndex_ + 2 < numberOfPages_;
}

void LeavesView::setCurrentPageIndex(unsigned index) {
  // The page asked for is remembered before rounding, so setMode() can return to it. In facing
  // mode index 3 becomes 4, which shows 3 on the left and 4 on the right.
  wantedPage_ = index;
  if (mode_ == 1 && index % 2 == 1) ++index;
  currentPageIndex_ = index;
  leafEdge_ = 1;
  refreshImages();
}

void LeavesView::setMode(int mode) {
  const bool wasFacing = mode_ == 1;
  // Must be read before mode_ changes, as firstShownPage() depends on it. Leaving the pair 3 and
  // 4, a wanted page of 3 or 4 is kept, and any other gives 3.
  const unsigned first = firstShownPage() - 1;
  mode_ = mode;
  if (mode_ == 1) {
    if (currentPageIndex_ % 2 == 1) ++currentPageIndex_;
  } else if (wasFacing) {
    // Back to one page: the page that was wanted when it is in the pair on
    // show, else the pair's first, never the one beside it, so turning
    // the window twice leaves the reader where he was.
    currentPageIndex_ = wantedPage_ == first || wantedPage_ == currentPageIndex_ ? wantedPage_ : first;
  }
  // Rounding up in facing mode can leave the index one past the deck: 4 pages end with the pair 3
  // and 4, where 4 does not exist. A single-page view needs an index that does.
  if (mode_ == 0 && numberOfPages_ > 0 && currentPageIndex_ >= numberOfPages_) currentPageIndex_ = numberOfPages_ - 1;
  // The size is set before the refresh, so that the new pictures are rendered for the new mode.
  cache_->setPageSize(pageSizeFor(bounds().size));
  refreshImages();
}

void LeavesView::refreshImages() {
  // The index is signed so that the page before the cover is -1 and gives null, leaving the left
  // half empty, instead of wrapping to a huge number.
  auto image = [this](long i) -> ImagePtr {
    return i >= 0 && unsigned(i) < numberOfPages_ ? cache_->cachedImageForPageIndex(unsigned(i), *this) : nullptr;
  };
  long c = long(currentPageIndex_);
  if (mode_ == 1) {
    left_ = image(c - 1);
    right_ = image(c);
    next_ = image(c + 1);
  } else {
    left_ = nullptr;
    right_ = image(c);
    next_ = image(c + 1);
  }
  cache_->minimizeToPageIndex(currentPageIndex_, mode_ == 1 ? 3 : 2);
  // Pages behind are prepared for a turn back; the page ahead was already fetched above.
  if (backgroundRendering_) {
    unsigned back = numberOfVisiblePages();
    for (unsigned k = 1; k <= back; ++k)
      if (currentPageIndex_ >= k) cache_->precacheImageForPageIndexInBackground(currentPageIndex_ - k, *this);
  }
  setNeedsDisplay();
}

void LeavesView::layoutSubviews() {
  View::layoutSubviews();
  Size s = bounds().size;
  Size page = pageSizeFor(s);
  if (page.width != cache_->pageSize().width || page.height != cache_->pageSize().height) {
    cache_->setPageSize(page);
    refreshImages();
  }
  // The outer sevenths are the turning zones: in a view 700 wide, 0 to 100 goes back and 600 to
  // 700 goes forward.
  nextPageRect_ = Rect(s.width * 6 / 7, 0, s.width / 7, s.height);
  prevPageRect_ = Rect(0, 0, s.width / 7, s.height);
}

void LeavesView::draw(GraphicsContext& g, const Rect& bounds) const {
  double w = bounds.size.width, h = bounds.size.height;
  double pageW = mode_ == 1 ? w / 2 : w, x0 = mode_ == 1 ? w / 2 : 0;
  if (mode_ == 1 && left_) g.drawImage(*left_, Rect(0, 0, pageW, h));
  // Painted before the current page, which covers it up to the leaf's edge. In a facing view 800
  // wide with leafEdge_ 0.25 the edge is at 500: the current page shows from 400 to 500, the next
  // from 500 to 800.
  if (next_) g.drawImage(*next_, Rect(x0, 0, pageW, h));
  if (right_) {
    // The current page, cut at the leaf's edge; beyond it the next page.
    double edge = x0 + pageW * leafEdge_;
    cairo_t* cr = g.cairo();
    cairo_save(cr);
    cairo_rectangle(cr, x0, 0, std::max(0.0, edge - x0), h);
    cairo_clip(cr);
    g.drawImage(*right_, Rect(x0, 0, pageW, h));
    cairo_restore(cr);
    if (leafEdge_ < 1) {
      // The turning page's back, mirrored and whitened in single-page mode.
      double back = std::min(pageW * (1 - leafEdge_), edge - x0);
      // The back is as wide as the part turned over but stops at the page's left side; in that
      // example it is min(300, 100) = 100 wide.
      g.fillRect(Rect(edge - back, 0, back, h), Color::white(1, mode_ == 1 ? 0.95 : 0.8));
      g.fillRect(Rect(edge - 2, 0, 4, h), Color::white(0, 0.25));
    }
  }
}

void LeavesView::touchesBegan(const Touch& t) {
  if (interactionLocked_) return;
  Point p = t.locationInView(this);
  touchBeganPoint_ = p;
  if (nextPageRect_.contains(p) && hasNextPage()) {
    touchIsActive_ = true;
  } else if (prevPageRect_.contains(p) && lastAnnouncedOnTheRight_) {
    // Cleared first, because turnBack() refuses to act during an active touch.
    touchIsActive_ = false;
    turnBack();  // the pair's left page said again, nothing turned
  } else if (prevPageRect_.contains(p) && hasPrevPage()) {
    // A backward turn is a forward one in reverse: the earlier page becomes current at once with
    // its leaf fully turned, and dragging right lays it down.
    currentPageIndex_ -= numberOfVisiblePages();
    refreshImages();
    leafEdge_ = 0;
    touchIsActive_ = true;
  } else {
    touchIsActive_ = false;
    // Reached in this zone only when hasNextPage() was false.
    if (nextPageRect_.contains(p)) announceLastOnTheRight();
  }
  setNeedsDisplay();
}

void LeavesView::touchesMoved(const Touch& t) {
  if (!touchIsActive_) return;
  Point p = t.locationInView(this);
  double width = bounds().size.width;
  double x0 = mode_ == 1 ? width / 2 : 0, pageW = mode_ == 1 ? width / 2 : width;
  if (!(pageW > 0)) return;  // not laid out yet: no page to drag across
  leafEdge_ = std::clamp((p.x - x0) / pageW, 0.0, 1.0);
  setNeedsDisplay();
}

void LeavesView::touchesEnded(const Touch& t) {
  if (!touchIsActive_) return;
  touchIsActive_ = false;
  Point p = t.locationInView(this);
  bool dragged = std::hypot(p.x - touchBeganPoint_.x, p.y - touchBeganPoint_.y) > 10;
  // A drag goes by where the leaf ends, a tap by the zone it began in. After a backward start from
  // page 5 the current index is already 4, so a tap settles on 4, while a drag released at 0.3
  // counts as forward and returns to 5.
  bool forward = (dragged && leafEdge_ < 0.5) || (!dragged && nextPageRect_.contains(touchBeganPoint_));
  settle(forward);
}

void LeavesView::settle(bool forward) {
  unsigned target = forward ? currentPageIndex_ + numberOfVisiblePages() : currentPageIndex_;
  if (delegate_) delegate_->willTurnToPageAtIndex(*this, target);
  // The leaf jumps to its end position; the timer only delays endTurn(). On a forward turn
  // currentPageIndex_ keeps its old value until then.
  leafEdge_ = forward ? 0 : 1;
  interactionLocked_ = true;
  turningForward_ = forward;
  setNeedsDisplay();
  // The timer holds a weak pointer, so a pending turn does not keep the view alive.
  std::weak_ptr<View> weak = weak_from_this();
  turn_ = platform::RunLoop::main().postAfter(platform::seconds(0.25), [weak] {
    if (auto keep = weak.lock()) static_cast<LeavesView*>(keep.get())->endTurn();
  });
}

void LeavesView::endTurn() {
  // Also called early by turnForward(), turnBack() and jumpTo(); cancelling keeps the timer from
  // ending the same turn twice.
  turn_.cancel();
  if (turningForward_) {
    currentPageIndex_ += numberOfVisiblePages();
    if (backgroundRendering_ && currentPageIndex_ + 2 < numberOfPages_)
      cache_->precacheImageForPageIndexInBackground(currentPageIndex_ + 1, *this);
  }
  turningForward_ = false;
  leafEdge_ = 1;
  refreshImages();
  // Unlocked before the delegate is told, so a turn it starts from the callback does not enter
  // endTurn() again.
  interactionLocked_ = false;
  didTurnToPageAtIndex(currentPageIndex_);
}

bool LeavesView::turnForward() {
  if (touchIsActive_) return false;
  // A turn still running is completed first, so quick key presses each move a page.
  if (interactionLocked_) endTurn();
  if (!hasNextPage()) return announceLastOnTheRight();
  settle(true);
  return true;
}

bool LeavesView::turnBack() {
  if (touchIsActive_) return false;
  if (interactionLocked_) endTurn();
  // Back from the last page said on the right: the pair's left page first,
  // as forward, so a member showing one page misses none.
  if (std::exchange(lastAnnouncedOnTheRight_, false)) {
    // With 5 pages and the pair 3 and 4 on show, this wants index 3 and announces page 4.
    wantedPage_ = firstShownPage() - 1;
    announce(firstShownPage());
    return true;
  }
  if (!hasPrevPage()) return false;
  // As a tap in the left-hand zone: the previous spread, its leaf laid down.
  currentPageIndex_ -= numberOfVisiblePages();
  refreshImages();
  settle(false);
  return true;
}

bool LeavesView::jumpTo(unsigned index) {
  if (touchIsActive_ || numberOfPages_ == 0) return false;
  if (interactionLocked_) endTurn();
  // Rounded before the comparison, so a jump to either page of the pair on show counts as done,
  // with no redraw or announcement.
  if (mode_ == 1 && index % 2 == 1) ++index;
  if (index == currentPageIndex_) return true;
  setCurrentPageIndex(index);
  didTurnToPageAtIndex(currentPageIndex_);
  return true;
}

bool LeavesView::wheel(Point, double notchesRight, double notchesDown) {
  double towards = std::abs(notchesDown) >= std::abs(notchesRight) ? notchesDown : notchesRight;
  // A wheel that scrolls finely gives parts of a notch: a page each whole one.
  if ((wheelCarry_ > 0) != (towards > 0)) wheelCarry_ = 0;
  wheelCarry_ += towards;
  bool turned = false;
  while (std::abs(wheelCarry_) >= 1) {
    bool forward = wheelCarry_ > 0;
    // Only whole notches are used up: 0.4 and then 0.7 make 1.1, which turns one page and carries
    // 0.1.
    wheelCarry_ -= forward ? 1 : -1;
    if (!(forward ? turnForward() : turnBack())) {
      // At either end of the deck the rest is discarded, so it cannot cause a turn later.
      wheelCarry_ = 0;
      break;
    }
    turned = true;
  }
  return turned;
}

bool LeavesView::keyDown(const KeyPress& k) {
  using platform::ui::Key;
  if (k.modifiers & (platform::ui::KeyModifier::Ctrl | platform::ui::KeyModifier::Alt)) return false;
  switch (k.key) {
    case Key::Right:
    case Key::Down:
    case Key::PageDown:
    case Key::Space:
      turnForward();
      return true;
    case Key::Left:
    case Key::Up:
    case Key::PageUp:
      turnBack();
      return true;
    case Key::Home:
      jumpTo(0);
      return true;
    case Key::End:
      if (numberOfPages_ > 0) jumpTo(numberOfPages_ - 1);
      // In a facing deck of 5 pages the jump announces page 4, and this call then announces page
      // 5.
      announceLastOnTheRight();
      return true;
    default:
      return false;
  }
}

unsigned LeavesView::firstShownPage() const {
  // Gives a page number from 1: facing index 4 shows indexes 3 and 4, and the left one is page 4.
  // Alone, index 4 is page 5; the cover is page 1 in both modes.
  return mode_ == 1 && currentPageIndex_ > 0 ? currentPageIndex_ : currentPageIndex_ + 1;
}

LeavesView::Announcer LeavesView::currentAnnouncer() {
  std::lock_guard<std::mutex> lock(announcerMutex);
  return announcer();
}

void LeavesView::didTurnToPageAtIndex(unsigned index) {
  wantedPage_ = firstShownPage() - 1;
  // Every completed turn or jump allows the right-hand last page to be announced once more.
  lastAnnouncedOnTheRight_ = false;
  if (delegate_) delegate_->didTurnToPageAtIndex(*this, index);
  announce(firstShownPage());
}

// Facing pages announce their left page; the last page of a deck with an
// odd count is only ever on the right, so a member showing one page would
// never be taken to it. A turn forward from that last pair (or End) says it
// once, the pair staying on show.
bool LeavesView::announceLastOnTheRight() {
  // With 5 pages, index 4 passes since 4 + 1 = 5. With 4 pages the last pair also has index 4, but
  // its right side is empty and nothing is said.
  if (mode_ != 1 || currentPageIndex_ == 0 || currentPageIndex_ + 1 != numberOfPages_) return false;
  if (std::exchange(lastAnnouncedOnTheRight_, true)) return false;
  wantedPage_ = currentPageIndex_;
  announce(currentPageIndex_ + 1);
  return true;
}

void LeavesView::announce(unsigned page) {
  // A document the user opened and has not presented has nobody to tell.
  if (!dataSource_ || dataSource_->getRemoteParty().empty()) return;
  std::string uri = dataSource_->getRemotePartyUri();
  auto sms = NgnSMS::presentaionSMS("GP", std::to_string(page), dataSource_->getMeetingId());
  Announcer send;
  {
    std::lock_guard<std::mutex> lock(announcerMutex);
    // Copied under the lock and called outside it, so an announcer that itself calls
    // setAnnouncer() does not deadlock on the mutex.
    send = announcer();
  }
  if (send && sms) send(uri, sms->fullString(), sms->contentType());
}
