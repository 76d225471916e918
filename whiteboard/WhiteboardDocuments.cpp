// The whiteboard screen's documents and pages: the board rebuilt from the
// synchronisation data, navigation, new and deleted pages and documents,
// page data and the pictures it names, shared PDFs, and the page carousel.
// Every count a peer announces is held to the bounds of WhiteboardLimits.h,
// and every fetch a peer orders goes through the session's fetch queue.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/Bundle.h"
#include "platform/Dispatch.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/ui/Input.h"
#include "whiteboard/PageReflection.h"
#include "whiteboard/PdfPages.h"
#include "whiteboard/WhiteBoardViewController.h"
#include "whiteboard/WhiteboardCommands.h"
#include "whiteboard/WhiteboardLimits.h"
#include "whiteboard/WhiteboardPdf.h"

using platform::ui::Button;
using platform::ui::Color;
using platform::ui::Label;
using platform::ui::Point;
using platform::ui::Rect;
using platform::ui::View;

static_assert(wb::kMaxPages == wbpdf::kMaxPages, "a document has as many pages as a shared PDF is read for");

namespace {

std::string localized(const std::string& key) { return platform::Bundle::main().localizedString(key); }

std::vector<std::string> split(const std::string& text, char at) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t end = text.find(at, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

double number(const std::string& s) { return std::strtod(s.c_str(), nullptr); }
// A page number, index or picture side from a peer: 0 when the field holds no
// integer an int can take.
int integer(const std::string& s) { return static_cast<int>(wb::integerIn(s, INT32_MIN, INT32_MAX).value_or(0)); }
// A colour as the wire writes it: a signed 32-bit pattern (an unsigned one
// wraps to the same colour).
int32_t colour(const std::string& s) {
  return static_cast<int32_t>(static_cast<uint32_t>(std::strtoll(s.c_str(), nullptr, 10)));
}

// The page carousel's background: opaque, so that the reflections fade into
// it (the colour its earlier translucent dark grey showed over the board).
const Color kCoverFlowBackground = Color::rgb(0.235, 0.252, 0.278);
// Pages are 200 high, centred in the 300 of the carousel: a reflection
// this high ends inside it.
constexpr double kReflectionGap = 1, kReflectionHeight = 45;

std::shared_ptr<Label> makeLabel(Rect frame, const std::string& text, double size = 14, bool bold = false) {
  auto label = std::make_shared<Label>(frame);
  label->setText(text);
  label->setFont(bold ? platform::ui::Font::boldSystem(size) : platform::ui::Font::system(size));
  label->setBackgroundColor(Color::clear());
  return label;
}

// The page carousel takes the keyboard while it is shown, as a desktop's
// panel does: Escape puts it away.
class PageCarousel : public platform::ui::Carousel {
 public:
  PageCarousel(Rect frame, std::function<void()> close) : Carousel(frame), close_(std::move(close)) {}
  bool acceptsKeyFocus() const override { return !isHidden(); }
  bool keyDown(const platform::ui::KeyPress& k) override {
    if (k.key != platform::ui::Key::Escape || isHidden() || !close_) return false;
    close_();
    return true;
  }

 private:
  std::function<void()> close_;
};

}  // namespace

// --- The page carousel ------------------------------------------------------------------------

// The page carousel along the bottom of the screen (1024 x 300 at y = 468
// in landscape), its buttons on its top edge; it starts moved below the
// screen, with the button that shows it in the lower right corner.
void WhiteBoardViewController::buildCoverFlow() {
  View* root = view();
  Rect b = root->bounds();
  std::weak_ptr<platform::ui::ViewController> weak = weak_from_this();
  coverFlowDoc_ = std::make_shared<PageCarousel>(Rect{0, b.height(), b.width(), 300}, [weak] {
    auto self = std::static_pointer_cast<WhiteBoardViewController>(weak.lock());
    if (!self) return;
    // Escape closes what is in front: the page list its Go To Page opened,
    // then the panel.
    if (self->popover_ && self->popover_->isPopoverVisible()) {
      self->dismissPopover();
      return;
    }
    if (self->coverShown_) self->showHideCover();
  });
  coverFlowDoc_->setAutoresizingMask(platform::ui::autoresizing::FlexibleWidth |
                                     platform::ui::autoresizing::FlexibleTopMargin);
  coverFlowDoc_->setBackgroundColor(kCoverFlowBackground);
  coverFlowDoc_->setClipsToBounds(true);
  coverFlowDoc_->setType(platform::ui::CarouselType::CoverFlow);
  coverFlowDoc_->setItemSpacing(1.1);
  coverFlowDoc_->setDelegate(this);
  coverFlowDoc_->setDataSource(this);
  coverFlowDoc_->setHidden(true);
  root->addSubview(coverFlowDoc_);

  struct CoverButton {
    int tag;
    const char* image;
    const char* name;
    double x;  // from the left edge; negative from the right
    std::function<void()> action;
  };
  const CoverButton buttons[] = {
      {347, "hideCoverFlow.png", "Hide", 10, [this] { showHideCover(); }},
      {348, "add_slide", "Add New Page", -180, [this] { newPage(); }},
      {349, "goto_slide", "Go To Page", -120, [this] { gotoPage(); }},
      {350, "WB_Ok", "OK", -60, [this] { okSlidePage(); }},
  };
  for (const auto& c : buttons) {
    auto button = std::make_shared<Button>(Rect{c.x < 0 ? b.width() + c.x : c.x, b.height() - 300 + 6, 48, 48});
    button->setTag(c.tag);
    button->setBackgroundImage(platform::ui::Image::named(c.image));
    button->setAccessibilityLabel(localized(c.name));
    button->setAutoresizingMask(platform::ui::autoresizing::FlexibleTopMargin |
                                (c.x < 0 ? platform::ui::autoresizing::FlexibleLeftMargin
                                         : platform::ui::autoresizing::FlexibleRightMargin));
    // The press on a button took the keys from the pages; they get them
    // back while shown, so Escape still puts them away.
    button->addTarget(platform::ui::ControlEvent::TouchUpInside, [this, action = c.action](platform::ui::Control&) {
      action();
      // (Go To Page's chooser keeps the keys while it is shown.)
      if (coverShown_ && !(popover_ && popover_->isPopoverVisible()))
        platform::ui::setKeyFocus(coverFlowDoc_.get());
    });
    button->setHidden(true);
    root->addSubview(button);
    coverButtons_.push_back(button);
  }
  addPageBtn_ = coverButtons_[1];
  // The document's name heads the carousel of its pages, between the hide
  // button and the page buttons: beside the page it had no room in portrait.
  const double nameX = 10 + 48 + 12, nameRight = 180 + 12;
  docNameLabel_ = makeLabel({nameX, b.height() - 300 + 18, b.width() - nameX - nameRight, 24}, "base", 14, true);
  docNameLabel_->setTextColor(Color::white(0.92));
  docNameLabel_->setAutoresizingMask(platform::ui::autoresizing::FlexibleTopMargin |
                                     platform::ui::autoresizing::FlexibleWidth);
  docNameLabel_->setHidden(true);  // shown with the page carousel
  root->addSubview(docNameLabel_);

  btnCover_ = std::make_shared<Button>(Rect{b.width() - 60, b.height() - 60, 48, 48});
  btnCover_->setBackgroundImage(platform::ui::Image::named("goto_slide_s3.png"));
  btnCover_->setAccessibilityLabel(localized("Pages"));
  btnCover_->setAutoresizingMask(platform::ui::autoresizing::FlexibleTopMargin |
                                 platform::ui::autoresizing::FlexibleLeftMargin);
  btnCover_->addTarget(platform::ui::ControlEvent::TouchUpInside,
                       [this](platform::ui::Control&) { showHideCover(); });
  root->addSubview(btnCover_);
}

void WhiteBoardViewController::showHideCover() {
  Rect b = view()->bounds();
  bool show = !coverShown_;
  coverShown_ = show;
  if (show) {
    coverFlowDoc_->setHidden(false);
    view()->bringSubviewToFront(coverFlowDoc_.get());
    for (const auto& button : coverButtons_) view()->bringSubviewToFront(button.get());
    view()->bringSubviewToFront(docNameLabel_.get());
  }
  platform::ui::View::animate(0.2, [this, b, show] {
    Rect f = coverFlowDoc_->frame();
    f.origin.y = show ? b.height() - f.height() : b.height();
    coverFlowDoc_->setFrame(f);
  });
  for (const auto& button : coverButtons_) button->setHidden(!show);
  docNameLabel_->setHidden(!show);
  btnCover_->setHidden(show);
  if (show) {
    finishReloadCoverFlow();
    platform::ui::setKeyFocus(coverFlowDoc_.get());
  } else {
    coverFlowDoc_->setHidden(true);
    if (coverFlowDoc_->hasKeyFocus()) platform::ui::setKeyFocus(nullptr);
  }
}

void WhiteBoardViewController::setItemsCoverFlow(const std::string& documentId, int pages) {
  coverDocumentId_ = documentId;
  itemsCoverFlow.clear();
  for (int i = 0; i < pages; ++i) itemsCoverFlow.push_back(i);
}

void WhiteBoardViewController::finishReloadCoverFlow() {
  if (!coverFlowDoc_) return;
  coverFlowDoc_->reloadData();
  if (coverFlowDoc_->numberOfItems() > 0 && coverFlowDoc_->currentItemIndex() != currPage_.load())
    coverFlowDoc_->setCurrentItemIndex(currPage_.load());
  updateSlideOk();
}

// The thumbnail of a page: its cached page image, else white.
platform::ui::ViewPtr WhiteBoardViewController::carouselViewForItem(platform::ui::Carousel&, int index,
                                                                   platform::ui::ViewPtr reusing) {
  constexpr int kButtonTag = 1, kNumberTag = 2, kReflectionTag = 3;
  platform::ui::ViewPtr item = reusing;
  if (!item) {
    item = std::make_shared<View>(Rect{0, 0, 200, 200});
    item->setBackgroundColor(Color::clear());
    auto button = std::make_shared<Button>(Rect{0, 0, 200, 200});
    button->setTag(kButtonTag);
    button->layer().borderWidth = 3;
    button->layer().borderColor = Color::rgb(0, 0.7, 0.2);
    button->setTitleColor(Color::clear());
    button->titleLabel()->setFont(platform::ui::Font::system(50));
    // A tap on a page's picture goes to that page, as OK on it would.
    std::weak_ptr<View> shown = item;
    button->addTarget(platform::ui::ControlEvent::TouchUpInside, [this, shown](platform::ui::Control&) {
      auto tapped = shown.lock();
      const int at = tapped && coverFlowDoc_ ? coverFlowDoc_->indexOfItemView(tapped.get()) : -1;
      if (at < 0) return;
      coverFlowDoc_->setCurrentItemIndex(at);
      if (at != currPage_.load()) okSlidePage();
      updateSlideOk();
    });
    item->addSubview(button);
    auto number = makeLabel({120, 120, 100, 100}, "", 30);
    number->setTag(kNumberTag);
    number->setTextAlignment(platform::ui::TextAlignment::Center);
    item->addSubview(number);
    // The reflection under the page, behind the page's own views; it fades
    // out before the carousel's bottom edge.
    auto reflection = std::make_shared<PageReflection>(Rect{0, 200 + kReflectionGap, 200, kReflectionHeight}, 200);
    reflection->setTag(kReflectionTag);
    reflection->setFadeColor(kCoverFlowBackground);
    item->insertSubview(reflection, 0);
  }
  int page = index >= 0 && index < static_cast<int>(itemsCoverFlow.size()) ? itemsCoverFlow[index] : index;
  platform::ui::ImagePtr thumbnail;
  if (auto path = wbpdf::pageImagePath(coverDocumentId_, page); path && std::filesystem::exists(*path))
    thumbnail = platform::ui::Image::fromFile(path->string());
  auto* button = static_cast<Button*>(item->viewWithTag(kButtonTag));
  button->setBackgroundImage(thumbnail);
  button->setBackgroundColor(Color::whiteColor());
  static_cast<Label*>(item->viewWithTag(kNumberTag))->setText(std::to_string(page + 1));
  static_cast<PageReflection*>(item->viewWithTag(kReflectionTag))->setPage(thumbnail, Color::whiteColor());
  return item;
}

void WhiteBoardViewController::updateSlideOk() {
  if (!coverShown_ || coverButtons_.size() < 4) return;
  coverButtons_[3]->setEnabled(coverFlowDoc_->currentItemIndex() != currPage_.load());
}

void WhiteBoardViewController::okSlidePage() {
  auto list = mDocumentList();
  int cd = currDocument_;
  std::string id = cd < static_cast<int>(list.size()) ? list[cd]->documentId : "base";
  char text[256];
  std::snprintf(text, sizeof text, "navi>%s>%d>", id.c_str(), coverFlowDoc_->currentItemIndex() + 1);
  send(text);
  dismissPopover();
  updateSlideOk();
}

// --- Documents and pages ------------------------------------------------------------------------

std::vector<std::shared_ptr<DocumentObj>> WhiteBoardViewController::mDocumentList() const {
  return session_->dispatcher().documents();
}

std::vector<std::string> WhiteBoardViewController::synPageData() const {
  std::lock_guard<std::mutex> lock(syncMutex_);
  return synPageData_;
}

std::vector<std::string> WhiteBoardViewController::documentLabels() const {
  std::vector<std::string> labels;
  for (const auto& d : mDocumentList()) {
    char text[512];
    std::snprintf(text, sizeof text, "%s (%i)", d->documentName.c_str(), d->numberOfPage());
    labels.push_back(text);
  }
  return labels;
}

void WhiteBoardViewController::rebuildLabels() {
  auto labels = documentLabels();
  auto alive = alive_;
  auto apply = [this, alive, labels] {
    if (!alive->load() || !slideController_->docList) return;
    slideController_->docList->names = labels;
    slideController_->docList->reload();
  };
  if (platform::dispatch::isMainThread())
    apply();
  else
    platform::dispatch::mainAsync(apply);
}

void WhiteBoardViewController::applySyncData(const platform::Value& info) { handleChatMessageReceivedDocInfo(info); }

void WhiteBoardViewController::handleChatMessageReceivedDocInfo(const platform::Value& info) {
  session_->dispatcher().setDocuments({});
  // The page images of the previous synchronisation; nothing else.
  auto media = FileUtils::generateFilePathFromFileOrDirectory("Vantrelmore/root/media/");
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(media, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.rfind("local_", 0) != 0) continue;
    std::error_code removeError;
    if (!std::filesystem::remove(it->path(), removeError)) platform::log::linef("can't delete file %s", name.c_str());
  }
  const auto& documents = info["documents"];
  const auto* baseInfo = documents["base"]["doc_info"].string();
  auto baseFields = baseInfo ? split(*baseInfo, '>') : std::vector<std::string>{};
  std::optional<int> basePages = baseFields.size() >= 3 ? wb::pageCountOf(baseFields[0], baseFields[2]) : std::nullopt;
  if (basePages) {
    const int pages = *basePages;
    {
      std::lock_guard<std::mutex> lock(syncMutex_);
      synCurrPage_ = integer(baseFields[1]);
      synCurrDocument_ = baseFields[2];
    }
    auto board = std::make_shared<DocumentObj>();
    board->documentId = baseFields[2];
    board->documentName = baseFields[2];
    for (int k = 1; k <= pages; ++k) {
      auto page = std::make_shared<NSPageObj>();
      page->documentId = board->documentId;
      board->addObject(page);
      const auto* commands = documents["base"]["pages"][std::to_string(k)]["command_list"].string();
      if (!commands) continue;
      std::lock_guard<std::mutex> lock(syncMutex_);
      for (const auto& command : split(*commands, ':')) {
        if (command.empty()) continue;
        // A stored control (the page's shared scroll position) is replayed
        // as controls come: without the field the server adds to drawings.
        const bool control = command.rfind("control>", 0) == 0;
        synPageData_.push_back("frame>5>0500081>7>draw>base>" + std::to_string(k) + (control ? ">" : ">6>") + command +
                               "\x03\x04");
      }
    }
    session_->dispatcher().addDocument(board);
  }
  if (const auto* keys = documents.dictionary()) {
    for (const auto& [key, value] : *keys) {
      if (key == "base") continue;
      const auto* docInfo = value["doc_info"].string();
      if (!docInfo) continue;
      auto f = split(*docInfo, '>');
      if (f.size() < 5) continue;
      auto pages = wb::pageCountOf(f[0], f[2]);
      if (!pages) continue;
      if (mDocumentList().size() >= static_cast<size_t>(wb::kMaxDocuments)) {
        platform::log::linef("whiteboard: the board holds %d documents; %s and the rest left out", wb::kMaxDocuments,
                             f[2].c_str());
        break;
      }
      getDocumentPdfFileWithString({f[2], std::to_string(*pages), f.size() >= 7 ? f[6] : f[4]});
      processNewDocument(f[2], *pages, f[4]);
    }
  }
  const auto* current = info["current_page"].string();
  auto c = current ? split(*current, '>') : std::vector<std::string>{};
  if (c.size() >= 3) processNavigationPage(c[1], integer(c[2]), 10);
  dismissWaitingOverlay();
}

