// Reads what the server relays and applies it: a received text holds frames
// ("frame>n>sender>n>" and a command, ending with 0x04); each command goes
// to the canvas (drawing), to the documents (pages, navigation) or to the
// screen and session (registration, switch, synchronisation, alerts).
//
// A member's own shapes, texts and pictures are already on its canvas and
// are not drawn again when they come back; its undo, redo and other control
// commands take effect only when they come back. "Own" means the frame's
// sender field equals this member's identity.
//
// Threads: doFrameProcess runs on the session's one command queue, so
// received commands apply in arrival order; the dispatcher's state (the
// documents, the current page, the mark) belongs to that queue. The switch
// and local-scroll flags are atomic: the session clears them on the main
// thread.
// Ownership: owned by the session; the canvas and screen outlive it.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "whiteboard/DocumentObj.h"
#include "whiteboard/WhiteboardCanvas.h"
#include "whiteboard/WhiteboardCommands.h"

class WhiteboardDispatcher {
 public:
  WhiteboardDispatcher(WhiteboardCanvas& canvas, WhiteboardScreen& screen);
  // This member's identity (the sender field of its own frames) and the
  // whiteboard server (pictures are fetched there). Any thread.
  void setIdentity(const std::string& ownIdentity, const std::string& server);

  void doFrameProcess(const std::string& text);

  // A server-ordered switch is under way (its frames are skipped meanwhile).
  std::atomic<bool> needGroupSwith{false};
  // Set by the screen when it sends its own scroll; the echo is then skipped.
  std::atomic<bool> localScroll{false};

  // The documents of the board ("base" with one page at first), copied.
  std::vector<std::shared_ptr<DocumentObj>> documents() const;
  std::shared_ptr<DocumentObj> currentDocument() const;
  // The current document and page (1-based), for the builders. setCurrent
  // takes the last document of that id, else the first, and refuses a page
  // outside it (false, the place unchanged).
  wbcmd::Place place() const;
  bool setCurrent(const std::string& documentId, int page);
  // The screen's document operations: the list is replaced by a
  // synchronisation or a reset (possibly empty), documents are appended and
  // removed; the current place is then given by index.
  void setDocuments(std::vector<std::shared_ptr<DocumentObj>> documents);
  void addDocument(std::shared_ptr<DocumentObj> document);
  void removeDocument(size_t index);
  void setCurrentIndex(size_t document, int pageIndex);
  // The shared mark when it is on that document's page (0-based).
  bool markOn(const std::string& documentId, int pageIndex, platform::ui::Rect* rect) const;

 private:
  using Fields = std::vector<std::string>;
  void draw(const Fields& command, bool own, bool* stop);
  void doSetDrawMode(const Fields& c);
  void doTwoPoint(const Fields& c, void (WhiteboardCanvas::*draw)(platform::ui::Point, platform::ui::Point));
  void doStroke(const Fields& c, int mode);
  void doDrawText(const Fields& c);
  void doControlDirect(const Fields& c);
  void doControlMark(const Fields& c);
  void doChangedObjProperties(const Fields& c);
  void doMoveObj(const Fields& c);
  void doRemovePage(const Fields& c);
  void doNavigationPage(const Fields& c);
  void doPaperCommand(const Fields& c);
  void doMessageCommand(const Fields& c);
  void doPageGet(const Fields& c);
  void doNewPage();
  void doReceivedImage(const Fields& c, const std::string& text, const std::string& server);
  std::shared_ptr<DocumentObj> documentWithId(const std::string& id) const;

  WhiteboardCanvas& canvas_;
  // Guards the document list and the current place: the builders read the
  // place on the main thread.
  mutable std::mutex mutex_;
  WhiteboardScreen& screen_;
  std::string own_;
  std::string server_;
  std::vector<std::shared_ptr<DocumentObj>> documents_;
  size_t currentDocument_ = 0;
  int currentPage_ = 0;  // index
  platform::ui::Rect mark_;
  std::string markDocument_;
  int markPage_ = -1;
  std::string lastNaviDocument_;
  int lastNaviPage_ = 0;
};
