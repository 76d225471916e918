/*
 * Builds the screens through which a person lists, uploads, reads and edits office documents. A
 * file picked for upload is read from disk, sent to the Drive, shared there and then registered
 * with the document service, each step starting only after the one before it has been passed. The
 * web screens create their views in loadView and load an address later, so the web view exists by
 * the time a page is asked for. Alerts that a later step must take away are kept in members. Views
 * are touched on the main thread, while the blocking registration request runs on the shared pool
 * and hands its result back.
 */
#include "whiteboard/DocumentScreens.h"

#include <filesystem>

#include "iPad/UI/app/shared/LocalizedText.h"
#include "platform/Bundle.h"
#include "platform/Dispatch.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/ui/Navigation.h"
#include "whiteboard/DataApp.h"
#include "whiteboard/DocumentService.h"

using namespace platform::ui;

namespace {
using ui_text::L;
// True for an empty string as well as for one of spaces only. The second case matters because the
// registration form sends a single space as the edit address, which must count as having none.
bool isBlank(const std::string& s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; }
}  // namespace

// ------------------------------------------------------------- mofileCell

mofileCell::mofileCell() : TableViewCell(Style::Default, reuseIdentifierName()) {
  // The frames given here are starting values. The icon keeps its own, ending at x = 60, while
  // layoutSubviews fits the three labels to the real width of the row.
  icon_ = make<ImageView>(Rect(10, 9, 50, 50));
  icon_->setContentMode(ContentMode::ScaleAspectFit);
  name_ = make<Label>(Rect(72, 6, 400, 24));
  name_->setFont(Font::boldSystem(17));
  user_ = make<Label>(Rect(72, 36, 300, 20));
  user_->setFont(Font::system(14));
  user_->setTextColor(Color::darkGray());
  size_ = make<Label>(Rect(380, 36, 150, 20));
  size_->setFont(Font::system(14));
  size_->setTextColor(Color::darkGray());
  size_->setTextAlignment(TextAlignment::Right);
  for (ViewPtr v : std::initializer_list<ViewPtr>{icon_, name_, user_, size_}) contentView()->addSubview(v);
}

// Ties the labels to the current row width, so turning the screen moves them. At a width of 600
// the size label runs from 430 to 580 and the user label from 72 to 412, which leaves 18 points
// between them. The name has its line to itself and runs from 72 to 582.
void mofileCell::layoutSubviews() {
  TableViewCell::layoutSubviews();
  double width = contentView()->bounds().size.width;
  name_->setFrame(Rect(72, 6, width - 90, 24));
  size_->setFrame(Rect(width - 170, 36, 150, 20));
  user_->setFrame(Rect(72, 36, width - 260, 20));
}

void mofileCell::setDisplayFileName(const std::string& s) { name_->setText(s); }
void mofileCell::setDisplayUserName(const std::string& s) { user_->setText(s); }
void mofileCell::setDisplayFilesize(const std::string& s) { size_->setText(s); }
void mofileCell::setimageViewAvatar(const std::string& imageName) { icon_->setImage(Image::named(imageName)); }

// ------------------------------------------------- popupfileViewController

popupfileViewController::popupfileViewController() : ViewController("popupfileViewController") {}

// The file list has to be set before the view loads: whether the hint is needed is decided here
// once, and setNfile neither adds nor removes it afterwards.
void popupfileViewController::loadView() {
  table_ = make<TableView>(Rect(0, 0, 400, 300));
  table_->setDataSource(this);
  table_->setDelegate(this);
  // An empty list tells the person where the files it offers come from.
  if (nfile.empty()) {
    emptyHint = make<Label>(Rect(16, 8, 368, 120));
    // Zero lines means no limit, so the sentence and the folder path can wrap within the label's
    // 120 points.
    emptyHint->setNumberOfLines(0);
    emptyHint->setFont(Font::system(14));
    emptyHint->setTextColor(Color::darkGray());
    emptyHint->setText(emptyHintText(platform::paths::documents().string()));
    // The footer is 8 points taller than the label's lower edge (8 + 120 = 128), which gives the
    // hint the same margin below as above.
    auto footer = make<View>(Rect(0, 0, 400, 136));
    footer->addSubview(emptyHint);
    table_->setTableFooterView(footer);
  }
  setView(table_);
}

