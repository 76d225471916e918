/*
 * Shows a PDF as turning pages and keeps them in step with a remote presenter, or presents them to
 * a remote party. A document comes from a local file or is fetched on the pool, and install() puts
 * it in place; the page view then asks this screen for the page count and the drawings. Drawing
 * may run on pool threads, so the document and its image budget are shared under pdfMutex_, while
 * the rest of the screen's state belongs to the main thread. Incoming "GP" messages of the same
 * meeting turn the pages through follow(), and present() and endPresentation() send the matching
 * messages out.
 */
#include "whiteboard/PDFExampleViewController.h"

#include <poppler.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <utility>

#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnFileUtils.h"
#include "engine/services/impl/NgnHistoryEventArgs.h"
#include "engine/services/impl/NgnHistoryService.h"
#include "engine/services/impl/NgnHistorySMSEvent.h"
#include "engine/services/impl/NgnURLConnection.h"
#include "engine/services/impl/NgnUriUtils.h"
#include "engine/sip/NgnMessagingSession.h"
#include "engine/sip/NgnSipService.h"
#include "messaging/NgnSMS.h"
#include "platform/Log.h"
#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/ui/Application.h"
#include "platform/ui/Input.h"
#include "whiteboard/PdfPages.h"

using namespace platform::ui;

namespace {

// The status a history message must have before it is recorded or followed here.
constexpr int kIncoming = 2;

// Compares without regard to case; the message command keys are matched with it too. The casts
// matter because tolower is undefined for negative char values.
bool extensionIs(const std::string& a, const char* b) {
  std::string lower;
  for (char c : a) lower += char(std::tolower((unsigned char)c));
  std::string other;
  for (const char* p = b; *p; ++p) other += char(std::tolower((unsigned char)*p));
  return lower == other;
}

bool isPortrait(Orientation o) { return o == Orientation::Portrait || o == Orientation::PortraitUpsideDown; }

// The viewers whose views loaded (main thread).
std::vector<std::weak_ptr<PDFExampleViewController>>& loadedViewers() {
  // Weak entries, so that this list keeps no closed viewer alive; openViewers() clears out the
  // expired ones.
  static std::vector<std::weak_ptr<PDFExampleViewController>> viewers;
  return viewers;
}

// Keyed by meeting id. notePresentationMessage() fills and empties it, and runningPresentation()
// reads it.
std::map<std::string, PDFExampleViewController::RunningPresentation>& runningPresentations() {
  static std::map<std::string, PDFExampleViewController::RunningPresentation> running;
  return running;
}

// The application's way of announcing a turn: a SIP MESSAGE to the party.
void sendWithEngine(const std::string& uri, const std::string& body, const std::string& type) {
  // Without an engine, a SIP service or a session the announcement is dropped quietly, and the
  // page turn itself is unaffected.
  NgnEngine* engine = NgnEngine::getInstance();
  auto* sip = engine ? engine->getSipService() : nullptr;
  auto session = sip ? NgnMessagingSession::createOutgoingSessionWithStack(sip->getSipStack(), uri) : nullptr;
  if (session) session->sendTextMessage(body, type);
}

}  // namespace

// ------------------------------------------------------ LeavesViewController

LeavesViewController::LeavesViewController() : ViewController("LeavesViewController") {
  // Made here rather than in loadView(), because documents are installed, pages followed and
  // presentations started through it possibly before the view has loaded. Mode 0 shows one page,
  // mode 1 two facing pages.
  leavesView = make<LeavesView>(Rect());
  leavesView->setMode(isPortrait(Application::shared().statusBarOrientation()) ? 0 : 1);
}

void LeavesViewController::loadView() {
  ViewController::loadView();
  leavesView->setFrame(view()->bounds());
  leavesView->setAutoresizingMask(autoresizing::FlexibleWidth | autoresizing::FlexibleHeight);
  view()->addSubview(leavesView);
}