void WhiteBoardViewController::processNewDocument(const std::string& id, int pages, const std::string& name) {
  if (mDocumentList().size() >= static_cast<size_t>(wb::kMaxDocuments)) {
    platform::log::linef("whiteboard: the board holds %d documents; %s refused", wb::kMaxDocuments, id.c_str());
    return;
  }
  pages = std::clamp(pages, 0, wb::kMaxPages);
  auto document = std::make_shared<DocumentObj>();
  document->documentId = id;
  document->documentName = name;
  for (int i = 0; i < pages; ++i) {
    auto page = std::make_shared<NSPageObj>();
    page->documentId = id;
    document->addObject(page);
  }
  session_->dispatcher().addDocument(document);
  rebuildLabels();
}

void WhiteBoardViewController::showPage(std::string document, int page) {
  auto list = mDocumentList();
  if (list.empty()) return;
  int target = 0;
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i]->documentId == document) target = static_cast<int>(i);
  auto& pages = list[target]->getPageList();
  if (page < 1 || page > static_cast<int>(pages.size())) return;  // the page on show stays
  // Keep the page being left.
  int cd = currDocument_, cp = currPage_;
  if (cd >= 0 && cd < static_cast<int>(list.size()) && cp >= 0 && cp < list[cd]->numberOfPage()) {
    auto& leaving = list[cd]->getPageList()[cp];
    leaving->drawIndex = mainCanvas_->getDrawIndex();
    leaving->startIndex = mainCanvas_->getStartIndex();
    leaving->mTrackPath = mainCanvas_->getTrackPath();
  }
  currDocument_ = target;
  currPage_ = page - 1;
  session_->dispatcher().setCurrentIndex(target, page - 1);
  auto& shown = pages[page - 1];
  if (shown->isNeedSync) {
    char text[256];
    std::snprintf(text, sizeof text, "pageget>%s>%i>", document.c_str(), page);
    send(text);
    shown->isNeedSync = false;
  }
  mainCanvas_->setDrawIndex(shown->drawIndex);
  mainCanvas_->setStartIndex(shown->startIndex);
  if (!shown->mTrackPath) shown->mTrackPath = std::make_shared<std::vector<std::shared_ptr<PathCell>>>();
  mainCanvas_->setTrackPath(shown->mTrackPath);
  mainCanvas_->setCurrentDocId(list[target]->documentId);
  mainCanvas_->setCurrentPageId(page - 1);
  mainCanvas_->setDownloadItem(shown->downloadItem);
}

