// The presentation viewer: a shared PDF shown page by page in a page-curl
// view (facing pages in landscape), its page number in the title, every
// page turn announced to the presenter as a "GP" presentation message (of
// the first page on show), and
// the presenter's "GP" messages of the same meeting followed without
// answering them. Opened on a document of the list instead, it is the
// presenter's: nothing is announced until `present` names the party.
//
// Threads: main thread; pages may render on the global pool (poppler reads
// under the screen's document lock), and a document not kept locally is
// fetched and read on a thread of its own, then shown on the main thread. Ownership: pushed on a navigation
// stack by whoever received the "DL"; it owns the document and the view.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "whiteboard/LeavesView.h"
#include "platform/ui/ViewController.h"

class NgnHistorySMSEvent;
typedef struct _PopplerDocument PopplerDocument;
namespace wbpdf {
class ImageBudget;
}

class LeavesViewController : public platform::ui::ViewController,
                             public LeavesViewDataSource,
                             public LeavesViewDelegate {
 public:
  LeavesViewController();
  void loadView() override;
  void viewDidLoad() override;
  void willRotateToInterfaceOrientation(platform::ui::Orientation o, double duration) override;
  // One page while the view stands upright, facing pages while it lies on
  // its side: the view's own shape decides, so the viewer follows a turn
  // of the window however it is shown (over a call's page, whose screens
  // hear of no turn).
  void viewDidLayoutSubviews() override;

  void setRemoteParty(const std::string& party);
  std::string getRemoteParty() override { return remoteParty; }
  std::string getRemotePartyUri() override { return remotePartyUri; }
  std::string getMeetingId() override { return meetingId; }
  void gotoPageByRemote(unsigned index) { leavesView->setCurrentPageIndex(index); }
  unsigned numberOfPagesInLeavesView(LeavesView&) override { return 0; }
  void renderPageAtIndex(unsigned, cairo_t*, platform::ui::Size) override {}
  LeavesView* leaves() const { return leavesView.get(); }

 protected:
  // The view changed between one page and facing pages.
  virtual void modeChanged() {}
  std::shared_ptr<LeavesView> leavesView;
  std::string remoteParty, remotePartyUri, meetingId;
};

class PDFExampleViewController : public LeavesViewController {
 public:
  // The viewer of the "DL" message the event carries.
  static std::shared_ptr<PDFExampleViewController> initWithEvent(const std::shared_ptr<NgnHistorySMSEvent>& event);
  // The viewer of a document the user opened (a link of the document list).
  static std::shared_ptr<PDFExampleViewController> initWithDocument(const std::string& url);
  // Presents the document to `party`: sends it ("DL", with `meetingId`) and
  // the page on show ("GP"); the page turns that follow go to that party.
  void present(const std::string& party, const std::string& meetingId);
  // The presenter closing the deck: the others' viewers close and a
  // latecomer is no longer handed it. Nothing when this viewer never presented.
  void endPresentation();
  bool isPresenting() const { return presenting_; }
  // Another member presented in this viewer's meeting: this one presents no
  // more (its turns go to nobody, its Present shows so) until it is told to
  // present again. The deck stays open and follows the new presenter.
  void presentationTakenOver();
  // Told each time this viewer starts or stops presenting (its Present).
  void setPresentingChanged(std::function<void(bool presenting)> changed) { presentingChanged_ = std::move(changed); }
  // Opened on a presenter's "DL": it follows, and closes when he ends.
  bool isFollowing() const { return following_; }
  PDFExampleViewController();
  ~PDFExampleViewController() override;
  const char* className() const override { return "PDFExampleViewController"; }
  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;
  void viewDidUnload() override;
  void willRotateToInterfaceOrientation(platform::ui::Orientation o, double duration) override;

  void setEvent(const std::shared_ptr<NgnHistorySMSEvent>& event);
  // Every viewer whose view is loaded and not yet gone, the presenter's
  // own among them: a member's "GP" goes to each (each checks its meeting).
  static std::vector<std::shared_ptr<PDFExampleViewController>> openViewers();
  // The presentation running in a meeting as the members' messages tell it
  // (main thread): its document ("DL") and its last page ("GP"), until the
  // presenter ends it ("EP"). A member who closed the viewer and opens the
  // same document again follows it from there.
  struct RunningPresentation {
    std::shared_ptr<NgnHistorySMSEvent> document, page;
    std::string url;  // the document's
  };
  static void notePresentationMessage(const std::shared_ptr<NgnHistorySMSEvent>& message);
  static std::optional<RunningPresentation> runningPresentation(const std::string& meetingId);
  void displayPageNumber(unsigned pageNumber);
  // The local name of a document URL (a "php" script's "filename=" part).
  static std::string localNameFor(const std::string& url);

  unsigned numberOfPagesInLeavesView(LeavesView&) override;
  void renderPageAtIndex(unsigned index, cairo_t* context, platform::ui::Size size) override;
  void didTurnToPageAtIndex(LeavesView&, unsigned index) override { displayPageNumber(index + 1); }
  void modeChanged() override { displayPageNumber(leavesView->currentPageIndex() + 1); }

  const std::string& localMediaUrl() const { return localMediaUrl_; }
  const std::string& mediaUrl() const { return mediaUrl_; }
  // True while the document is being fetched.
  bool isFetching() const { return fetching_; }

 private:
  void open();
  void install(PopplerDocument* doc, std::shared_ptr<const wbpdf::ImageBudget> budget);
  void follow(const std::shared_ptr<NgnHistorySMSEvent>& event);
  std::mutex pdfMutex_;
  PopplerDocument* pdf = nullptr;
  std::shared_ptr<const wbpdf::ImageBudget> budget_;  // pages whose pictures are too large to draw
  std::string mediaUrl_, localMediaUrl_;
  bool fetching_ = false;
  bool presenting_ = false;
  bool following_ = false;
  std::function<void(bool)> presentingChanged_;
  // The presenter's page asked for before the document came (1-based).
  unsigned pendingPage_ = 0;
};