void LeavesViewController::viewDidLoad() {
  ViewController::viewDidLoad();
  leavesView->setDataSource(this);
  leavesView->setDelegate(this);
  // Comes after the data source is set, because the page count is asked of it.
  leavesView->reloadData();
}

void LeavesViewController::willRotateToInterfaceOrientation(Orientation o, double duration) {
  ViewController::willRotateToInterfaceOrientation(o, duration);
  leavesView->setMode(isPortrait(o) ? 0 : 1);
}

// Picks the mode from the real shape of the view, whatever the orientation said: 800 by 600 gives
// facing pages, 600 by 800 or a square gives one. An empty size leaves the mode alone, and
// modeChanged() runs just when the mode differs, not on each layout.
void LeavesViewController::viewDidLayoutSubviews() {
  ViewController::viewDidLayoutSubviews();
  platform::ui::Size s = view()->bounds().size;
  if (s.width <= 0 || s.height <= 0) return;
  int wanted = s.width > s.height ? 1 : 0;
  if (wanted == leavesView->mode()) return;
  leavesView->setMode(wanted);
  modeChanged();
}

// The party and its URI are set together, so that announcements go to the party on record.
void LeavesViewController::setRemoteParty(const std::string& party) {
  remoteParty = party;
  remotePartyUri = NgnUriUtils::makeValidSipUri(party);
}

// --------------------------------------------------- PDFExampleViewController

PDFExampleViewController::PDFExampleViewController() {
  LeavesView::setDefaultAnnouncer(sendWithEngine);
}

PDFExampleViewController::~PDFExampleViewController() {
  // The observer's closure holds a bare this, so it goes first. Then the pool is drained, the view
  // loses its data source, and last the document is released; releasing it earlier could pull it
  // from under a render still drawing.
  platform::NotificationCenter::defaultCenter().removeObserver(this);
  // Background renders call this screen: they end before it goes.
  platform::dispatch::drainGlobal();
  leavesView->setDataSource(nullptr);
  std::lock_guard<std::mutex> lock(pdfMutex_);
  if (pdf) g_object_unref(pdf);
}

// Gives the file name under which a link's document is looked for in the media folder. A link
// ending in "/docs/plan.pdf?x=1" yields "plan.pdf"; one ending in
// "/show.php?id=3&filename=plan.pdf" takes the name from the query, as "show.php" says nothing
// about the document.
std::string PDFExampleViewController::localNameFor(const std::string& url) {
  std::string path = url.substr(0, url.find_first_of("?#"));
  // With no slash in the path, npos + 1 wraps to 0 and the whole path is taken.
  std::string last = path.substr(path.find_last_of('/') + 1);
  std::string hashed = std::to_string(int(std::hash<std::string>{}(url))) + ".pdf";
  // A name from a link is one file of the media folder, never a path out of
  // it: what follows its last separator, cleaned; nothing usable, the hash.
  auto plain = [&hashed](std::string name) {
    if (auto slash = name.find_last_of("/\\"); slash != std::string::npos) name = name.substr(slash + 1);
    name = NgnFileUtils::sanitizeNetworkFileName(name);
    return name.empty() ? hashed : name;
  };
  if (std::filesystem::path(last).extension() != ".php") return plain(last);
  std::string name = hashed;
  auto q = url.find('?');
  std::string query = q == std::string::npos ? "" : url.substr(q + 1);
  platform::log::linef("Param=%s", query.c_str());
  size_t start = 0;
  // The <= lets an empty query, or one ending in "&", make one last pass with an empty part and
  // leave by the break. If "filename=" occurs twice, the later one wins.
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    std::string part = query.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part.rfind("filename=", 0) == 0) name = plain(part.substr(9));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return name;
}