// Static and given the folder as an argument, so the text can be had without a picker. The folder
// follows the translated sentence and is not part of the lookup key.
std::string popupfileViewController::emptyHintText(const std::string& folder) {
  return L("No files to upload. Put Word, PowerPoint or Excel files (.doc, .docx, .ppt, .pptx, .xls, .xlsx) in") +
         " " + folder;
}

std::string popupfileViewController::titleForHeader(TableView&, int) { return L("Select file upload"); }

// A cell that scrolled out of sight is used again when there is one, so both the text and the icon
// are set on every call; otherwise a row could show those of another file. The row shows the bare
// file name, while nfile keeps the full path that upload needs.
TableViewCellPtr popupfileViewController::cellForRow(TableView& table, IndexPath p) {
  auto cell = table.dequeueReusableCell("cellID");
  if (!cell) cell = std::make_shared<TableViewCell>(TableViewCell::Style::Subtitle, "cellID");
  std::string name = std::filesystem::path(nfile.at(size_t(p.row))).filename().string();
  cell->textLabel()->setText(name);
  cell->imageView()->setImage(Image::named(documentservice::iconFor(name)));
  return cell;
}

// The row number indexes nfile directly, which holds because numberOfRows reports that list's
// size; at() throws for an index beyond it.
void popupfileViewController::didSelectRow(TableView& table, IndexPath p) {
  table.deselectRow(p, false);
  upload(nfile.at(size_t(p.row)));
}

// The alert offers no button, so whoever asks for it has to keep the returned pointer and dismiss
// it. upload keeps it in wait_ for that purpose.
std::shared_ptr<AlertView> popupfileViewController::showWaitIndicator(const std::string& title) {
  auto alert = std::make_shared<AlertView>(title, L("Please wait..."), nullptr, std::string());
  alert->show();
  return alert;
}

// Keeps the alert in alert_, so a new message replaces the pointer to the previous one. Kept apart
// from wait_, a result can be shown without losing hold of the progress alert.
void popupfileViewController::showAlert(const std::string& title, const std::string& message) {
  alert_ = std::make_shared<AlertView>(title, message, nullptr, L("OK"));
  alert_->show();
}

// Runs in three stages: read the file here, insert it into the Drive, then register the inserted
// file from the completion callback. A failure in one stage ends the upload with an alert, and the
// later stages do not start.
void popupfileViewController::upload(const std::string& path) {
  auto authorization =
      DriveAuthorization::fromKeychain(kKeychainItem, kClientID, kClientSecret);
  authorization.accessToken = kAccessToken;
  authorization.refreshToken = kRefreshToken;
  driveService = std::make_shared<DriveClient>(authorization);
  std::string error;
  auto data = platform::files::readAll(path, &error);
  std::string name = std::filesystem::path(path).filename().string();
  // The read is checked before the wait alert goes up, so this early return has no alert to take
  // down.
  if (!data) {
    platform::log::linef("An error occurred: %s", error.c_str());
    showAlert(L("Upload File"), L("Sorry, an error occurred!"));
    return;
  }
  DriveFile file;
  file.title = name;
  file.description = "Uploaded to the Google Drive iOS";
  // A name without a known office extension gets an empty MIME type instead of stopping the
  // upload.
  file.mimeType = documentservice::mimeTypeFor(name).value_or("");
  wait_ = showWaitIndicator(L("Uploading file"));
  // Taken before the insert call, which moves the bytes out of data; the registration needs the
  // size afterwards.
  long size = long(data->size());
  // The picker can be closed while the upload runs. The weak pointer lets the callback find that
  // out without keeping the screen alive until the answer comes.
  std::weak_ptr<ViewController> weak = weak_from_this();
  driveService->insertFile(file, std::move(*data), true,
                           [this, weak, name, size](const std::optional<DriveFile>& inserted,
                                                    const std::optional<DriveError>& failure) {
                             // Held until the callback returns, so the members reached through the
                             // captured this stay valid throughout.
                             auto keep = weak.lock();
                             if (!keep) return;
                             // Taken down before the outcome is looked at, so success and failure
                             // both clear it and no result alert appears beneath it.
                             if (wait_) wait_->dismissWithClickedButtonIndex(0, true);
                             wait_.reset();
                             // Either sign counts as failure: a reported error, or no error but no
                             // file either. Past this point inserted can be dereferenced.
                             if (failure || !inserted) {
                               platform::log::linef("An error occurred: %s",
                                                    failure ? failure->description.c_str() : "no file");
                               showAlert(L("Upload File"), L("Sorry, an error occurred!"));
                               return;
                             }
                             platform::log::linef("File ID: %s", inserted->identifier.c_str());
                             driveService->insertPermission(inserted->identifier, {"anyone", "writer", ""}, {});
                             // Filled completely here and then copied into the background task, so
                             // the pool thread works on its own values and reads no member of the
                             // picker.
                             documentservice::Registration r;
                             r.name = name;
                             r.owner = DataApp::getInstance()->username();
                             r.viewURL = inserted->embedLink;
                             r.downloadURL = inserted->alternateLink;
                             r.fileSize = size;
                             r.fileID = inserted->identifier;
                             r.groupKey = groupname;
                             // "complete!" only once the service has the document; its answer
                             // is waited for off the main thread.
                             platform::dispatch::globalAsync([weak, r] {
                               // Blocks until the service answers, which is why it runs on the
                               // pool and not in the Drive callback.
                               bool registered = documentservice::registerDocument(r);
                               platform::dispatch::mainAsync([weak, registered] {
                                 // The picker may have closed during the registration, so the
                                 // pointer is locked anew. It was stored as the base class, hence
                                 // the cast; it can be static because the pointer was taken from
                                 // this very class.
                                 auto self = std::static_pointer_cast<popupfileViewController>(weak.lock());
                                 if (!self) return;
                                 self->showAlert(L("Upload File"),
                                                 L(registered ? "complete!" : "Sorry, an error occurred!"));
                               });
                             });
                           });
}

