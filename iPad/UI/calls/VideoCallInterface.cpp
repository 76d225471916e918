// The interface "VideoCallView" (portrait iPad, 768 x 1024): the zoomable
// remote video filling the page, the local preview at the top right, the
// top band (avatar, name, state), the pick/hang-up band, the volume button
// and slider, and the record, info, whiteboard and document buttons along
// the top. The toolbar and the top bar with the UDP/TCP switch are built in
// code (loadToolBarView).
#include "iPad/UI/calls/CallPageArt.h"
#include "iPad/UI/app/shared/LocalizedText.h"
#include "iPad/UI/calls/VideoCallLayout.h"
#include "iPad/UI/calls/VideoCallViewController.h"
#include "platform/Bundle.h"
#include "platform/ui/Application.h"
#include "platform/ui/Registry.h"

using namespace platform::ui;

namespace {

// The page is built in two steps: registerInterface stores a builder that creates the fixed views
// and fills the owner's outlets, and loadToolBarView later adds the toolbar and transport plate to
// the finished root. The order matters, since loadToolBarView works on view() and places the
// toolbar by its position among the existing subviews. Button presses from both steps end in
// onButtonClick, which tells buttons apart by these outlets. Most call-time positions and
// visibility are not settled here but by the page's state drawing.
constexpr char kVideoCallInterfaceName[] = "VideoCallView";

using ui_text::localized;

std::shared_ptr<Label> videoLabel(Rect frame, double size, bool bold, Color color) {
  auto l = make<Label>(frame);
  l->setFont(bold ? Font::boldSystem(size) : Font::system(size));
  l->setTextColor(color);
  return l;
}

std::shared_ptr<Button> button(Rect frame, const std::string& title, const std::string& image, double fontSize,
                               VideoCallViewController* owner) {
  // The page holds its buttons, so the handler keeps a plain pointer to it rather than a shared
  // one, which would form a cycle. The owner must therefore outlive any press.
  std::shared_ptr<Button> b = make<callpage::ToolButton>(frame);
  b->setTitle(title);
  b->setTitleColor(Color::whiteColor());
  b->setTitleColor(Color::white(0.5), ControlState::Disabled);
  b->titleLabel()->setFont(Font::boldSystem(fontSize));
  // White on the remote picture: a dark edge keeps the title readable on a
  // bright one.
  b->titleLabel()->setShadowColor(Color::black().withAlpha(0.8));
  b->titleLabel()->setShadowOffset({1, 1});
  // An empty name means a button with a title only, as End and Accept use.
  if (!image.empty()) b->setImage(callpage::image(image));
  b->addTarget(
      ControlEvent::TouchUpInside, [owner](Control& sender) { owner->onButtonClick(sender); }, owner);
  return b;
}

}  // namespace