std::shared_ptr<PDFExampleViewController> PDFExampleViewController::initWithEvent(
    const std::shared_ptr<NgnHistorySMSEvent>& event) {
  // The viewer must be owned by a shared_ptr before open() runs, since open() takes a weak pointer
  // to it for the fetch.
  auto viewer = std::make_shared<PDFExampleViewController>();
  auto sms = event ? event->getSMSParser() : nullptr;
  if (sms) {
    viewer->setRemoteParty(event->remoteParty());
    viewer->mediaUrl_ = sms->cmdValue();
    viewer->meetingId = sms->meetingId();
  }
  viewer->following_ = true;
  // Derived from mediaUrl_, so it has to follow the message's link being set and precede open(),
  // which tries this file first.
  viewer->localMediaUrl_ =
      (platform::paths::documents() / "Vantrelmore/root/media" / localNameFor(viewer->mediaUrl_)).string();
  viewer->open();
  return viewer;
}

std::shared_ptr<PDFExampleViewController> PDFExampleViewController::initWithDocument(const std::string& url) {
  auto viewer = std::make_shared<PDFExampleViewController>();
  viewer->mediaUrl_ = url;
  viewer->localMediaUrl_ = (platform::paths::documents() / "Vantrelmore/root/media" / localNameFor(url)).string();
  viewer->open();
  return viewer;
}

// Starts presenting to a party; an empty party or a viewer without a link changes nothing. With no
// announcer set, the party and meeting are kept but presenting_ stays false, so no end message
// follows later.
void PDFExampleViewController::present(const std::string& party, const std::string& meeting) {
  if (party.empty() || mediaUrl_.empty()) return;
  setRemoteParty(party);
  meetingId = meeting;
  auto document = NgnSMS::presentationDocumentSMS(mediaUrl_, meetingId);
  auto page = NgnSMS::presentaionSMS("GP", std::to_string(leavesView->firstShownPage()), meetingId);
  LeavesView::Announcer send = LeavesView::currentAnnouncer();
  platform::log::linef("presentation %s presented to %s", mediaUrl_.c_str(), party.c_str());
  if (!send) return;
  presenting_ = true;
  if (presentingChanged_) presentingChanged_(true);
  // The document goes before the page: notePresentationMessage() attaches a page just to a meeting
  // whose document it already knows, and drops it otherwise.
  send(remotePartyUri, document->fullString(), document->contentType());
  send(remotePartyUri, page->fullString(), page->contentType());
  // The press on Present took the keys from the pages: the presenter turns
  // on with them at once.
  if (isViewLoaded()) platform::ui::setKeyFocus(leavesView.get());
}

void PDFExampleViewController::presentationTakenOver() {
  // The exchange tests and clears the flag in one step, so a repeated call, or one on a viewer
  // that is not presenting, does nothing.
  if (!std::exchange(presenting_, false)) return;
  platform::log::linef("presentation %s taken over in %s", mediaUrl_.c_str(), meetingId.c_str());
  // No party: a turn here is announced to nobody (the deck is the other's
  // now), and no "EP" goes out when this viewer closes.
  setRemoteParty("");
  if (presentingChanged_) presentingChanged_(false);
}

void PDFExampleViewController::endPresentation() {
  // Cleared before the send, so one presentation sends at most one end message, whether this is
  // called again or not.
  if (!std::exchange(presenting_, false)) return;
  LeavesView::Announcer send = LeavesView::currentAnnouncer();
  platform::log::linef("presentation %s ended for %s", mediaUrl_.c_str(), remoteParty.c_str());
  if (!send) return;
  auto end = NgnSMS::presentaionSMS("EP", mediaUrl_, meetingId);
  send(remotePartyUri, end->fullString(), end->contentType());
}

