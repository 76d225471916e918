// The interface "AudioCallView": a portrait iPad page (768 x 1024) with the
// top band (avatar, name, state, clock), the option panel and the numpad
// that share the centre container, and the bottom band with the hang-up,
// accept and hide-numpad buttons. The page's layout then widens the bands
// and panels to the screen; the panels' buttons keep their spacing by
// their flexible margins.
#include "iPad/UI/calls/AudioCallViewController.h"
#include "iPad/UI/app/shared/LocalizedText.h"
#include "iPad/UI/calls/CallPageArt.h"
#include "platform/Bundle.h"
#include "platform/ui/Registry.h"

using namespace platform::ui;

namespace {

// Used for both the contains check and the add, which must agree for the registration to happen
// once.
constexpr char kInterfaceName[] = "AudioCallView";

using ui_text::localized;

std::shared_ptr<Label> label(Rect frame, double size, bool bold, Color color) {
  auto l = make<Label>(frame);
  l->setFont(bold ? Font::boldSystem(size) : Font::system(size));
  l->setTextColor(color);
  // A clear background lets the band or panel behind the text show through.
  l->setBackgroundColor(Color::clear());
  return l;
}

// A panel button: a dark rounded key with its title; its image is the
// artwork when the bundle has it.
std::shared_ptr<Button> panelButton(Rect frame, const std::string& title, const std::string& image,
                                    AudioCallViewController* owner, bool numpadKey) {
  std::shared_ptr<Button> b = make<callpage::ToolButton>(frame);
  b->setTitle(title);
  b->setTitleColor(Color::whiteColor());
  b->setTitleColor(Color::rgb(0.3, 0.85, 0.4), ControlState::Selected);
  b->setTitleColor(Color::white(0.45), ControlState::Disabled);
  // Numpad keys pass an empty name and show only their title.
  if (!image.empty()) b->setImage(callpage::image(image));
  b->titleLabel()->setFont(numpadKey ? Font::boldSystem(36) : Font::system(22));
  b->setBackgroundColor(Color::white(0.22, 0.9));
  b->layer().cornerRadius = 12;
  b->layer().borderWidth = 1;
  b->layer().borderColor = Color::white(0.45);
  // Panels grow in width and, in portrait, in height: keys keep their share.
  b->setAutoresizingMask(autoresizing::FlexibleLeftMargin | autoresizing::FlexibleRightMargin |
                         autoresizing::FlexibleTopMargin | autoresizing::FlexibleHeight |
                         autoresizing::FlexibleBottomMargin);
  // The handler holds the owner as a plain pointer, so the controller must outlive any tap on the
  // button. The numpadKey flag, which also chose the font, decides here which of the controller's
  // two click methods gets the sender.
  b->addTarget(
      ControlEvent::TouchUpInside,
      [owner, numpadKey](Control& sender) {
        if (numpadKey)
          owner->onButtonNumpadClick(sender);
        else
          owner->onButtonClick(sender);
      },
      owner);
  return b;
}

// Makes the wide buttons of the bottom band. They report through onButtonClick like the option
// buttons, so that method has to tell them apart by the sender.
std::shared_ptr<Button> bandButton(Rect frame, const std::string& title, Color color, AudioCallViewController* owner) {
  auto b = make<Button>(frame);
  b->setTitle(title);
  b->setTitleColor(Color::whiteColor());
  b->titleLabel()->setFont(Font::boldSystem(28));
  b->setBackgroundColor(color);
  b->layer().cornerRadius = 10;
  b->addTarget(
      ControlEvent::TouchUpInside, [owner](Control& sender) { owner->onButtonClick(sender); }, owner);
  return b;
}

}  // namespace