void VideoCallViewController::registerInterface() {
  auto& registry = InterfaceRegistry::shared();
  // The registry is shared, so a second call finds the name and leaves the first builder in place.
  if (registry.contains(kVideoCallInterfaceName)) return;
  registry.add(kVideoCallInterfaceName, [](platform::Object* object) -> std::vector<ViewPtr> {
    const double W = 768, H = 1024;
    auto root = make<View>(Rect(0, 0, W, H));
    root->setBackgroundColor(Color::black());
    // An object of another class gets just the black root: there are no outlets to fill, and
    // setView is not called on it.
    auto* owner = dynamic_cast<VideoCallViewController*>(object);
    if (!owner) return {root};

    owner->scroll = make<ImageScrollView>(Rect(0, 0, W, H));
    owner->scroll->setBackgroundColor(Color::black());
    owner->imageViewRemoteVideo = make<ImageView>(Rect(0, 0, W, H));
    owner->imageViewRemoteVideo->setBackgroundColor(Color::black());
    owner->imageViewRemoteVideo->setContentMode(ContentMode::ScaleAspectFit);
    // The picture lies inside the scroll view so that zooming moves it alone; the preview, bands
    // and buttons are siblings on the root and keep their size.
    owner->scroll->addSubview(owner->imageViewRemoteVideo);
    root->addSubview(owner->scroll);

    // Starts at x 598 and is 160 wide, so it ends at 758, 10 points from the right edge.
    owner->viewLocalVideo = make<View>(Rect(W - 170, 20, 160, 120));
    owner->viewLocalVideo->setBackgroundColor(Color::white(0.1));
    root->addSubview(owner->viewLocalVideo);

    owner->viewTop = make<View>(Rect(0, 20, W, 150));
    owner->ImAvatar = make<ImageView>(Rect(30, 15, 120, 120));
    owner->ImAvatar->setContentMode(ContentMode::ScaleAspectFill);
    owner->labelRemoteParty = videoLabel(Rect(170, 25, 560, 44), 32, true, Color::whiteColor());
    owner->labelStatus = videoLabel(Rect(170, 78, 560, 30), 20, false, Color::lightGray());
    callpage::fitToTopBand(*owner->labelRemoteParty, *owner->labelStatus);
    owner->labelParticipants = videoLabel(Rect(170, 112, 560, 24), 16, false, Color::lightGray());
    owner->labelParticipants->setAutoresizingMask(autoresizing::FlexibleWidth);
    owner->labelParticipants->setHidden(true);
    for (ViewPtr v : std::vector<ViewPtr>{owner->ImAvatar, owner->labelRemoteParty, owner->labelStatus,
                                          owner->labelParticipants})
      owner->viewTop->addSubview(v);
    root->addSubview(owner->viewTop);

    // Snapshot, diagnostics, whiteboard and documents in a column at the
    // left, below the top band.
    owner->buttonToolBarRecord = button(Rect(10, 190, 70, 44), localized("Snap"), "videorecord_off.png", 15, owner);
    owner->buttonToolBarInfo = button(Rect(10, 244, 70, 44), localized("Info"), "info.png", 15, owner);
    owner->buttonToolBarWhiteBoard = button(Rect(10, 298, 70, 44), localized("Board"), "wb_vc.png", 15, owner);
    owner->buttonDocumentEditor = button(Rect(10, 352, 70, 44), localized("Docs"), "doc_vc.png", 15, owner);
    for (auto b : {owner->buttonToolBarRecord, owner->buttonToolBarInfo, owner->buttonToolBarWhiteBoard,
                   owner->buttonDocumentEditor})
      root->addSubview(b);

    // Volume, shown and hidden with the toolbar.
    owner->volumeBtn = button(Rect(20, H - 110, 44, 44), localized("Vol"), "volume_n.png", 15, owner);
    // A flexible top margin keeps the distance to the bottom edge when the root changes height.
    // The slider below does the same, so the pair stays together.
    owner->volumeBtn->setAutoresizingMask(autoresizing::FlexibleTopMargin);
    // Button and slider share a centre line: 914 plus half of 44 and 921 plus half of 30 both give
    // 936.
    owner->sliderVolume = make<Slider>(Rect(70, H - 103, 200, 30));
    owner->sliderVolume->setValue(0.8);
    owner->sliderVolume->setAutoresizingMask(autoresizing::FlexibleTopMargin);
    owner->sliderVolume->addTarget(
        ControlEvent::ValueChanged, [owner](Control&) { owner->setVolumeImage(); }, owner);
    // Hidden until the toolbar shows.
    owner->volumeBtn->setHidden(true);
    owner->sliderVolume->setHidden(true);
    root->addSubview(owner->volumeBtn);
    root->addSubview(owner->sliderVolume);

    owner->viewPickHangUp = make<View>(Rect(0, H - 120, W, 120));
    // Both buttons start in the same place at x 0. drawState gives the hang-up button its x, width
    // and title for each ringing state, and Accept stays hidden until a call comes in.
    owner->buttonHangUp = button(Rect(0, 20, 300, 80), localized("End"), {}, 28, owner);
    owner->buttonHangUp->setBackgroundColor(Color::rgb(0.8, 0.12, 0.12));
    owner->buttonHangUp->layer().cornerRadius = 10;
    owner->buttonPick = button(Rect(0, 20, 300, 80), localized("Accept"), {}, 28, owner);
    owner->buttonPick->setBackgroundColor(Color::rgb(0.1, 0.65, 0.2));
    owner->buttonPick->layer().cornerRadius = 10;
    owner->buttonPick->setHidden(true);
    owner->viewPickHangUp->addSubview(owner->buttonHangUp);
    owner->viewPickHangUp->addSubview(owner->buttonPick);
    // The band spans y 904 to 1024, across the volume controls at 914 and 921. Added after them it
    // lies on top, so they can be reached only once the band is out of the way.
    root->addSubview(owner->viewPickHangUp);

    // Handed over last, when the outlets are filled, so the page never holds a half-built root.
    owner->setView(root);
    return {root};
  });
}