void WhiteBoardViewController::processNavigationPage(const std::string& document, int page, int /*drawIndex*/) {
  auto list = mDocumentList();
  if (list.empty()) {
    lastDocument = document;
    lastPage = page;
    return;
  }
  rebuildLabels();
  showPage(document, page);
  if (lastPage != -1 && lastDocument == document && lastPage != page) showPage(lastDocument, lastPage);
  lastPage = -1;
  // The place on show may be gone while no page was shown above (a page
  // outside the document asked for): a document or page deleted here, or a
  // synchronisation that brought fewer of them. The first page then.
  list = mDocumentList();
  if (!placeIsIn(list)) {
    currDocument_ = -1;  // nothing of the old place is kept
    if (!list.empty() && list[0]->numberOfPage() > 0) {
      showPage(list[0]->documentId, 1);
      list = mDocumentList();
    }
    if (!placeIsIn(list)) {
      // No page to show: the place waits at the board's start, never
      // outside its documents.
      currDocument_ = list.empty() ? -1 : 0;
      currPage_ = 0;
      return;
    }
  }
  int cd = currDocument_, cp = currPage_;
  platform::ui::Rect mark;
  if (session_->dispatcher().markOn(list[cd]->documentId, cp, &mark)) {
    if (mark.width() == 2)
      mainCanvas_->fingerMark(mark.origin);
    else
      mainCanvas_->regionMark(mark);
  } else {
    mainCanvas_->regionMark({});
  }
  std::string shownId = list[cd]->documentId;
  std::string shownName = list[cd]->documentName;
  int count = list[cd]->numberOfPage();
  auto alive = alive_;
  platform::dispatch::mainAsync([this, alive, cp, count, shownName, shownId] {
    if (!alive->load()) return;
    Rect f = mainCanvas_->frame();
    mainCanvas_->setFrame({f.x(), f.y(), 1000, 1024});
    mainCanvas_->redrawAll();
    if (toolBox_) view()->bringSubviewToFront(toolBox_.get());
    if (mainCanvas_->getPaintMode() == wb::kZoom) unlockZoom();
    setItemsCoverFlow(shownId, count);
    if (!isViewLoaded()) return;
    finishReloadCoverFlow();
    pageIndexLabel_->setText(std::to_string(cp + 1));
    docNameLabel_->setText(shownName);
    prevPageBtn_->setHidden(cp == 0);
    nextPageBtn_->setHidden(cp + 1 >= count);
  });
  doSynPageAtDoc(shownId, cp + 1);
}

