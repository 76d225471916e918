// The bubble's edit menu (long press) and what its items do.

#include <filesystem>
#include <fstream>
#include <iterator>

#include "engine/services/impl/NgnContact.h"
#include "engine/services/impl/NgnHistorySMSEvent.h"
#include "iPad/UI/app/shared/LocalizedText.h"
#include "iPad/UI/chat/BaloonCell.h"
#include "iPad/UI/chat/ForwardPicker.h"
#include "messaging/NgnSMS.h"
#include "messaging/iTulvexMessageManager.h"
#include "platform/Bundle.h"
#include "platform/Dispatch.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/PhotoAlbum.h"
#include "platform/UserDefaults.h"
#include "platform/addressbook/AddressBook.h"
#include "platform/ui/Alert.h"
#include "platform/ui/EditMenu.h"
#include "platform/ui/ReadyMade.h"

namespace chat {

namespace ui = platform::ui;

namespace {
using ui_text::L;

// Both strings go through L here, so callers pass the untranslated text as the lookup key.
void menuAlert(const std::string& title, const std::string& message) {
  auto a = std::make_shared<ui::AlertView>(L(title), L(message), nullptr, L("OK"));
  a->show();
}

// The menu's items: (title, action name), the titles localised.
using Items = std::vector<std::pair<std::string, std::string>>;

// The error_code overload makes an unreadable path count as false instead of throwing. A directory
// is false too, and so is the empty path that mediaUrl returns when there is no media.
bool fileExists(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

// What the saved-photos album takes as a video (voice notes go along as audio tracks).
bool albumCompatibleVideo(const std::string& path) {
  // The extension is lowered so that "CLIP.MP4" matches ".mp4". The cast to unsigned char is
  // needed because tolower is undefined for negative char values.
  std::string ext = std::filesystem::path(path).extension().string();
  for (auto& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  return fileExists(path) && (ext == ".mp4" || ext == ".mov" || ext == ".m4v" || ext == ".m4a" || ext == ".3gp");
}
}  // namespace

// An empty string stands for both "no event" and "no local file"; the save actions rely on
// fileExists to turn it down.
std::string BaloonCell::mediaUrl() const {
  if (!smsEvent_) return {};
  auto file = smsEvent_->getLocalMediaFile();
  return file ? file->string() : std::string();
}

// Both handleLongPress and canPerformAction read this list. Each action name must also be in the
// table in handleLongPress, or its item would show and do nothing when tapped.
Items BaloonCell::menuItemsForEvent() const {
  if (!smsEvent_) return {};
  auto sms = smsEvent_->getSMSParser();
  // An event without a parser is treated as plain text.
  NgnSMSKind kind = sms ? sms->smsKind() : NgnSMSKindText;
  const bool groupOn = platform::UserDefaults::standard().boolForKey("chatgroupmessage");
  const bool grouped = mParentController && mParentController->isGroupMode();
  Items group;
  // At most one of the two grouping items exists, chosen by the controller's present mode. With
  // the preference off the list stays empty, and withGroup then adds nothing.
  if (groupOn) group.push_back(grouped ? Items::value_type{L("UnGroup"), "unGroupMgs"} : Items::value_type{L("Group"), "groupMgs"});
  const bool sharing = mParentController && mParentController->isShareModeAnable();
  // Puts the shared items around the kind's own ones in a fixed order: own items, Forward, Share,
  // grouping, Delete. A text outside share mode gets Copy, Define, Forward, Share, Delete.
  auto with = [&](Items head, bool withGroup, bool shareable = false) {
    head.push_back({L("Forward"), "fwdAction"});
    // Share mode starts here, with this message ticked.
    if (shareable && mParentController && !sharing) head.push_back({L("Share"), "shareAction"});
    if (withGroup) head.insert(head.end(), group.begin(), group.end());
    head.push_back({L("Delete"), "deleteAction"});
    return head;
  };
  // Text is compared as a whole value, while the kinds below are tested as bits, where the first
  // match wins. In share mode a text has no menu at all; the other kinds keep theirs, without
  // Share.
  if (kind == NgnSMSKindText) {
    if (sharing) return {};
    return with({{L("Copy"), "myCopy"}, {L("Define"), "myDefine"}}, false, true);
  }
  if (kind & NgnSMSKindImage) return with({{L("Save"), "savePicAction"}}, false, true);
  if (kind & (NgnSMSKindVideo | NgnSMSKindAudio)) return with({{L("Save"), "saveVideoAction"}}, true);
  if (kind & NgnSMSKindLocation) return with({}, true);
  if (kind & NgnSMSKindVCard) return with({{L("Save"), "saveVCard"}}, true);
  return {};
}

// The list is built afresh on each call, so the answer follows the current share and group modes.
bool BaloonCell::canPerformAction(const std::string& action) const {
  for (auto& [title, name] : menuItemsForEvent())
    if (name == action) return true;
  return false;
}

void BaloonCell::handleLongPress(ui::GestureRecognizer& recognizer) {
  // The recognizer goes through several states in one press; acting on Began alone opens the menu
  // once.
  if (recognizer.state() != ui::GestureRecognizer::State::Began) return;
  auto items = menuItemsForEvent();
  if (items.empty()) return;
  becomeFirstResponder();
  std::vector<ui::MenuItem> menu;
  // The menu controller is shared and can outlive this bubble, so its items hold the cell weakly.
  // shared_from_this requires the cell to be owned by a shared_ptr already.
  std::weak_ptr<BaloonCell> weak = std::static_pointer_cast<BaloonCell>(shared_from_this());
  for (auto& [title, name] : items) {
    // The name is copied into the closure because items is gone once this method returns, well
    // before a tap.
    menu.push_back({title, [weak, name = name] {
                      auto self = weak.lock();
                      if (!self) return;
                      static const std::pair<const char*, void (BaloonCell::*)()> actions[] = {
                          {"myCopy", &BaloonCell::myCopy},           {"myDefine", &BaloonCell::myDefine},
                          {"fwdAction", &BaloonCell::fwdAction},     {"deleteAction", &BaloonCell::deleteAction},
                          {"shareAction", &BaloonCell::shareAction},
                          {"groupMgs", &BaloonCell::groupMgs},       {"unGroupMgs", &BaloonCell::unGroupMgs},
                          {"savePicAction", &BaloonCell::savePicAction},
                          {"saveVideoAction", &BaloonCell::saveVideoAction},
                          {"saveVCard", &BaloonCell::saveVCard}};
                      for (auto& [n, fn] : actions)
                        if (name == n) ((*self).*fn)();
                    }});
  }
  auto& controller = ui::MenuController::shared();
  controller.setMenuItems(std::move(menu));
  // The target has no width, so x alone places the arrow: 100 from the left edge for a left
  // bubble, otherwise 90 in from the right, which is 230 in a cell 320 wide.
  double x = isLeftPosition_ ? 100 : bounds().width() - 90;
  controller.setTargetRect(ui::Rect(x, 30, 0, 0), this);
  controller.setArrowDirection(ui::MenuController::Arrow::Down);
  controller.setMenuVisible(true, true);
}

// The event's own text: the text view is empty when emoticons draw the message.
void BaloonCell::myCopy() {
  std::string text = labelContent_ ? labelContent_->text() : std::string();
  if (auto sms = smsEvent_ ? smsEvent_->getSMSParser() : nullptr) {
    text = sms->text();
    // Everything from the marker on is dropped, so "Hello<sender>Bob" is copied as "Hello". Text
    // without the marker is copied whole.
    size_t cut = text.find("<sender>");
    if (cut != std::string::npos) text.resize(cut);
  }
  ui::Pasteboard::general().setString(text);
}

// The platform offers no dictionary screen here.
void BaloonCell::myDefine() { platform::log::line("define: no dictionary on this platform"); }

void BaloonCell::deleteAction() {
  if (mParentController) mParentController->deleteMessage(tag());
}

void BaloonCell::groupMgs() {
  if (mParentController && smsEvent_) mParentController->reloadGroupTable(smsEvent_);
}

void BaloonCell::unGroupMgs() {
  if (mParentController) mParentController->reloadUnGroupTable();
}

void BaloonCell::fwdAction() {
  if (mParentController && smsEvent_) mParentController->presentForwardPicker(smsEvent_);
}

void BaloonCell::shareAction() {
  if (!mParentController || !smsEvent_) return;
  // The tick is recorded first, so it is in place by the time enableShareMode runs.
  mParentController->addCheckOject(tag());
  mParentController->enableShareMode(true);
}

namespace {
// The sheet shown while the album saves; the save runs on the next turn of
// the main loop so the sheet is on screen meanwhile.
void saveWithSheet(std::shared_ptr<ui::ActionSheet>& sheet, ui::View* in, std::function<bool()> save,
                   std::function<void(bool)> done) {
  // The sheet is made once and kept in the caller's member, so later picture and video saves reuse
  // it.
  if (!sheet) sheet = std::make_shared<ui::ActionSheet>(L("Processing, please wait......"), nullptr, "", "");
  sheet->showInView(in);
  std::weak_ptr<ui::ActionSheet> weak = sheet;
  // The callbacks run after this function has returned, so they must capture by value. If the
  // sheet has gone by then, the save still runs and done still reports the result.
  platform::dispatch::mainAsync([weak, save = std::move(save), done = std::move(done)] {
    bool ok = save();
    if (auto s = weak.lock()) s->dismissWithClickedButtonIndex(0, true);
    done(ok);
  });
}
}  // namespace

void BaloonCell::savePicAction() {
  std::string file = mediaUrl();
  if (!fileExists(file)) return;
  saveWithSheet(
      actionSheet_, this, [file] { return platform::album::saveImage(file); },
      [](bool ok) { menuAlert("Save image", ok ? "Successful to save image!" : "Failed to save image!"); });
}

void BaloonCell::saveVideoAction() {
  std::string file = mediaUrl();
  // A missing file gets this same alert, as does an existing one with an extension off the list,
  // such as ".wav".
  if (!albumCompatibleVideo(file)) {
    menuAlert("Can't Save", "Can not to save this media to photos album!");
    return;
  }
  SaveVideo();
}

void BaloonCell::SaveVideo() {
  std::string file = mediaUrl();
  if (!fileExists(file)) return;
  auto sms = smsEvent_ ? smsEvent_->getSMSParser() : nullptr;
  // Worked out now and captured by value, because the alert comes after this method has ended. It
  // affects only the wording.
  const bool voice = sms && (sms->smsKind() & NgnSMSKindAudio);
  ui::View* in = window() ? static_cast<ui::View*>(window()) : this;
  saveWithSheet(
      actionSheet_, in, [file] { return platform::album::saveVideo(file); },
      [voice](bool ok) {
        if (ok)
          menuAlert(voice ? "Save audio" : "Save video", voice ? "Successful to save audio!" : "Successful to save video!");
        else
          menuAlert(voice ? "Save Audio" : "Save video", voice ? "Failed to save audio!" : "Failed to save video!");
      });
}

// The card's people go into the address book as one more card file.
void BaloonCell::saveVCard() {
  std::string file = mediaUrl();
  // Passing this test also proves smsEvent_ is set, since mediaUrl is empty without it; the id()
  // call below depends on that.
  if (!fileExists(file)) return;
  std::ifstream in(file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Parsing serves only as a check; what gets written is the original text, byte for byte.
  if (platform::addressbook::parseVCards(text).empty()) {
    platform::log::linef("vcard %s holds no person", file.c_str());
    return;
  }
  std::error_code ec;
  auto folder = platform::addressbook::AddressBook::folder();
  // The error is not examined here: if the folder can't be made, the write below fails and is
  // logged.
  std::filesystem::create_directories(folder, ec);
  // The event's id names the file, so event 42 becomes "chat-42.vcf" and saving the same message
  // again targets the same file instead of adding another.
  auto target = folder / ("chat-" + std::to_string(smsEvent_->id()) + ".vcf");
  // Whole or not at all: a card cut short by a full disk is not left for
  // the address book to read.
  std::string why;
  if (!platform::files::writeAtomically(target, text, &why)) platform::log::linef("vcard not saved: %s", why.c_str());
}

// ---- Forwarding to picked contacts -----------------------------------------

void BaloonCell::shouldContinueWithMultiContact(const std::vector<std::shared_ptr<NgnContact>>& contacts) {
  // The event is what gets forwarded and the controller supplies the presenter; without either,
  // the request is dropped silently.
  if (!smsEvent_ || !mParentController) return;
  forwardToContacts(*mParentController->presentingController(), smsEvent_, contacts, showForwardSuccess);
}

void BaloonCell::dismissContactView() {
  if (mParentController) mParentController->presentingController()->dismissViewController(true);
}

}  // namespace chat