// ------------------------------------- DocumentEditorForGroupViewController

DocumentEditorForGroupViewController::DocumentEditorForGroupViewController()
    : ViewController("DocumentEditorForGroupViewController") {}

// Lays out a 44 point bar above a web view that fills the remaining 980 of 1024 points. EditUrl
// may be set before or after this runs: here the button takes its state from the stored address,
// and later changes go through setEditUrl.
void DocumentEditorForGroupViewController::loadView() {
  auto root = make<View>(Rect(0, 0, 768, 1024));
  root->setBackgroundColor(Color::whiteColor());
  auto bar = make<NavigationBar>(Rect(0, 0, 768, 44));
  bar->setAutoresizingMask(autoresizing::FlexibleWidth);
  NavigationItem* item = &navigationItem();
  btnback = BarButtonItem::withTitle(L("Back"), BarButtonItem::Style::Bordered, [this](BarButtonItem&) { Back(); });
  btnEdit = BarButtonItem::withTitle(L("Edit"), BarButtonItem::Style::Bordered, [this](BarButtonItem&) { Edit(); });
  item->setLeftBarButtonItem(btnback);
  item->setRightBarButtonItem(btnEdit);
  // A document without an edit address (one registered from here) cannot
  // be edited: its Edit says so by being dimmed, not by doing nothing.
  btnEdit->setEnabled(!isBlank(EditUrl));
  bar->show(item, std::nullopt, {});
  webview_ = make<WebView>(Rect(0, 44, 768, 980));
  // Turned, the page is as wide as the screen, not as a portrait one.
  webview_->setAutoresizingMask(autoresizing::FlexibleWidth | autoresizing::FlexibleHeight);
  webview_->scalesPageToFit = true;
  // The page's end of loading takes the progress alert away: it has no
  // button, and would stay over the document.
  webview_->setDidLoad([this] { webViewDidFinishLoad(); });
  // The web view goes in first so that the bar lies above it. This matters while editing, when the
  // web view's frame starts at y = -44 and passes under the bar.
  root->addSubview(webview_);
  root->addSubview(bar);
  setView(root);
}

// Before loadView there is no button, and the address is just stored. During editing the button
// stays on whatever the new address is, because it then reads Done and is the way back to the view
// page.
void DocumentEditorForGroupViewController::setEditUrl(std::string u) {
  EditUrl = std::move(u);
  if (btnEdit) btnEdit->setEnabled(editing_ || !isBlank(EditUrl));
}

// Loads the view address on every appearance, so ViewUrl has to be set before the screen is
// presented.
void DocumentEditorForGroupViewController::viewDidAppear(bool animated) {
  ViewController::viewDidAppear(animated);
  platform::log::linef("link......%s", ViewUrl.c_str());
  load(ViewUrl);
}