void WhiteBoardViewController::doSynPageAtDoc(const std::string& documentId, int page) {
  if (documentId == "base") {
    std::vector<std::string> replay;
    {
      std::lock_guard<std::mutex> lock(syncMutex_);
      for (const auto& frame : synPageData_) {
        auto f = split(frame, '>');
        if (f.size() > 6 && integer(f[6]) == page && frame.find("frame") != std::string::npos) replay.push_back(frame);
      }
      // Each stored frame is replayed once.
      std::erase_if(synPageData_, [&](const std::string& frame) {
        return std::find(replay.begin(), replay.end(), frame) != replay.end();
      });
    }
    std::lock_guard<std::mutex> lock(replayMutex_);
    for (const auto& frame : replay) session_->dispatcher().doFrameProcess(frame);
  }
}

void WhiteBoardViewController::nextPage() {
  auto list = mDocumentList();
  int cd = currDocument_, cp = currPage_;
  if (cd >= static_cast<int>(list.size()) || cp + 1 >= list[cd]->numberOfPage()) return;
  char text[256];
  std::snprintf(text, sizeof text, "navi>%s>%d>", list[cd]->documentId.c_str(), cp + 2);
  send(text);
  updateSlideOk();
}

void WhiteBoardViewController::prevPage() {
  auto list = mDocumentList();
  int cd = currDocument_, cp = currPage_;
  if (cd >= static_cast<int>(list.size()) || cp == 0) return;
  char text[256];
  std::snprintf(text, sizeof text, "navi>%s>%d>", list[cd]->documentId.c_str(), cp);
  send(text);
  updateSlideOk();
}