// Only hands the registry a builder; the views are made when that builder runs. A repeated call
// returns early and keeps the first builder.
void AudioCallViewController::registerInterface() {
  auto& registry = InterfaceRegistry::shared();
  if (registry.contains(kInterfaceName)) return;
  registry.add(kInterfaceName, [](platform::Object* object) -> std::vector<ViewPtr> {
    auto root = make<View>(Rect(0, 0, 768, 1024));
    root->setBackgroundColor(Color::black());
    auto* owner = dynamic_cast<AudioCallViewController*>(object);
    // An object of another class, or null, gets just the black root view: no outlets are filled
    // and setView is not called.
    if (!owner) return {root};

    owner->viewTop = make<View>(Rect(0, 20, 768, 170));
    owner->Imavatar = make<ImageView>(Rect(30, 25, 120, 120));
    owner->Imavatar->setContentMode(ContentMode::ScaleAspectFill);
    owner->labelRemoteParty = label(Rect(180, 25, 560, 44), 32, true, Color::whiteColor());
    owner->labelStatus = label(Rect(180, 75, 560, 30), 20, false, Color::lightGray());
    owner->labelCallTimer = label(Rect(180, 112, 200, 34), 26, true, Color::rgb(0.3, 0.85, 0.4));
    // Has to follow the creation of both labels, since it dereferences them.
    callpage::fitToTopBand(*owner->labelRemoteParty, *owner->labelStatus);
    // Shares a row with the clock, which ends at x = 380, so the digits start at 390 and grow to
    // the right with the band.
    owner->labelDigits = label(Rect(390, 112, 350, 34), 26, true, Color::whiteColor());
    owner->labelDigits->setAutoresizingMask(autoresizing::FlexibleWidth);
    owner->labelDigits->setAccessibilityLabel("sent-digits");
    owner->labelParticipants = label(Rect(180, 146, 560, 22), 16, false, Color::lightGray());
    owner->labelParticipants->setAutoresizingMask(autoresizing::FlexibleWidth);
    // Starts hidden; its row ends at y = 168, just inside the band's height of 170.
    owner->labelParticipants->setHidden(true);
    for (auto v : std::vector<ViewPtr>{owner->Imavatar, owner->labelRemoteParty, owner->labelStatus,
                                       owner->labelCallTimer, owner->labelDigits, owner->labelParticipants})
      owner->viewTop->addSubview(v);
    root->addSubview(owner->viewTop);

    // Both panels below are built at this container's size of 738 x 400, so either can fill it
    // from (0, 0). The builder itself adds neither of them to it.
    owner->viewCenter = make<View>(Rect(15, 210, 738, 400));
    root->addSubview(owner->viewCenter);

    // Option panel: two rows of four.
    owner->viewOptions = make<View>(Rect(0, 0, 738, 400));
    // Centres a 150-wide button in a cell of 184.5, leaving 17.25 on each side. Index 5 is column
    // 1 of row 1: x = 184.5 + 17.25 = 201.75 and y = 40 + 190 = 230.
    auto option = [&](int i, const std::string& title, const std::string& image) {
      double cell = 738.0 / 4;
      Rect frame(cell * (i % 4) + (cell - 150) / 2, 40 + (i / 4) * 190, 150, 130);
      auto b = panelButton(frame, localized(title), image, owner, false);
      owner->viewOptions->addSubview(b);
      return b;
    };
    owner->buttonMute = option(0, "Mute", "Mute_audio.png");
    owner->buttonNumpad = option(1, "Keypad", "Keypad_audio.png");
    owner->buttonSpeaker = option(2, "Speaker", "Speaker_audio.png");
    owner->buttonHold = option(3, "Hold", "Hold_audio.png");
    owner->buttonVideo = option(4, "Video", "Video_audio.png");
    owner->buttonMessage = option(5, "Message", "Message_audio.png");
    owner->buttonWB = option(6, "Whiteboard", "Whiteboard_audio.png");
    owner->buttonDocumentEditor = option(7, "Documents", "Document_audio.png");
    // Takes its x from the whiteboard button, so that button must exist first. The second row ends
    // at 230 + 130 = 360, which puts this caption 2 points below it.
    owner->labelWB = label(Rect(owner->buttonWB->frame().x(), 362, 150, 26), 16, false, Color::lightGray());
    owner->labelWB->setText(localized("Whiteboard"));
    owner->labelWB->setTextAlignment(TextAlignment::Center);
    owner->labelWB->setAutoresizingMask(autoresizing::FlexibleLeftMargin | autoresizing::FlexibleRightMargin |
                                        autoresizing::FlexibleTopMargin | autoresizing::FlexibleBottomMargin);
    owner->viewOptions->addSubview(owner->labelWB);

    // Numpad: 1 2 3 / 4 5 6 / 7 8 9 / * 0 #, tagged with their events.
    owner->viewNumpad = make<View>(Rect(0, 0, 738, 400));
    // The two arrays run in parallel: a key moved in one must move in the other, or it would show
    // one symbol and carry another's tag. "0" is at index 10 with tag 0.
    const char* keys[] = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "*", "0", "#"};
    const int tags[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, kStarTag, 0, kPoundTag};
    for (int i = 0; i < 12; ++i) {
      double cell = 738.0 / 3;
      // Cells are 246 wide, so a 200-wide key has 23 on each side. The "0" key, index 10, lands at
      // x = 246 + 23 = 269 and y = 20 + 3 * 92 = 296, ending at 376 within the panel's 400.
      Rect frame(cell * (i % 3) + (cell - 200) / 2, 20 + (i / 3) * 92, 200, 80);
      auto key = panelButton(frame, keys[i], {}, owner, true);
      key->setTag(tags[i]);
      owner->viewNumpad->addSubview(key);
    }

    owner->viewBottom = make<View>(Rect(0, 1024 - 130, 768, 130));
    // Spans the band with 40 points free on each side: 40 + 688 + 40 = 768.
    owner->buttonHangup = bandButton(Rect(40, 25, 688, 80), localized("End"), Color::rgb(0.8, 0.12, 0.12), owner);
    // Accept and hide-numpad start hidden on the same frame, which also overlaps the hang-up
    // button. Showing either one therefore calls for new frames in the band.
    owner->buttonAccept = bandButton(Rect(0, 25, 300, 80), localized("Accept"), Color::rgb(0.1, 0.65, 0.2), owner);
    owner->buttonAccept->setHidden(true);
    owner->buttonHideNumpad = bandButton(Rect(0, 25, 300, 80), localized("Hide"), Color::white(0.35), owner);
    owner->buttonHideNumpad->setHidden(true);
    for (auto b : {owner->buttonHangup, owner->buttonAccept, owner->buttonHideNumpad}) owner->viewBottom->addSubview(b);
    root->addSubview(owner->viewBottom);
    // Comes last, so the outlets are filled and the view tree is complete when the controller
    // receives its view.
    owner->setView(root);
    return {root};
  });
}
