/*
 * Fetches a group's document list on a worker, shows it as table rows and opens the row tapped.
 * New rows come in through loaddata(), which viewDidLoad(), Refresh() and a change of group call.
 * Its answer returns to the main thread, where filelist, failure_ and listed_ are set before the
 * table and the note are redrawn from them. loading_ allows one request at a time, and
 * reloadWanted_ remembers that another is due. A tapped PDF goes to openPresentation(), another
 * document to the group document screen.
 */
#include "whiteboard/DocumentFileManagerViewController.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "iPad/UI/app/shared/LocalizedText.h"
#include "platform/Bundle.h"
#include "platform/Dispatch.h"
#include "platform/Paths.h"
#include "platform/ui/Navigation.h"
#include "whiteboard/DocumentScreens.h"
#include "whiteboard/PDFExampleViewController.h"

using namespace platform::ui;

namespace {
using ui_text::L;

// Looks at the last four characters only, in lower case: "Plan.PDF" gives ".pdf" and matches,
// "plan.pdf.docx" gives "docx" and does not.
bool isPdf(const std::string& name) {
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  // The cast keeps bytes above 127, as in UTF-8 names, from reaching tolower as negative values,
  // which is undefined behaviour.
  for (char& c : tail) c = char(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".pdf";
}
}  // namespace

DocumentFileManagerViewController::DocumentFileManagerViewController()
    : platform::ui::ViewController("DocumentFileManagerViewController") {
  setTitle(L("Documents"));
}

DocumentFileManagerViewController::~DocumentFileManagerViewController() {
  // The pop-over was given this screen as a plain pointer; clearing it keeps a pop-over that
  // outlives the screen from calling a destroyed object.
  if (PopoverController_) PopoverController_->setDelegate(nullptr);
}

void DocumentFileManagerViewController::viewDidLoad() {
  ViewController::viewDidLoad();
  View* root = view();
  root->setBackgroundColor(Color::whiteColor());
  root->setAutoresizingMask(autoresizing::FlexibleWidth | autoresizing::FlexibleHeight);
  Size size = root->bounds().size;
  auto bar = make<NavigationBar>(Rect(0, 0, size.width, 44));
  bar->setAutoresizingMask(autoresizing::FlexibleWidth);
  NavigationItem* item = &navigationItem();
  item->setTitle(title());
  item->setLeftBarButtonItems(
      {BarButtonItem::withTitle(L("Back"), BarButtonItem::Style::Bordered, [this](BarButtonItem&) { Back(); }),
       BarButtonItem::withTitle(L("Office"), BarButtonItem::Style::Plain, [this](BarButtonItem&) { showOffice(); }),
       BarButtonItem::withTitle(L("Samples"), BarButtonItem::Style::Plain, [this](BarButtonItem&) { showSamples(); })});
  item->setRightBarButtonItems({BarButtonItem::system(BarButtonItem::SystemItem::Add, [this](BarButtonItem&) { ItemAdd(); }),
                                BarButtonItem::system(BarButtonItem::SystemItem::Refresh,
                                                      [this](BarButtonItem&) { Refresh(); })});
  bar->show(item, std::nullopt, {});
  root->addSubview(bar);
  table_ = make<TableView>(Rect(0, 44, size.width, size.height - 44));
  table_->setAutoresizingMask(autoresizing::FlexibleWidth | autoresizing::FlexibleHeight);
  table_->setRowHeight(mofileCell::getHeight());
  table_->registerCell(mofileCell::reuseIdentifierName(), [] { return std::make_shared<mofileCell>(); });
  table_->setDataSource(this);
  table_->setDelegate(this);
  root->addSubview(table_);
  // Over the table while it has no rows: why, or that the group has none.
  note_ = make<Label>(Rect(40, 44 + 120, size.width - 80, 120));
  note_->setAutoresizingMask(autoresizing::FlexibleWidth);
  note_->setTextAlignment(TextAlignment::Center);
  note_->setNumberOfLines(0);
  note_->setTextColor(Color::gray());
  note_->setFont(Font::system(17));
  note_->setBackgroundColor(Color::clear());
  // Stays hidden until showNote() has a text for it, so nothing covers the table during the first
  // request.
  note_->setHidden(true);
  root->addSubview(note_);
  // The first request, for whatever group was set before the view loaded; setGroupname() leaves
  // the fetching to this call until then.
  loaddata();
}

std::string DocumentFileManagerViewController::note() const {
  // Before the first answer nothing is known about the group, so the note stays empty rather than
  // calling the list empty.
  if (!listed_ || !filelist.empty()) return {};
  if (!failure_.empty())
    return L("The document list could not be fetched:") + " " + failure_ + ".\n" + L("Tap Refresh to try again.");
  return L("No documents are shared with this group yet.");
}

void DocumentFileManagerViewController::showNote() {
  // The label is made in viewDidLoad(), so there is nothing to update before it.
  if (!note_) return;
  std::string text = note();
  note_->setText(text);
  note_->setHidden(text.empty());
}

void DocumentFileManagerViewController::setGroupname(const std::string& g) {
  // Naming the same group again keeps the rows and sends no request; Refresh() is the way to fetch
  // that group anew.
  if (g == groupname_) return;
  groupname_ = g;
  if (!isViewLoaded()) return;
  // The rows of the group listed before are not this group's documents: a
  // tap would open another group's.
  filelist.clear();
  failure_.clear();
  listed_ = false;
  // Reloaded right after the clear so that the table's row count matches filelist; a row index
  // left from the old list would make filelist.at() throw.
  if (table_) table_->reloadData();
  showNote();
  loaddata();
}

void DocumentFileManagerViewController::loaddata() {
  if (loading_) {
    // However many calls arrive during a request, they set one flag and so lead to one further
    // request.
    reloadWanted_ = true;
    return;
  }
  loading_ = true;
  // Weak, so a slow request does not keep a closed screen alive; its answer is then dropped.
  std::weak_ptr<ViewController> weak = weak_from_this();
  // The group is copied on the main thread: the worker never reads groupname_, and the copy later
  // tells which group the answer belongs to.
  platform::dispatch::globalAsync([weak, group = groupname_] {
    std::string failure;
    auto list = documentservice::listDocuments(group, &failure);
    platform::dispatch::mainAsync([weak, group, list = std::move(list), failure = std::move(failure)]() mutable {
      auto self = std::static_pointer_cast<DocumentFileManagerViewController>(weak.lock());
      if (!self) return;
      // Cleared before any further loaddata() call below, which would otherwise only set
      // reloadWanted_ and return with no request under way.
      self->loading_ = false;
      if (group != self->groupname_) {
        // Asked for a group the screen no longer lists: ask for the current one.
        self->reloadWanted_ = false;
        self->loaddata();
        return;
      }
      self->filelist = std::move(list);
      self->failure_ = std::move(failure);
      // Set for a failure as well, since note() needs it to show the reason.
      self->listed_ = true;
      if (self->table_) self->table_->reloadData();
      self->showNote();
      // The flag is cleared as it is read, so the follow-up request does not cause yet another
      // when it ends.
      if (std::exchange(self->reloadWanted_, false)) self->loaddata();
    });
  });
}

void DocumentFileManagerViewController::Refresh() { loaddata(); }

void DocumentFileManagerViewController::Back() { dismissViewController(true); }

namespace {
// `screen` presented over `over` in a navigation of its own, closed by its Close.
void presentWithClose(ViewController& over, ViewControllerPtr screen) {
  auto nav = std::make_shared<NavigationController>(screen);
  // A plain pointer, because the button belongs to a screen inside this navigation; a shared one
  // would make the navigation keep itself alive.
  ViewController* holder = nav.get();
  screen->navigationItem().setLeftBarButtonItem(BarButtonItem::withTitle(
      L("Close"), BarButtonItem::Style::Bordered, [holder](BarButtonItem&) { holder->dismissViewController(true); }));
  over.presentViewController(nav, true);
}
}  // namespace

void DocumentFileManagerViewController::showOffice() {
  presentWithClose(*this, std::make_shared<DocumentEditorViewController>());
}

void DocumentFileManagerViewController::showSamples() { presentWithClose(*this, std::make_shared<MSOfficeReader>()); }

TableViewCellPtr DocumentFileManagerViewController::cellForRow(TableView& table, IndexPath p) {
  auto cell = std::dynamic_pointer_cast<mofileCell>(table.dequeueReusableCell(mofileCell::reuseIdentifierName()));
  // Covers both no cell to reuse and a cell of another type, as the cast gives null for either.
  if (!cell) cell = std::make_shared<mofileCell>();
  const auto& d = filelist.at(size_t(p.row));
  cell->setimageViewAvatar(documentservice::iconFor(d.name));
  cell->setDisplayFileName(d.name);
  cell->setDisplayUserName(L("Upload by ") + d.owner);
  cell->setDisplayFilesize(documentservice::sizeText(d.fileSize));
  return cell;
}

void DocumentFileManagerViewController::didSelectRow(TableView& table, IndexPath p) {
  // Deselected at once, so the row is not still highlighted when the user comes back to the list.
  table.deselectRow(p, false);
  const auto& d = filelist.at(size_t(p.row));
  if (isPdf(d.name)) {
    openPresentation(d);
    return;
  }
  documentView_ = std::make_shared<DocumentEditorForGroupViewController>();
  documentView_->setViewUrl(d.viewURL);
  documentView_->setEditUrl(d.editURL);
  presentViewController(documentView_, false);
}

void DocumentFileManagerViewController::ItemAdd() {
  std::vector<std::string> files;
  std::error_code ec;
  // Both the opening and each step report through ec instead of throwing: a missing folder gives
  // an empty picker, and an error midway ends the loop with the files found so far.
  for (std::filesystem::directory_iterator it(platform::paths::documents(), ec), end; !ec && it != end;
       it.increment(ec)) {
    std::string name = it->path().filename().string();
    // Matching the short endings anywhere in the name also takes in the newer formats:
    // "report.docx" is found through ".doc".
    if (name.find(".doc") != std::string::npos || name.find(".ppt") != std::string::npos ||
        name.find(".xls") != std::string::npos)
      files.push_back(it->path().string());
  }
  auto picker = std::make_shared<popupfileViewController>();
  picker->setNfile(files);
  picker->setGroupname(groupname_);
  picker->preferredContentSize = {400, 300};
  // Held in a member so that the pop-over lives on after this method returns.
  PopoverController_ = std::make_shared<PopoverController>(picker);
  PopoverController_->setPopoverContentSize({400, 300});
  // Makes the closing of the picker reach popoverControllerDidDismiss(), which fetches the list
  // again.
  PopoverController_->setDelegate(this);
  PopoverController_->presentFromRect(Rect(400, 10, 300, 10), view(), PopoverArrow::Up, true);
}

// A PDF opens in the presentation viewer; with a party to present to, its
// Present sends the document and the page on show, and from then on every
// page turned here is announced to that party.
void DocumentFileManagerViewController::openPresentation(const documentservice::Document& d) {
  // The deck another member presents in this meeting: followed from its
  // page, as the invitation opened it (a member who closed it comes back).
  auto running = presentationMeeting_.empty() ? std::nullopt
                                              : PDFExampleViewController::runningPresentation(presentationMeeting_);
  // Only the deck being presented is joined. If the meeting shows a.pdf and b.pdf is tapped, b.pdf
  // opens as an ordinary document.
  if (running && running->url != d.viewURL) running.reset();
  presentation_ = running ? PDFExampleViewController::initWithEvent(running->document)
                          : PDFExampleViewController::initWithDocument(d.viewURL);
  auto nav = std::make_shared<NavigationController>(presentation_);
  ViewController* holder = nav.get();
  // The button is kept by the viewer's own navigation item, so a shared pointer here would be a
  // cycle that never frees the viewer.
  std::weak_ptr<PDFExampleViewController> shown = presentation_;
  presentation_->navigationItem().setLeftBarButtonItem(
      BarButtonItem::withTitle(L("Close"), BarButtonItem::Style::Bordered, [holder, shown](BarButtonItem&) {
        // The presentation is ended before the dismissal, while the viewer is still there to do
        // it.
        if (auto viewer = shown.lock()) viewer->endPresentation();
        holder->dismissViewController(true);
      }));
  if (!presentationParty_.empty()) {
    std::weak_ptr<PDFExampleViewController> weak = presentation_;
    // Party and meeting are copied into the action, so a later setPresentationParty() does not
    // redirect a viewer that is already open.
    presentation_->navigationItem().setRightBarButtonItem(
        BarButtonItem::withTitle(L("Present"), BarButtonItem::Style::Bordered,
                                 [weak, party = presentationParty_, meeting = presentationMeeting_](BarButtonItem& item) {
                                   auto viewer = weak.lock();
                                   if (!viewer) return;
                                   // On, as a selected filter shows it (when
                                   // the viewer says it presents); a tap
                                   // again sends the document and page anew
                                   // (for whoever came late).
                                   viewer->present(party, meeting);
                                   (void)item;
                                 }));
    // The button says whether this viewer presents: "Presenting" once it
    // does, "Present" again when another member took the presentation over.
    presentation_->setPresentingChanged([weak](bool presenting) {
      auto viewer = weak.lock();
      auto item = viewer ? viewer->navigationItem().rightBarButtonItem() : nullptr;
      if (!item) return;
      item->setTitle(L(presenting ? "Presenting" : "Present"));
      item->setStyle(presenting ? BarButtonItem::Style::Done : BarButtonItem::Style::Bordered);
    });
  }
  presentViewController(nav, true);
  // Opening from the running document does not include this page event, so it is passed on
  // separately, after the viewer is presented; with none known, this step is skipped.
  if (running && running->page) presentation_->setEvent(running->page);
}