void WhiteBoardViewController::pageNavigation(int page) {
  auto list = mDocumentList();
  int cd = currDocument_;
  std::string id = cd < static_cast<int>(list.size()) ? list[cd]->documentId : "base";
  char text[256];
  std::snprintf(text, sizeof text, "navi>%s>%d>", id.c_str(), page);
  send(text);
  if (platform::dispatch::isMainThread()) dismissPopover();
}

void WhiteBoardViewController::changeDocument(int index) {
  auto list = mDocumentList();
  if (index < 0 || index >= static_cast<int>(list.size())) return;
  char text[256];
  std::snprintf(text, sizeof text, "navi>%s>%d>", list[index]->documentId.c_str(), 1);
  send(text);
  docNameLabel_->setText(list[index]->documentName);
  dismissPopover();
  setItemsCoverFlow(list[index]->documentId, list[index]->numberOfPage());
  finishReloadCoverFlow();
}

void WhiteBoardViewController::newPage() {
  send(wbcmd::page());
  addPageBtn_->setEnabled(false);
  std::weak_ptr<platform::ui::ViewController> weak = weak_from_this();
  platform::dispatch::mainAfter(platform::seconds(3.0), [weak] {
    if (auto self = std::static_pointer_cast<WhiteBoardViewController>(weak.lock()))
      self->addPageBtn_->setEnabled(true);
  });
}

