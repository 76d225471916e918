// What the command dispatcher applies received commands to: the canvas of
// the page on show (through its page view), and the screen and session for
// everything that is not drawing. The whiteboard screen implements both;
// tests give recording fakes.
//
// Threads: the dispatcher calls these on its one command queue; an
// implementation that touches views posts that work to the main thread.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/Geometry.h"
#include "whiteboard/DownloadQueue.h"
#include "whiteboard/FileUtils.h"

class WhiteboardCanvas {
 public:
  using Point = platform::ui::Point;
  using Rect = platform::ui::Rect;
  virtual ~WhiteboardCanvas() = default;

  virtual void addText(const std::string& text, const WBColor& color, float x, float y, int size, int font) = 0;
  virtual void clear() = 0;
  virtual void drawLineFromPoint(Point from, Point to) = 0;
  virtual void drawRectFromPoint(Point from, Point to) = 0;
  virtual void drawCircleFromPoint(Point from, Point to) = 0;
  virtual void drawEllipseFromPoint(Point from, Point to) = 0;
  // A freehand stroke: x and y values ("%f"), mode 1 brush or 2 eraser.
  virtual void brushArrayX(const std::vector<std::string>& xs, const std::vector<std::string>& ys, int mode) = 0;
  virtual void setLineWidthPartyy(float width) = 0;
  virtual void setRemoteColor(const WBColor& color) = 0;
  virtual void setMLineMode(int mode) = 0;
  virtual void setRemoteFill(int fill) = 0;
  virtual void receiveUndo() = 0;
  virtual void receiveRedo() = 0;
  virtual void fingerMark(Point at) = 0;
  // An empty rectangle clears the mark.
  virtual void regionMark(Rect rect) = 0;
  virtual void changeObjectProperties(int index, const WBColor& color, float width, int fill, int style) = 0;
  virtual void movingObject(int index, float dx, float dy) = 0;
};

class WhiteboardScreen {
 public:
  virtual ~WhiteboardScreen() = default;

  // The server's answer to the group registration (command fields).
  virtual void doRegisterGroup(const std::vector<std::string>& command) = 0;
  // Whether the board is joining its group (connecting): the server's
  // switch and synchronisation orders come then, answering the
  // registration; once in session any member's text is relayed to all, so
  // an order then is a member's and is not followed.
  virtual bool joining() const = 0;
  // The server moves the board to another host and port.
  virtual void switchServer(const std::string& host, const std::string& port) = 0;
  // The server's "sync_data": fetch the board from `url`.
  virtual void synchronise(const std::string& url) = 0;
  // An alert from the server ("sim").
  virtual void showServerMessage(const std::string& text) = 0;
  virtual void scrollTo(double x, double y) = 0;
  virtual void openWebPage(const std::string& url) = 0;
  virtual void processNavigationPage(const std::string& documentId, int page, int drawIndex) = 0;
  virtual void processNewDocument(const std::string& documentId, int pageCount, const std::string& name) = 0;
  virtual void processSynDataAtPageWithLink(const std::string& link) = 0;
  virtual void downloadPicture(const DownloadQueue& item) = 0;
  // A shared PDF document's page images ("fileget").
  virtual void getDocumentPdfFileWithString(const std::vector<std::string>& fields) = 0;
  // The server's list of the group's online members ("update_ulevel"), one
  // name each.
  virtual void membersOnline(const std::vector<std::string>& /*names*/) {}
};
