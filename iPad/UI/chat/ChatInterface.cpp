/*
 * Builds the chat screen's view tree in code and spreads the option panel's slots over whatever
 * width the screen has. registerInterface gives the registry the builder, which creates the views
 * at fixed positions in a 768 by 1024 root and, for a chat screen as owner, stores pointers to
 * them in it and connects the keys' tap handlers. The layout class then works on the slots' frames
 * alone: it remembers where it last put each action, so that it can tell its own moves from those
 * of the screen.
 */
#include "iPad/UI/chat/ChatInterface.h"

#include <algorithm>
#include <cmath>

#include "iPad/UI/app/shared/LocalizedText.h"
#include "iPad/UI/chat/ChatViewController.h"
#include "platform/Bundle.h"
#include "platform/ui/Registry.h"

using namespace platform::ui;

namespace {

using ui_text::L;

// Moving or hiding the container takes the button and label along, as they are its subviews.
struct Slot {
  std::shared_ptr<View> container;
  std::shared_ptr<Button> button;
  std::shared_ptr<Label> label;
};

// A slot of the option panel: a rounded key with its picture and its name below.
Slot slot(View& panel, Point at, const std::string& title, const std::string& image) {
  Slot s;
  s.container = make<View>(Rect(at.x, at.y, 90, 100));
  // Centred in the 90-point container: (90 - 60) / 2 = 15.
  s.button = make<Button>(Rect(15, 0, 60, 60));
  s.button->setBackgroundColor(Color::whiteColor());
  s.button->layer().cornerRadius = 12;
  s.button->layer().borderWidth = 1;
  s.button->layer().borderColor = Color::white(0.75);
  // Without the picture the key is blank but still works, and the name below tells what it is.
  if (auto picture = Image::named(image)) s.button->setImage(picture);
  s.label = make<Label>(Rect(0, 64, 90, 30));
  s.label->setText(L(title));
  s.label->setFont(Font::system(13));
  s.label->setTextColor(Color::darkGray());
  s.label->setTextAlignment(TextAlignment::Center);
  s.container->addSubview(s.button);
  s.container->addSubview(s.label);
  panel.addSubview(s.container);
  return s;
}

std::vector<ViewPtr> buildChatInterface(platform::Object* owner) {
  auto root = make<View>(Rect(0, 0, 768, 1024));
  root->setBackgroundColor(Color::whiteColor());
  auto* chat = dynamic_cast<ChatViewController*>(owner);
  auto table = make<TableView>(Rect(0, 0, 768, 1024 - chatui::kFooterHeight));
  table->setBackgroundColor(Color::rgb255(236, 241, 244));
  table->setAutoresizingMask(autoresizing::FlexibleWidth | autoresizing::FlexibleHeight);
  root->addSubview(table);

  auto footer = make<View>(Rect(0, 1024 - chatui::kFooterHeight, 768, chatui::kFooterHeight));
  auto expand = make<Button>(Rect(8, 8, 36, 44));
  expand->setTitle("+");
  expand->setTitleColor(Color::darkGray());
  expand->titleLabel()->setFont(Font::boldSystem(28));
  auto field = make<TextView>(Rect(50, 8, 628, 44));
  field->setFont(Font::system(17));
  field->setBackgroundColor(Color::whiteColor());
  auto send = make<chat::SendButton>(Rect(658, 8, 100, 44));
  send->setTitle(L("Send"));
  send->setTitleColor(Color::whiteColor());
  send->setBackgroundColor(Color::rgb255(52, 120, 200));
  footer->addSubview(expand);
  footer->addSubview(field);
  footer->addSubview(send);
  root->addSubview(footer);

  // Starts right below the 1024-point root, so it is out of sight until it is moved up.
  auto panel = make<View>(Rect(0, 1024, 768, chatui::kOptionPanelHeight));
  panel->setBackgroundColor(Color::rgb255(244, 246, 248));
  auto move = make<View>(Rect(0, 0, chatui::kSlotBandWidth, chatui::kOptionPanelHeight));
  panel->addSubview(move);
  root->addSubview(panel);

  // Parked above the top edge: 50 points high at y -50, its lower edge is at 0 and nothing shows
  // until it is moved down.
  auto connecting = make<View>(Rect(0, -50, 768, 50));
  connecting->setBackgroundColor(Color::white(0.2, 0.8));
  auto connectingLabel = make<Label>(Rect(0, 0, 768, 50));
  connectingLabel->setText(L("Connecting..."));
  connectingLabel->setTextColor(Color::whiteColor());
  connectingLabel->setTextAlignment(TextAlignment::Center);
  connectingLabel->setAutoresizingMask(autoresizing::FlexibleWidth);
  connecting->addSubview(connectingLabel);
  root->addSubview(connecting);

  // An owner that is null or not a chat screen still gets the plain views, but no slots, pointers
  // or handlers.
  if (!chat) return {root};
  // Row one: the message kinds; row two: the actions on the party.
  const auto& x = chatui::kFirstRowSlotX;
  auto photos = slot(*move, {x[0], 10}, "Photos", "chat_photos.png");
  auto video = slot(*move, {x[1], 10}, "Video", "chat_video.png");
  auto voice = slot(*move, {x[2], 10}, "Voice", "chat_voice.png");
  auto emotion = slot(*move, {x[3], 10}, "Emoticons", "chat_emoticons.png");
  auto location = slot(*move, {x[4], 10}, "Location", "chat_location.png");
  auto vcard = slot(*move, {x[5], 10}, "Contact", "chat_vcard.png");
  auto audioCall = slot(*move, {chatui::kAudioCallSlotX, 120}, "Audio call", "chat_audio_call.png");
  auto videoCall = slot(*move, {chatui::kVideoCallSlotX, 120}, "Video call", "chat_video_call.png");
  // Starts at the video call's x, 248, so place() reads column 2 for both until the screen moves
  // one of them.
  auto info = slot(*move, {chatui::kInfoSlotX, 120}, "Contact Info", "chat_info.png");
  // The screen keeps what the key does in its title ("Contact Info", "Add
  // Contact", "Group info"); the label under the key shows it, the key only
  // its picture.
  info.button->titleLabel()->setHidden(true);
  auto schedule = slot(*move, {chatui::kModeSlotX, 120}, "Schedule", "chat_schedule.png");
  auto ptt = slot(*move, {chatui::kHiddenPushToTalkSlotX, 120}, "Push To Talk", "chat_ptt.png");

  // These are plain pointers. The tree under root keeps the views alive once the local shared
  // pointers end, so they hold only as long as that tree does.
  chat->tableView = table.get();
  chat->textView = field.get();
  chat->buttonSend = send.get();
  chat->btnExpand = expand.get();
  chat->viewFooter = footer.get();
  chat->viewOption = panel.get();
  chat->viewCommandMove = move.get();
  chat->connectingView = connecting.get();
  chat->buttonPhotos = photos.button.get();
  chat->photosView = photos.container.get();
  chat->buttonRecordVideo = video.button.get();
  chat->videoView = video.container.get();
  chat->buttonRecordAudio = voice.button.get();
  chat->voiceView = voice.container.get();
  chat->buttonEmotion = emotion.button.get();
  chat->emotionView = emotion.container.get();
  chat->buttonMap = location.button.get();
  chat->locationBtnView = location.container.get();
  chat->btnVcard = vcard.button.get();
  chat->vCardView = vcard.container.get();
  chat->buttonAudioCall = audioCall.button.get();
  chat->audiocallView = audioCall.container.get();
  chat->buttonVideoCall = videoCall.button.get();
  chat->videoCallView = videoCall.container.get();
  chat->buttonContactInfo = info.button.get();
  chat->contactInfoText = info.label.get();
  chat->inforView = info.container.get();
  chat->buttonSchedule = schedule.button.get();
  chat->scheduleView = schedule.container.get();
  chat->buttonPushToTalk = ptt.button.get();
  chat->pushtotalkView = ptt.container.get();

  // Must follow the assignments above, since the loop reads those pointers. The four keys share
  // one handler, which can tell them apart by the sender it gets.
  for (Button* b : {chat->buttonAudioCall, chat->buttonVideoCall, chat->buttonContactInfo, chat->buttonSchedule})
    b->addTarget(ControlEvent::TouchUpInside, [chat](Control& sender) { chat->onButtonClick(sender); }, chat);
  emotion.button->addTarget(ControlEvent::TouchUpInside, [chat](Control&) { chat->showEmotionBar(); }, chat);
  // The attachment and voice buttons (in share mode they share the ticked
  // messages instead: Facebook, e-mail, Twitter).
  photos.button->addTarget(ControlEvent::TouchUpInside, [chat](Control&) { chat->Photos(); }, chat);
  video.button->addTarget(ControlEvent::TouchUpInside, [chat](Control&) { chat->RecordVideo(); }, chat);
  voice.button->addTarget(ControlEvent::TouchUpInside, [chat](Control&) { chat->RecordAudio(); }, chat);
  location.button->addTarget(ControlEvent::TouchUpInside, [chat](Control&) { chat->Map(); }, chat);
  vcard.button->addTarget(ControlEvent::TouchUpInside, [chat](Control&) { chat->vCard(); }, chat);
  expand->addTarget(ControlEvent::TouchUpInside, [chat](Control&) { chat->onBtnExpandClick(); }, chat);
  return {root};
}

}  // namespace