void WhiteBoardViewController::newDocument() { send(wbcmd::paper()); }

void WhiteBoardViewController::pageDelete(int page) {
  auto list = mDocumentList();
  if (list.size() == 1 && list[0]->numberOfPage() == 1) {
    showAlert("Alert", "Last page can't be deleted!");
    return;
  }
  processDeletePage("base", page);
}

bool WhiteBoardViewController::placeIsIn(const std::vector<std::shared_ptr<DocumentObj>>& list) const {
  int cd = currDocument_, cp = currPage_;
  return cd >= 0 && cd < static_cast<int>(list.size()) && cp >= 0 && cp < list[cd]->numberOfPage();
}

void WhiteBoardViewController::processDeletePage(const std::string&, int page) {
  auto list = mDocumentList();
  int cd = currDocument_, cp = currPage_;
  if (cd < 0 || cd >= static_cast<int>(list.size()) || page < 1 || page > list[cd]->numberOfPage()) return;
  list[cd]->removeObjectAtIndex(page - 1);
  rebuildLabels();
  if (page - 1 > cp) {
    // After the page on show: the carousel and the next-page button change.
    processNavigationPage(list[cd]->documentId, cp + 1, 0);
  } else if (page - 1 < cp) {
    // Before it: the same page, one place nearer the start.
    currPage_ = cp - 1;
    session_->dispatcher().setCurrentIndex(size_t(cd), cp - 1);
    processNavigationPage(list[cd]->documentId, cp, 0);
  } else {
    // The page on show: the one now in its place (else the new last one)
    // is shown, and the deleted page's drawing is not kept anywhere.
    currPage_ = -1;
    int count = list[cd]->numberOfPage();
    if (count > 0) processNavigationPage(list[cd]->documentId, std::min(cp + 1, count), 0);
  }
}

void WhiteBoardViewController::deleteDocuments(const std::string& label) {
  auto list = mDocumentList();
  if (list.size() == 1) {
    showAlert("Alert", "Last document can't be deleted!");
    return;
  }
  auto labels = documentLabels();
  for (size_t i = 0; i < labels.size(); ++i)
    if (labels[i] == label) {
      processDeleteDocument(static_cast<int>(i));
      break;
    }
  rebuildLabels();
}

void WhiteBoardViewController::processDeleteDocument(int index) {
  auto list = mDocumentList();
  if (index < 0 || index >= static_cast<int>(list.size())) return;
  int cd = currDocument_;
  session_->dispatcher().removeDocument(size_t(index));
  list = mDocumentList();
  if (index < cd) {
    // A document before the one on show: the same page, its index one less.
    currDocument_ = cd - 1;
    session_->dispatcher().setCurrentIndex(size_t(cd - 1), currPage_);
  } else if (index == cd && !list.empty()) {
    // The document on show: the first page of the first document instead.
    currDocument_ = -1;
    processNavigationPage(list[0]->documentId, 1, 0);
  }
}

// --- Page data and pictures --------------------------------------------------------------------------