void DocumentEditorForGroupViewController::load(const std::string& url) {
  // Started before the load, which may finish within it.
  webViewDidStartLoad();
  webview_->loadURL(url);
}

// Switches between the two addresses, with editing_ telling which one is shown. The blank check
// applies only on the way in, so Done works even if the edit address has been emptied meanwhile.
// The button's title names what the next press does.
void DocumentEditorForGroupViewController::Edit() {
  if (!editing_) {
    // A document registered from here has no edit address.
    if (isBlank(EditUrl)) return;
    load(EditUrl);
    btnEdit->setTitle(L("Done"));
    // 768 x 1068 from (0, -44) upright; as wide and tall as the screen turned.
    const Size screen = view()->bounds().size;
    // Starting 44 points above the top and being 44 taller, the page still ends at the lower edge:
    // on a 1024 point screen, -44 + 1068 = 1024.
    webview_->setFrame(Rect(0, -44, screen.width, screen.height + 44));
  } else {
    load(ViewUrl);
    btnEdit->setTitle(L("Edit"));
    const Size screen = view()->bounds().size;
    // Restores the layout of loadView from the current bounds, so a turn made while editing is
    // taken into account: upright this gives 980 points below the bar.
    webview_->setFrame(Rect(0, 44, screen.width, screen.height - 44));
  }
  editing_ = !editing_;
}

// The progress alert goes first, since leaving in the middle of a load would otherwise leave it
// standing with no screen to dismiss it.
void DocumentEditorForGroupViewController::Back() {
  if (progress_) progress_->dismissWithClickedButtonIndex(0, true);
  progress_.reset();
  dismissViewController(true);
}

// A visible alert is kept, so a second load begun before the first has ended does not stack
// another one on top. A pointer to an alert no longer visible is simply replaced.
void DocumentEditorForGroupViewController::webViewDidStartLoad() {
  if (progress_ && progress_->isVisible()) return;
  progress_ = std::make_shared<AlertView>(L("File Loading"), L("Please wait..."), nullptr, std::string());
  progress_->show();
}

// Does nothing when no alert is held, so a load that ends after Back has cleared the alert, or a
// repeated end event, is harmless here.
void DocumentEditorForGroupViewController::webViewDidFinishLoad() {
  if (progress_) progress_->dismissWithClickedButtonIndex(0, true);
  progress_.reset();
}

// The screen stays until the person answers the message; only then do the progress alert and the
// screen go. The message is held in failure_, apart from progress_, because both exist at the same
// time.
void DocumentEditorForGroupViewController::didFailLoad() {
  failure_ = std::make_shared<AlertView>(L("Loading Fail !"), L("Please try later..."), nullptr, L("OK"));
  failure_->setCallback([this](AlertView&, int) {
    if (progress_) progress_->dismissWithClickedButtonIndex(0, true);
    progress_.reset();
    dismissViewController(true);
  });
  failure_->show();
}

// ------------------------------------------------ DocumentEditorViewController

DocumentEditorViewController::DocumentEditorViewController() : ViewController("DocumentEditorViewController") {
  setTitle(L("Mobile Office"));
}

void DocumentEditorViewController::loadView() {
  auto root = make<View>(Rect(0, 0, 768, 1024));
  root->setBackgroundColor(Color::whiteColor());
  root->setAutoresizingMask(autoresizing::FlexibleWidth | autoresizing::FlexibleHeight);
  webview_ = make<WebView>(root->bounds());
  webview_->setAutoresizingMask(autoresizing::FlexibleWidth | autoresizing::FlexibleHeight);
  webview_->scalesPageToFit = true;
  root->addSubview(webview_);
  setView(root);
}

// Needs the web view from loadView. The arrows are made before the load handler is set, and the
// closing update gives them their state before any page has loaded.
void DocumentEditorViewController::viewDidLoad() {
  ViewController::viewDidLoad();
  // The first item is the outermost.
  forward_ = BarButtonItem::system(BarButtonItem::SystemItem::FastForward, [this](BarButtonItem&) { goForward(); });
  back_ = BarButtonItem::system(BarButtonItem::SystemItem::Rewind, [this](BarButtonItem&) { goBack(); });
  navigationItem().setRightBarButtonItems({forward_, back_});
  // Links followed inside the page move the history too.
  webview_->setDidLoad([this] { updateHistoryButtons(); });
  updateHistoryButtons();
}