namespace chatui {

// Finds each action's column, gathers the shown slots (kinds first, then actions by column) and
// lays them out in one row or two. Null entries are skipped; with nothing shown it returns the
// one-row height.
double OptionSlotLayout::place(const std::vector<View*>& kinds, const std::vector<View*>& actions, double bandWidth) {
  // An action moved by the screen since the last placing names its column
  // by the x it was given; one placed here keeps the column it had.
  auto columnOf = [](double x) {
    // Takes the nearest first-row column: x 248 gives 2, x 400 gives 3 (20 away from 380, 94 from
    // 494). On a tie the lower column wins, because the comparison is strict.
    int best = 0;
    for (int c = 1; c < 6; ++c)
      if (std::abs(kFirstRowSlotX[c] - x) < std::abs(kFirstRowSlotX[best] - x)) best = c;
    return best;
  };
  // The column counts only in the two-row layout; the row also marks an action (1) whose frame
  // must be recorded at the end.
  struct Shown {
    View* slot;
    int column;
    int row;
  };
  std::vector<Shown> shown;
  // The column is the index in the list, hidden kinds included, so in two rows a hidden kind
  // leaves a gap and the others stay put.
  for (size_t i = 0; i < kinds.size(); ++i)
    if (kinds[i] && !kinds[i]->isHidden()) shown.push_back({kinds[i], int(i), 0});
  std::vector<Shown> second;
  for (View* slot : actions) {
    if (!slot) continue;
    auto it = placed_.find(slot);
    // A frame other than the recorded one means the screen has moved the slot, so its column is
    // read afresh. Hidden actions are recorded too and keep their column until they are shown
    // again.
    if (it == placed_.end() || it->second.frame != slot->frame())
      it = placed_.insert_or_assign(slot, Placed{slot->frame(), columnOf(slot->frame().x())}).first;
    if (!slot->isHidden()) second.push_back({slot, it->second.column, 1});
  }
  // Stable, so actions in the same column keep the order of the caller's list.
  std::stable_sort(second.begin(), second.end(), [](const Shown& a, const Shown& b) { return a.column < b.column; });
  shown.insert(shown.end(), second.begin(), second.end());

  const double n = double(shown.size());
  // Seven slots need 7 * 90 + 6 * 10 + 2 * 20 = 730 points and fit a 768-point band; eight need
  // 830 and go to two rows.
  const bool oneRow = n * kSlotWidth + (n - 1) * kMinSlotGap + 2 * kSlotMargin <= bandWidth;
  const double columns = oneRow ? n : 6;
  // The distance between left edges. Six columns in 768 points give (768 - 40 - 90) / 5 = 127.6,
  // so the last slot starts at 658 and ends at 748, 20 before the edge. A single column would
  // divide by zero, hence the 0.
  const double pitch = columns > 1 ? (bandWidth - 2 * kSlotMargin - kSlotWidth) / (columns - 1) : 0;
  for (size_t i = 0; i < shown.size(); ++i) {
    const Shown& s = shown[i];
    Rect f = s.slot->frame();
    if (oneRow) {
      f.origin = {shown.size() == 1 ? (bandWidth - kSlotWidth) / 2 : kSlotMargin + pitch * double(i), kFirstRowY};
    } else {
      f.origin = {kSlotMargin + pitch * s.column, s.row == 0 ? kFirstRowY : kSecondRowY};
    }
    s.slot->setFrame(f);
    // Without this the next call would take the new frame for a move by the screen: an action
    // placed seventh in one row of 768 points stands at x 658 and would be read as column 5,
    // whatever column it had.
    if (s.row == 1) placed_[s.slot].frame = f;
  }
  return oneRow ? kOptionPanelOneRowHeight : kOptionPanelHeight;
}

// A repeated call finds the name taken and leaves the first builder in place.
void registerInterface() {
  auto& registry = InterfaceRegistry::shared();
  if (!registry.contains(kInterfaceName)) registry.add(kInterfaceName, buildChatInterface);
}

}  // namespace chatui