void WhiteBoardViewController::processSynDataAtPageWithLink(const std::string& link) {
  // Any member can send the command that names the link: it is fetched only
  // from the group's own servers, and not once the board has closed.
  NgnURLRequest request;
  request.url = link;
  request.setValue("Content-Type", "text/xml; charset=utf-8");
  if (auto body = session_->fetches()->now().get(request)) applySynPageData(*body);
  int page;
  std::string document;
  {
    std::lock_guard<std::mutex> lock(syncMutex_);
    page = synCurrPage_;
    document = synCurrDocument_;
    synCurrPage_ = -1;
  }
  if (page > 0) {
    auto list = mDocumentList();
    int target = 0;
    for (size_t i = 0; i < list.size(); ++i)
      if (list[i]->documentId == document) target = static_cast<int>(i);
    currDocument_ = target;
    pageNavigation(page);
  }
}

void WhiteBoardViewController::applySynPageData(const std::string& body) {
  auto pieces = split(body, ':');
  auto list = mDocumentList();
  int cd = currDocument_, cp = currPage_;
  if (cd >= static_cast<int>(list.size()) || cp >= list[cd]->numberOfPage()) return;
  mainCanvas_->setTrackPath(list[cd]->getPageList()[cp]->mTrackPath);
  for (size_t i = 1; i < pieces.size(); ++i) {
    auto f = split(pieces[i], '>');
    if (f.size() < 2) break;
    applyPagePiece(f, i);
  }
}

void WhiteBoardViewController::applyPagePiece(const std::vector<std::string>& f, size_t index) {
  size_t c = f.size();
  const std::string& kind = f[0];
  if (kind == "text" && c >= 8) {
    mainCanvas_->addTextFloat(f[7], FileUtils::getColorFromHex(colour(f[3])), static_cast<float>(number(f[1])),
                              static_cast<float>(number(f[2])), static_cast<float>(integer(f[4])), 0);
    return;
  }
  if (kind == "img") {
    if (c < 8 || f[7].size() <= 3) return;
    // The link goes as the page data gives it (the server wrote it in the
    // form it reads back); one that could not stand in an address is not
    // asked for.
    if (f[7].find_first_of(" \t\r\n#\x7f") != std::string::npos ||
        std::any_of(f[7].begin(), f[7].end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x20; })) {
      platform::log::linef("whiteboard: page picture link %s is no part of an address; not fetched", f[7].c_str());
      return;
    }
    DownloadQueue item;
    item.imageLink = "http://" + session_->server + "/Vizero_Dovaradavu/service/datasync.php?dbuff=" + f[7] +
                     "&RAPD=false";
    auto list = mDocumentList();
    int cd = currDocument_, cp = currPage_;
    item.documentId = cd < static_cast<int>(list.size()) ? list[cd]->documentId : "base";
    item.pageIndex = cp + 1;
    item.imageName = f[7];
    item.isBackGround = f[2] == "bg";
    item.imageX = integer(f[3]);
    item.imageY = integer(f[4]);
    item.imageWidth = integer(f[5]);
    item.imageHeight = integer(f[6]);
    if (!wb::pictureFrameFits(item.imageX, item.imageY, item.imageWidth, item.imageHeight)) {
      platform::log::linef("whiteboard: page picture %s with frame %s,%s %sx%s; refused", f[7].c_str(), f[3].c_str(),
                           f[4].c_str(), f[5].c_str(), f[6].c_str());
      return;
    }
    if (item.isBackGround) {
      mainCanvas_->setIsNeedDownload(true);
      if (cd < static_cast<int>(list.size()) && cp < list[cd]->numberOfPage())
        list[cd]->getPageList()[cp]->downloadItem = item;
      mainCanvas_->setDownloadItem(item);
      mainCanvas_->downloadImage();
    } else {
      item.atIndex = static_cast<int>(index) - 1;
      downloadPicture(item);
    }
    return;
  }
  if (c >= 8) {
    mainCanvas_->setLineWidthPartyy(static_cast<float>(number(f[5])));
    mainCanvas_->setRemoteColor(FileUtils::getColorFromHex(colour(f[4])));
    mainCanvas_->setRemoteFill(integer(f[6]));
    mainCanvas_->setMLineMode(integer(f[7]));
  }
  const std::string& shape = f[1];
  double ox = c > 3 ? number(f[2]) : 0, oy = c > 3 ? number(f[3]) : 0;
  if ((shape == "brush" || shape == "eraser") && c >= 11) {
    std::vector<std::string> xs, ys;
    for (size_t i = 9; i + 1 < c; ++i) {
      char text[64];
      std::snprintf(text, sizeof text, "%f", number(f[i]) - (i % 2 ? ox : oy));
      (i % 2 ? xs : ys).push_back(text);
    }
    mainCanvas_->brushArrayX(xs, ys, shape == "brush" ? 1 : 2);
  } else if ((shape == "line" || shape == "rect" || shape == "circle" || shape == "oval") && c >= 6) {
    Point a{number(f[c - 5]) - ox, number(f[c - 4]) - oy}, b{number(f[c - 3]) - ox, number(f[c - 2]) - oy};
    if (shape == "line")
      mainCanvas_->drawLineFromPoint(a, b);
    else if (shape == "rect")
      mainCanvas_->drawRectFromPoint(a, b);
    else if (shape == "circle")
      mainCanvas_->drawCircleFromPoint(a, b);
    else
      mainCanvas_->drawEllipseFromPoint(a, b);
  } else if (shape == "clear") {
    mainCanvas_->clear();
  }
}