void DocumentEditorViewController::viewDidAppear(bool animated) {
  ViewController::viewDidAppear(animated);
  // The address is built anew at each appearance, so a change of user or server since the last one
  // takes effect.
  webview_->loadURL(documentservice::mobileOfficeURL(DataApp::getInstance()->username()));
  updateHistoryButtons();
}

// The arrows are updated at once and again by the load handler when the page arrives.
void DocumentEditorViewController::goBack() {
  webview_->goBack();
  updateHistoryButtons();
}

void DocumentEditorViewController::goForward() {
  webview_->goForward();
  updateHistoryButtons();
}

// The null checks allow a call before the arrows or the web view exist; an arrow without a web
// view is simply off.
void DocumentEditorViewController::updateHistoryButtons() {
  // An arrow with no page behind it would do nothing.
  if (back_) back_->setEnabled(webview_ && webview_->canGoBack());
  if (forward_) forward_->setEnabled(webview_ && webview_->canGoForward());
}

// -------------------------------------------------------------- MSOfficeReader

MSOfficeReader::MSOfficeReader() : ViewController("MSOfficeReader") { setTitle(L("Office Documents")); }

// The table pairs each title with the member function its button calls, so another sample needs a
// row here and a width computed for one more button.
void MSOfficeReader::loadView() {
  auto root = make<View>(Rect(0, 0, 768, 1024));
  root->setBackgroundColor(Color::whiteColor());
  root->setAutoresizingMask(autoresizing::FlexibleWidth | autoresizing::FlexibleHeight);
  const struct {
    const char* title;
    void (MSOfficeReader::*show)();
  } samples[] = {{"Word", &MSOfficeReader::showWord},
                 {"Excel", &MSOfficeReader::showExcel},
                 {"PowerPoint", &MSOfficeReader::showPowerPoint},
                 {"RTF", &MSOfficeReader::showRtf}};
  // Four equal buttons with five gaps of 20 points: (768 - 100) / 4 = 167, so they start at 20,
  // 207, 394 and 581, and the last ends at 748.
  double width = (768 - 20 * 5) / 4.0;
  for (size_t i = 0; i < std::size(samples); ++i) {
    auto button = make<Button>(Rect(20 + (width + 20) * double(i), 12, width, 40));
    button->setTitle(L(samples[i].title));
    button->setTitleColor(Color::whiteColor());
    button->setBackgroundColor(Color::rgb255(0, 122, 255));
    button->layer().cornerRadius = 6;
    // The member pointer is copied into the handler because the samples table is local and gone
    // once loadView returns.
    button->addTarget(ControlEvent::TouchUpInside, [this, show = samples[i].show](Control&) { (this->*show)(); },
                      this);
    root->addSubview(button);
  }
  webview_ = make<WebView>(Rect(0, 64, 768, 960));
  webview_->setAutoresizingMask(autoresizing::FlexibleWidth | autoresizing::FlexibleHeight);
  webview_->scalesPageToFit = true;
  root->addSubview(webview_);
  setView(root);
}

void MSOfficeReader::viewDidLoad() {
  ViewController::viewDidLoad();
  showWord();
}

// The two rotation methods answer the same question in different forms and have to agree: both
// orientations that are not landscape are allowed.
bool MSOfficeReader::shouldAutorotateToInterfaceOrientation(Orientation o) { return !isLandscape(o); }

unsigned MSOfficeReader::supportedInterfaceOrientations() {
  return OrientationMask::Portrait | OrientationMask::PortraitUpsideDown;
}

// Splits the name at its last dot, as the bundle lookup takes name and extension separately:
// "sample.docx" becomes "sample" and "docx". Without a dot the whole name is looked up with an
// empty extension.
void MSOfficeReader::loadDocument(const std::string& resourceName, WebView* webView) {
  if (!webView) return;
  auto dot = resourceName.rfind('.');
  auto path = platform::Bundle::main().pathForResource(
      resourceName.substr(0, dot), dot == std::string::npos ? std::string() : resourceName.substr(dot + 1));
  if (!path) {
    platform::log::linef("no resource %s", resourceName.c_str());
    return;
  }
  // Made absolute because a file address has no current folder to resolve a relative path against.
  webView->loadURL("file://" + std::filesystem::absolute(*path).string());
}
