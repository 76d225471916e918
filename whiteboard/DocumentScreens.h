// The document service's smaller screens: the row of the document list
// (mofileCell), the picker of local office files that uploads one to the
// Drive and registers it (popupfileViewController), and the web view of
// one document with its view and edit addresses
// (DocumentEditorForGroupViewController); the document service's mobile
// office page for the signed-in user (DocumentEditorViewController) and the
// viewer of the office samples the application carries (MSOfficeReader),
// which the application's interface files make.
//
// Threads: main thread only; the document registration waits for its
// answer on the shared pool. Ownership: the document manager makes and
// keeps them (the picker inside its pop-over).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Alert.h"
#include "platform/ui/DriveClient.h"
#include "platform/ui/ReadyMade.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

class mofileCell : public platform::ui::TableViewCell {
 public:
  mofileCell();
  const char* className() const override { return "mofileCell"; }
  static const char* reuseIdentifierName() { return "mofileCellIdentifier"; }
  static double getHeight() { return 68; }
  void setDisplayFileName(const std::string& s);
  void setDisplayUserName(const std::string& s);
  void setDisplayFilesize(const std::string& s);
  void setimageViewAvatar(const std::string& imageName);
  platform::ui::Label* lbNameFile() const { return name_.get(); }
  platform::ui::Label* lbUserName() const { return user_.get(); }
  platform::ui::Label* lbSize() const { return size_.get(); }
  platform::ui::ImageView* image() const { return icon_.get(); }
  void layoutSubviews() override;

 private:
  std::shared_ptr<platform::ui::ImageView> icon_;
  std::shared_ptr<platform::ui::Label> name_, user_, size_;
};

class popupfileViewController : public platform::ui::ViewController,
                                public platform::ui::TableViewDataSource,
                                public platform::ui::TableViewDelegate {
 public:
  // The program's Drive configuration.
  static constexpr const char* kKeychainItem = "KD_ITULVEX";
  static constexpr const char* kClientID = "731190285514-q3k8f0v2tbdr6h1mjw9s4lxc7nape5go.apps.googleusercontent.com";
  static constexpr const char* kClientSecret = "Xk3vQ9pL2mR7tW5yB8nC4dF6";
  static constexpr const char* kAccessToken = "ya29.a0AfB_byC3kL9mQ2pR7sT5vW8xY1zA4bD6eF0gH3jK5lM7nP9qS2t";
  static constexpr const char* kRefreshToken = "1//0gX7kL2mN9pQ4rS6tV8wY1zA3bC5dE7fG9hJ2kL4m";

  popupfileViewController();
  const char* className() const override { return "popupfileViewController"; }
  void loadView() override;
  void setNfile(std::vector<std::string> files) { nfile = std::move(files); }
  void setGroupname(std::string g) { groupname = std::move(g); }

  std::shared_ptr<platform::ui::AlertView> showWaitIndicator(const std::string& title);
  void showAlert(const std::string& title, const std::string& message);

  int numberOfRows(platform::ui::TableView&, int) override { return int(nfile.size()); }
  std::string titleForHeader(platform::ui::TableView&, int) override;
  platform::ui::TableViewCellPtr cellForRow(platform::ui::TableView& t, platform::ui::IndexPath p) override;
  void didSelectRow(platform::ui::TableView& t, platform::ui::IndexPath p) override;
  platform::ui::TableView* tableView() const { return table_.get(); }
  // The line an empty picker shows: which files it offers, from `folder`.
  static std::string emptyHintText(const std::string& folder);
  // Shown under the heading while there is no file to offer.
  std::shared_ptr<platform::ui::Label> emptyHint;

 private:
  void upload(const std::string& path);
  std::vector<std::string> nfile;  // file paths
  std::string groupname;
  std::shared_ptr<platform::ui::DriveClient> driveService;
  std::shared_ptr<platform::ui::TableView> table_;
  std::shared_ptr<platform::ui::AlertView> wait_, alert_;
};

class DocumentEditorForGroupViewController : public platform::ui::ViewController {
 public:
  DocumentEditorForGroupViewController();
  const char* className() const override { return "DocumentEditorForGroupViewController"; }
  void loadView() override;
  void viewDidAppear(bool animated) override;
  void setViewUrl(std::string u) { ViewUrl = std::move(u); }
  void setEditUrl(std::string u);
  void Edit();
  void Back();
  // The web view's events.
  void webViewDidStartLoad();
  void webViewDidFinishLoad();
  void didFailLoad();

  platform::ui::WebView* webview() const { return webview_.get(); }
  const platform::ui::BarButtonItemPtr& editButton() const { return btnEdit; }

 private:
  void load(const std::string& url);
  std::string ViewUrl, EditUrl;
  std::shared_ptr<platform::ui::WebView> webview_;
  std::shared_ptr<platform::ui::AlertView> progress_, failure_;
  platform::ui::BarButtonItemPtr btnback, btnEdit;
  bool editing_ = false;
};

// The mobile office page of the signed-in user, with rewind and
// fast-forward items that move in the page's history.
class DocumentEditorViewController : public platform::ui::ViewController {
 public:
  DocumentEditorViewController();
  const char* className() const override { return "DocumentEditorViewController"; }
  void loadView() override;
  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;
  // A page back or forward; each arrow is on only while there is one.
  void goBack();
  void goForward();
  platform::ui::WebView* webview() const { return webview_.get(); }
  const platform::ui::BarButtonItemPtr& backItem() const { return back_; }
  const platform::ui::BarButtonItemPtr& forwardItem() const { return forward_; }

 private:
  void updateHistoryButtons();
  std::shared_ptr<platform::ui::WebView> webview_;
  platform::ui::BarButtonItemPtr back_, forward_;
};

// Office samples from the application's resources, in portrait only.
class MSOfficeReader : public platform::ui::ViewController {
 public:
  // The samples' resource names.
  static constexpr const char* kWordSample = "sample.docx";
  static constexpr const char* kExcelSample = "sample.xlsx";
  static constexpr const char* kPowerPointSample = "sample.pptx";
  static constexpr const char* kRtfSample = "sample.rtf";

  MSOfficeReader();
  const char* className() const override { return "MSOfficeReader"; }
  void loadView() override;
  void viewDidLoad() override;
  bool shouldAutorotateToInterfaceOrientation(platform::ui::Orientation o) override;
  unsigned supportedInterfaceOrientations() override;
  // Shows the named resource as a file address; a name the application
  // does not carry leaves the page as it is.
  void loadDocument(const std::string& resourceName, platform::ui::WebView* webView);
  void showWord() { loadDocument(kWordSample, webview_.get()); }
  void showExcel() { loadDocument(kExcelSample, webview_.get()); }
  void showPowerPoint() { loadDocument(kPowerPointSample, webview_.get()); }
  void showRtf() { loadDocument(kRtfSample, webview_.get()); }
  platform::ui::WebView* webview() const { return webview_.get(); }

 private:
  std::shared_ptr<platform::ui::WebView> webview_;
};