void WhiteBoardViewController::downloadPicture(const DownloadQueue& item) {
  auto list = mDocumentList();
  int cd = currDocument_, cp = currPage_;
  bool onShow =
      cd < static_cast<int>(list.size()) && list[cd]->documentId == item.documentId && cp + 1 == item.pageIndex;
  if (item.isBackGround && onShow) {
    mainCanvas_->setIsNeedDownload(true);
    mainCanvas_->setDownloadItem(item);
    mainCanvas_->downloadImage();
    return;
  }
  {
    std::lock_guard<std::mutex> lock(downloadMutex_);
    if (downloadQueue_.size() >= static_cast<size_t>(wb::kMaxPicturesPerPage)) {
      platform::log::linef("whiteboard: %d pictures wait already; %s dropped", wb::kMaxPicturesPerPage,
                           item.imageName.c_str());
      return;
    }
    downloadQueue_.push_back(item);
  }
  downloadImageInThread();
}

void WhiteBoardViewController::downloadImageInThread() {
  auto alive = alive_;
  session_->fetches()->add("pictures", [this, alive](const WhiteboardFetches::Fetch& fetch) {
    if (alive->load()) downloadPictures(fetch);
  });
}

void WhiteBoardViewController::downloadPictures(const WhiteboardFetches::Fetch& fetch) {
  // One job works through the queue, one picture after the other; the jobs
  // of pictures queued meanwhile find it running and return.
  {
    std::lock_guard<std::mutex> lock(downloadMutex_);
    if (downLoadInProcess_ || downloadQueue_.empty()) return;
    downLoadInProcess_ = true;
  }
  while (true) {
    DownloadQueue item;
    {
      std::lock_guard<std::mutex> lock(downloadMutex_);
      if (fetch.dropped()) downloadQueue_.clear();  // the board closed
      if (downloadQueue_.empty()) {
        downLoadInProcess_ = false;
        return;
      }
      item = downloadQueue_.front();
    }
    // The picture's bytes, from the cache or fetched (and cached once they
    // read as a picture), decoded once.
    std::string bytes;
    platform::ui::ImagePtr image;
    auto decode = [](const std::string& b) {
      return b.empty() ? nullptr : platform::ui::Image::fromData(std::vector<uint8_t>(b.begin(), b.end()));
    };
    if (auto cache = UIFGView::cachePath(item.imageName)) {
      if (auto cached = platform::files::readAll(*cache)) {
        bytes = std::move(*cached);
        image = decode(bytes);
      } else {
        NgnURLRequest request;
        request.url = item.imageLink;
        request.setValue("Content-Type", "text/xml; charset=utf-8");
        request.maxBodyBytes = wb::kMaxPictureBytes;
        auto body = fetch.get(request);
        if (body && (image = decode(*body))) {
          platform::files::writeAtomically(*cache, *body);
          bytes = std::move(*body);
        }
      }
    }
    if (image) {
      Rect frame{double(item.imageX), double(item.imageY), double(item.imageWidth), double(item.imageHeight)};
      // A page picture is kept at the size it is drawn, not at its own.
      if (item.isBackGround && (image->size().width > frame.width() || image->size().height > frame.height()))
        image = image->scaledTo(frame.size);
      auto picture = std::make_shared<WBPicture>(WBPicture{std::move(bytes)});
      auto alive = alive_;
      // The canvas and the page view's geometry change on the main thread.
      platform::dispatch::mainAsync([this, alive, item, image, picture, frame] {
        if (!alive->load()) return;
        Rect f = mainCanvas_->frame();
        if (item.imageWidth > f.width()) f.size.width = item.imageWidth;
        if (item.imageHeight > f.height()) f.size.height = item.imageHeight;
        mainCanvas_->setFrame(f);
        mainCanvas_->addImagePath(picture, frame, item.isBackGround, item.atIndex);
        if (item.isBackGround) mainCanvas_->setBGImage(image, frame);
        mainCanvas_->mainPad()->setNeedsDisplay();
      });
    }
    std::lock_guard<std::mutex> lock(downloadMutex_);
    if (!downloadQueue_.empty()) downloadQueue_.pop_front();
  }
}

void WhiteBoardViewController::getDocumentPdfFileWithString(const std::vector<std::string>& fields) {
  wbpdf::LoadFromPDF(fields, {650, 420}, *session_->fetches(), [](std::vector<std::filesystem::path> made) {
    platform::log::linef("whiteboard: %zu page images rendered", made.size());
  });
}
