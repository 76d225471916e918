// The documents shared with a group: the list the document service gives
// for the group key (`groupname`), one row each; a row opens the document
// in a web view, a PDF in the presentation viewer, which presents it to the
// call's other party (Present) when the opener named one; Add offers the
// local office files for upload; Refresh and the picker's closing fetch the
// list again. A list that could not be fetched says so and why, an empty
// one that it is empty. Office opens the document service's mobile office
// page of the user, Samples the office samples the application carries.
//
// Threads: main thread only; the list request runs on the shared pool
// (a slow service leaves the screen responsive) and its answer is shown on
// the main thread.
// Ownership: the application delegate and the call pages create one and
// keep it; it keeps the document view it opened last and the picker's
// pop-over.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Popover.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"
#include "whiteboard/DocumentService.h"

class DocumentEditorForGroupViewController;
class PDFExampleViewController;

class DocumentFileManagerViewController : public platform::ui::ViewController,
                                          public platform::ui::TableViewDataSource,
                                          public platform::ui::TableViewDelegate,
                                          public platform::ui::PopoverControllerDelegate {
 public:
  DocumentFileManagerViewController();
  ~DocumentFileManagerViewController() override;
  const char* className() const override { return "DocumentFileManagerViewController"; }
  void viewDidLoad() override;

  const std::string& server() const { return server_; }
  void setServer(const std::string& s) { server_ = s; }
  int port() const { return port_; }
  void setPort(int p) { port_ = p; }
  const std::string& groupname() const { return groupname_; }
  // Another group than the one listed: its list replaces the one shown
  // (an opener reuses the screen for the next call or invitation).
  void setGroupname(const std::string& g);
  const std::string& groupPass() const { return groupPass_; }
  void setGroupPass(const std::string& p) { groupPass_ = p; }

  // The party a PDF opened here is presented to, and the meeting (or call)
  // the presentation belongs to; an empty party: no Present.
  void setPresentationParty(const std::string& party, const std::string& meetingId) {
    presentationParty_ = party;
    presentationMeeting_ = meetingId;
  }
  const std::string& presentationParty() const { return presentationParty_; }

  // Asks for the list; a request asked for while one is under way follows
  // it. The table is reloaded when the list arrives.
  void loaddata();
  void Refresh();
  bool isLoading() const { return loading_; }
  void ItemAdd();
  void Back();
  // The bar's Office and Samples: each screen in a navigation of its own,
  // presented over the list, with Close.
  void showOffice();
  void showSamples();
  void popoverControllerDidDismiss(platform::ui::PopoverController&) override { Refresh(); }

  int numberOfRows(platform::ui::TableView&, int) override { return int(filelist.size()); }
  platform::ui::TableViewCellPtr cellForRow(platform::ui::TableView& t, platform::ui::IndexPath p) override;
  double heightForRow(platform::ui::TableView&, platform::ui::IndexPath) override { return 68; }
  void didSelectRow(platform::ui::TableView& t, platform::ui::IndexPath p) override;

  platform::ui::TableView* tableView() const { return table_.get(); }
  const std::vector<documentservice::Document>& files() const { return filelist; }
  DocumentEditorForGroupViewController* documentView() const { return documentView_.get(); }
  platform::ui::PopoverController* picker() const { return PopoverController_.get(); }
  // What the list's note says: why no list came, that it is empty, or
  // nothing while rows are shown.
  std::string note() const;
  PDFExampleViewController* presentation() const { return presentation_.get(); }

 private:
  std::vector<documentservice::Document> filelist;
  std::shared_ptr<platform::ui::TableView> table_;
  std::shared_ptr<platform::ui::PopoverController> PopoverController_;
  std::shared_ptr<DocumentEditorForGroupViewController> documentView_;
  std::shared_ptr<PDFExampleViewController> presentation_;
  std::shared_ptr<platform::ui::Label> note_;
  std::string failure_;
  bool listed_ = false;  // a list (or a failure) has come
  std::string server_, groupname_, groupPass_, presentationParty_, presentationMeeting_;
  int port_ = 0;
  bool loading_ = false, reloadWanted_ = false;
  void showNote();
  void openPresentation(const documentservice::Document& d);
};
