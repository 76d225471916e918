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

using namespace platform::ui;

namespace {
using ui_text::L;
}  // namespace

DocumentFileManagerViewController::DocumentFileManagerViewController()
    : platform::ui::ViewController("DocumentFileManagerViewController") {
  setTitle(L("Documents"));
}

DocumentFileManagerViewController::~DocumentFileManagerViewController() {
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
  loaddata();
}

void DocumentFileManagerViewController::loaddata() {
  if (loading_) {
    reloadWanted_ = true;
    return;
  }
  loading_ = true;
  std::weak_ptr<ViewController> weak = weak_from_this();
  platform::dispatch::globalAsync([weak, group = groupname_] {
    auto list = documentservice::listDocuments(group);
    platform::dispatch::mainAsync([weak, list = std::move(list)]() mutable {
      auto self = std::static_pointer_cast<DocumentFileManagerViewController>(weak.lock());
      if (!self) return;
      self->loading_ = false;
      self->filelist = std::move(list);
      if (self->table_) self->table_->reloadData();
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
  if (!cell) cell = std::make_shared<mofileCell>();
  const auto& d = filelist.at(size_t(p.row));
  cell->setimageViewAvatar(documentservice::iconFor(d.name));
  cell->setDisplayFileName(d.name);
  cell->setDisplayUserName(L("Upload by ") + d.owner);
  cell->setDisplayFilesize(documentservice::sizeText(d.fileSize));
  return cell;
}

void DocumentFileManagerViewController::didSelectRow(TableView& table, IndexPath p) {
  table.deselectRow(p, false);
  const auto& d = filelist.at(size_t(p.row));
  documentView_ = std::make_shared<DocumentEditorForGroupViewController>();
  documentView_->setViewUrl(d.viewURL);
  documentView_->setEditUrl(d.editURL);
  presentViewController(documentView_, false);
}

void DocumentFileManagerViewController::ItemAdd() {
  std::vector<std::string> files;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(platform::paths::documents(), ec), end; !ec && it != end;
       it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.find(".doc") != std::string::npos || name.find(".ppt") != std::string::npos ||
        name.find(".xls") != std::string::npos)
      files.push_back(it->path().string());
  }
  auto picker = std::make_shared<popupfileViewController>();
  picker->setNfile(files);
  picker->setGroupname(groupname_);
  picker->preferredContentSize = {400, 300};
  PopoverController_ = std::make_shared<PopoverController>(picker);
  PopoverController_->setPopoverContentSize({400, 300});
  PopoverController_->setDelegate(this);
  PopoverController_->presentFromRect(Rect(400, 10, 300, 10), view(), PopoverArrow::Up, true);
}