// Tries the local file first and then the web link. A local file that is present settles the
// matter even if it cannot be read: install() then gets null and the viewer has no pages. With
// neither a file nor a web link, nothing is installed.
void PDFExampleViewController::open() {
  std::string error;
  std::error_code ec;
  // The error_code form makes a file system error count as "no such file" instead of throwing.
  if (!localMediaUrl_.empty() && std::filesystem::is_regular_file(localMediaUrl_, ec)) {
    PopplerDocument* doc = wbpdf::openDocument(std::filesystem::path(localMediaUrl_), &error);
    std::shared_ptr<const wbpdf::ImageBudget> budget;
    if (doc) budget = std::make_shared<const wbpdf::ImageBudget>(wbpdf::ImageBudget::ofFile(localMediaUrl_));
    if (!doc && !error.empty()) platform::log::linef("presentation %s: %s", mediaUrl_.c_str(), error.c_str());
    install(doc, std::move(budget));
    return;
  }
  if (!NgnURLConnection::isWebURL(mediaUrl_)) return;
  // Fetched and read on the pool: a slow server leaves the screen
  // responsive; the pages appear when the document has come. The job holds
  // the screen only weakly, so closing it never waits for the server.
  fetching_ = true;
  std::weak_ptr<ViewController> weak = weak_from_this();
  // The link is copied into the job, because the screen may be gone while the request runs.
  platform::dispatch::globalAsync([weak, url = mediaUrl_] {
    NgnURLRequest request;
    request.url = url;
    NgnURLResponse response;
    auto body = NgnURLConnection::sendSynchronousRequest(request, &response, nullptr);
    PopplerDocument* doc = nullptr;
    std::shared_ptr<const wbpdf::ImageBudget> budget;
    std::string error;
    if (body && response.isSuccess()) {
      doc = wbpdf::openDocument(std::string_view(*body), &error);
      if (doc) budget = std::make_shared<const wbpdf::ImageBudget>(wbpdf::ImageBudget::ofBytes(*body));
    }
    if (!doc) platform::log::linef("presentation %s: %s", url.c_str(), error.empty() ? "not fetched" : error.c_str());
    // The document travels as a bare pointer that owns one reference. The main thread either hands
    // it to install() or, if the screen has closed, releases it; otherwise it would leak.
    platform::dispatch::mainAsync([weak, doc, budget] {
      auto self = std::static_pointer_cast<PDFExampleViewController>(weak.lock());
      if (!self) {
        if (doc) g_object_unref(doc);
        return;
      }
      self->fetching_ = false;
      self->install(doc, budget);
      // Must follow install(), so that the view counts the pages of the new document.
      self->leavesView->reloadData();
      // The presenter's page, asked for while the document was on its way.
      if (unsigned page = std::exchange(self->pendingPage_, 0); page > 1 && doc) self->gotoPageByRemote(page - 1);
      // While no document was installed the page count was 0, so the title is made again now.
      if (self->isViewLoaded()) self->displayPageNumber(self->leavesView->currentPageIndex() + 1);
    });
  });
}

// Takes over the caller's reference to doc and releases the previous document; null leaves the
// viewer without pages. The budget changes under the same lock, so a render cannot pair one
// document with the budget of another.
void PDFExampleViewController::install(PopplerDocument* doc, std::shared_ptr<const wbpdf::ImageBudget> budget) {
  std::lock_guard<std::mutex> lock(pdfMutex_);
  if (pdf) g_object_unref(pdf);
  pdf = doc;
  budget_ = std::move(budget);
}

// Keeps the record of presentations under way from incoming messages: "DL" starts a meeting's
// entry afresh with no page, "GP" replaces the latest page of a known meeting, and "EP" removes
// the entry.
void PDFExampleViewController::notePresentationMessage(const std::shared_ptr<NgnHistorySMSEvent>& message) {
  auto sms = message ? message->getSMSParser() : nullptr;
  if (!sms || message->status() != kIncoming) return;
  auto& running = runningPresentations();
  if (extensionIs(sms->cmdKey(), "DL")) {
    running[sms->meetingId()] = RunningPresentation{message, nullptr, sms->cmdValue()};
  } else if (extensionIs(sms->cmdKey(), "GP")) {
    auto it = running.find(sms->meetingId());
    if (it != running.end()) it->second.page = message;
  } else if (extensionIs(sms->cmdKey(), "EP")) {
    running.erase(sms->meetingId());
  }
}