std::shared_ptr<Button> VideoCallViewController::toolbarButton(double x, const std::string& image,
                                                               const std::string& pressed, const std::string& title) {
  // Needs viewToolbar to exist already, because the new button is added to it. An empty pressed
  // name leaves the highlighted state without an image of its own.
  auto b = button(Rect(x, 0, videocall::kToolbarButtonWidth, videocall::kToolbarHeight), title, image, 13, this);
  if (!pressed.empty()) b->setImage(callpage::image(pressed), ControlState::Highlighted);
  viewToolbar->addSubview(b);
  return b;
}

void VideoCallViewController::loadToolBarView() {
  View* root = view();
  // From iOS 7 on a page's content runs under the status bar, so the plate starts 20 points lower
  // there.
  double topY = Application::shared().systemVersionNumber() >= 7.0 ? 20 : 0;
  viewTopbar = make<View>(Rect(0, topY, 84, 44));
  // A light plate under the blue transport title: readable over any picture.
  viewTopbar->setBackgroundColor(Color::white(0.97, 0.85));
  viewTopbar->layer().cornerRadius = 8;
  // Made without the shared helper, so it has no image and no white title; drawState gives it its
  // colours once in call. It needs its own target to reach onButtonClick.
  buttonToolBarUDP = make<Button>(Rect(0, 0, 84, 44));
  buttonToolBarUDP->titleLabel()->setFont(Font::boldSystem(18));
  buttonToolBarUDP->addTarget(
      ControlEvent::TouchUpInside, [this](Control& sender) { onButtonClick(sender); }, this);
  viewTopbar->addSubview(buttonToolBarUDP);
  // No plate until the call's transport gives it a title.
  viewTopbar->setHidden(true);
  root->addSubview(viewTopbar);

  viewToolbar = make<View>();
  viewToolbar->layer().borderColor = Color::red().withAlpha(0.5);
  viewToolbar->layer().borderWidth = 2;
  viewToolbar->setBackgroundColor(Color::black().withAlpha(0.5));
  // The call's controls show once it is in call (or on a tap then).
  viewToolbar->setHidden(true);
  // Index 1 is directly above the scroll view, the root's first subview, so the toolbar covers the
  // video but stays under the preview, bands and buttons.
  root->insertSubview(viewToolbar, 1);
  double w = videocall::kToolbarButtonWidth;
  // Each button sits at its index times the button width, so the multipliers must run on without
  // gaps when one is added or removed.
  buttonToolBarMute = toolbarButton(0, "mic_n.png", {}, localized("Mute"));
  buttonToolBarEnd = toolbarButton(w, "hangup_n.png", "hangup_p.png", localized("End"));
  buttonToolBarToggle = toolbarButton(2 * w, "camT_n.png", {}, localized("Camera"));
  buttonToolBarVideo = toolbarButton(3 * w, "CamSend_n.png", {}, localized("Video"));
  buttonToolBarChat = toolbarButton(4 * w, "sms_vc.png", "sms_vc_p.png", localized("Chat"));
  buttonToolBarInvite = toolbarButton(5 * w, "InviteBuddy.png", "InviteBuddy_p.png", localized("Invite"));
  // Has to match the number of toolbarButton calls above.
  m_nToolbarButtonCount = 6;
  m_bShowInvite = true;
  Size b = root->bounds().size;
  // Centred, and 10 points above the bottom edge: on a 768 by 1024 root x is 204 and y is 962, and
  // the height of 52 ends at 1014.
  viewToolbar->setFrame(Rect((b.width - 360) / 2, b.height - 62, 360, 52));
}