std::optional<PDFExampleViewController::RunningPresentation> PDFExampleViewController::runningPresentation(
    const std::string& meetingId) {
  auto it = runningPresentations().find(meetingId);
  if (it == runningPresentations().end()) return std::nullopt;
  // A copy, so the caller's value stays as it was when later messages change the record.
  return it->second;
}

// Returns strong pointers, which keep the viewers alive for as long as the caller holds the list.
std::vector<std::shared_ptr<PDFExampleViewController>> PDFExampleViewController::openViewers() {
  std::vector<std::shared_ptr<PDFExampleViewController>> open;
  auto& viewers = loadedViewers();
  std::erase_if(viewers, [](const auto& weak) { return weak.expired(); });
  for (const auto& weak : viewers)
    if (auto viewer = weak.lock()) open.push_back(viewer);
  return open;
}

void PDFExampleViewController::viewDidLoad() {
  LeavesViewController::viewDidLoad();
  // The lock gives null for a viewer not owned by a shared_ptr; such a one is simply not listed.
  if (auto self = weak_from_this().lock())
    loadedViewers().push_back(std::static_pointer_cast<PDFExampleViewController>(self));
  leavesView->setBackgroundRendering(true);
  displayPageNumber(1);
  platform::NotificationCenter::defaultCenter().addObserver(
      this, kNgnHistoryEventArgs_Name, [this](const platform::Notification& n) {
        auto args = n.objectAs<NgnHistoryEventArgs>();
        if (!args || !(args->mediaType() & 0x20)) return;
        NgnEngine* engine = NgnEngine::getInstance();
        auto* history = engine ? engine->getHistoryService() : nullptr;
        // The notification carries an id, so the event is looked up in the history; the cast gives
        // null for events of other kinds.
        auto event = history ? std::dynamic_pointer_cast<NgnHistorySMSEvent>(history->eventWithId(args->eventId()))
                             : nullptr;
        if (!event || event->status() != kIncoming) return;
        auto sms = event->getSMSParser();
        // The meeting must match, or a presenter in another meeting would turn these pages.
        if (!sms || sms->cmdKey() != "GP" || sms->meetingId() != meetingId) return;
        follow(event);
      });
}

void PDFExampleViewController::viewDidAppear(bool animated) {
  LeavesViewController::viewDidAppear(animated);
  // The pages take the keys at once, as a document window's do.
  platform::ui::setKeyFocus(leavesView.get());
}

void PDFExampleViewController::viewDidUnload() {
  platform::NotificationCenter::defaultCenter().removeObserver(this);
  LeavesViewController::viewDidUnload();
}

void PDFExampleViewController::willRotateToInterfaceOrientation(Orientation o, double duration) {
  LeavesViewController::willRotateToInterfaceOrientation(o, duration);
  // The mode decides whether the title names one page or a pair, so it is made again after the
  // change.
  displayPageNumber(leavesView->currentPageIndex() + 1);
}

// A "DL" message sets the party, link and meeting that the viewer goes by; a "GP" message is then
// followed only if it is incoming and belongs to that meeting.
void PDFExampleViewController::setEvent(const std::shared_ptr<NgnHistorySMSEvent>& event) {
  auto sms = event ? event->getSMSParser() : nullptr;
  if (!sms || static_cast<int>(sms->smsKind()) != 0x20) return;
  if (extensionIs(sms->cmdKey(), "DL")) {
    setRemoteParty(event->remoteParty());
    mediaUrl_ = sms->cmdValue();
    meetingId = sms->meetingId();
  } else if (extensionIs(sms->cmdKey(), "GP")) {
    if (event->status() != kIncoming || sms->meetingId() != meetingId) {
      platform::log::linef("Not current pdf conference message, current conference: %s, message: %s",
                           meetingId.c_str(), sms->meetingId().c_str());
      return;
    }
    follow(event);
  }
}

// The caller must have checked that the event has a parser. Text that is not a number reads as 0
// and is ignored along with negative pages.
void PDFExampleViewController::follow(const std::shared_ptr<NgnHistorySMSEvent>& event) {
  int page = std::atoi(event->getSMSParser()->cmdValue().c_str());
  if (page < 1) return;
  // The document is still on its way, so the number is kept for open() to apply on arrival; a
  // later message overwrites it.
  if (fetching_) pendingPage_ = unsigned(page);
  // Messages count pages from 1 and the view from 0, so "3" asks for index 2.
  gotoPageByRemote(unsigned(page - 1));
  // Facing pages show that page with its neighbour: the title names the pair.
  displayPageNumber(leavesView->currentPageIndex() + 1);
}

// Takes the current index plus one, which for facing pages is the right-hand page. With 10 pages,
// 5 gives "Pages 4-5 of 10", 1 gives "Page 1 of 10", and 11, whose right side is empty, gives
// "Page 10 of 10".
void PDFExampleViewController::displayPageNumber(unsigned n) {
  unsigned count = numberOfPagesInLeavesView(*leavesView);
  char title[64];
  if (leavesView->mode() == 1 && n > count)
    std::snprintf(title, sizeof title, "Page %u of %u", n - 1, count);
  else if (leavesView->mode() == 1 && n >= 2)
    std::snprintf(title, sizeof title, "Pages %u-%u of %u", n - 1, n, count);
  else
    std::snprintf(title, sizeof title, "Page %u of %u", n, count);
  setTitle(title);
  navigationItem().setTitle(title);
}

// Takes pdfMutex_, so it may wait for a render in progress, and it must not be called with that
// mutex held.
unsigned PDFExampleViewController::numberOfPagesInLeavesView(LeavesView&) {
  std::lock_guard<std::mutex> lock(pdfMutex_);
  return pdf ? unsigned(poppler_document_get_n_pages(pdf)) : 0;
}

void PDFExampleViewController::renderPageAtIndex(unsigned index, cairo_t* cr, Size clip) {
  // Held for the whole drawing, so install() cannot release the document halfway through.
  std::lock_guard<std::mutex> lock(pdfMutex_);
  if (!pdf) return;
  PopplerPage* page = poppler_document_get_page(pdf, int(index));
  if (!page) return;
  // A page thinner than a point, or a box under a pixel, would be drawn at
  // an absurd (up to infinite) or zero scale: such a page is left blank.
  auto size = wbpdf::usablePageSize(page);
  if (size && clip.width >= 1 && clip.height >= 1 && std::isfinite(clip.width) && std::isfinite(clip.height)) {
    const double w = size->width, h = size->height;
    // The smaller ratio fits the whole page: 600 by 800 in a 300 by 300 box gives min(0.5, 0.375)
    // = 0.375, so it is drawn 225 by 300 with 37.5 free on either side.
    double scale = std::min(clip.width / w, clip.height / h);
    cairo_save(cr);
    // Poppler paints no paper of its own, so the page area is filled with white first.
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_rectangle(cr, (clip.width - w * scale) / 2, (clip.height - h * scale) / 2, w * scale, h * scale);
    cairo_fill(cr);
    // Moved before scaling, because the margins are in the box's units; the other order would
    // shrink them by the scale.
    cairo_translate(cr, (clip.width - w * scale) / 2, (clip.height - h * scale) / 2);
    cairo_scale(cr, scale, scale);
    // A page whose pictures would take gigabytes stays white.
    if (!budget_ || budget_->allows(int(index))) poppler_page_render(page, cr);
    cairo_restore(cr);
  }
  g_object_unref(page);
}
