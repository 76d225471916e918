// The NAT-traversal and codec controls shared by the call-settings pages
// and the main settings screen: one operation per control, each writing
// its key to the settings store, which pushes codecs and NAT settings on
// to the stack when a value changes. The screens create and place the
// controls; this class only reads them and writes keys.
//
// Threads: main thread only (the operations are control actions).
// Ownership: a base of the screen that shows the controls; the controls
// live as long as the screen.
#pragma once

#include <memory>

#include "platform/ui/Controls.h"
#include "platform/ui/TextInput.h"

class NgnConfigurationService;

class MediaSwitches {
 public:
  virtual ~MediaSwitches() = default;

  // NAT traversal. "Enable STUN/TURN" turns ICE with it.
  void actionswitch_USE_STUN(platform::ui::Control& sender);
  void actionswitch_USE_ICE(platform::ui::Control& sender);
  void actionswitch_STUN_DISCO(platform::ui::Control& sender);
  void Textchange_STUN_SERVER(platform::ui::Control& sender);
  void Textchange_STUN_PORT(platform::ui::Control& sender);
  // Audio codecs. Opus is shown by the call-settings pages only.
  void actionswitchOPUS(platform::ui::Control& sender);
  void actionswitchOPUS16k(platform::ui::Control& sender);
  void actionswitchGSM(platform::ui::Control& sender);
  void actionswitchG729(platform::ui::Control& sender);
  void actionswitchPCMU(platform::ui::Control& sender);
  void actionswitchPCMA(platform::ui::Control& sender);
  void actionswitchg722(platform::ui::Control& sender);
  void actionswitchAMR_NB_OA(platform::ui::Control& sender);
  void actionswitchAMR_NB_BE(platform::ui::Control& sender);
  void actionswitchSPEEX_NB(platform::ui::Control& sender);
  void actionswitchSPEEX_WB(platform::ui::Control& sender);
  void actionswitchSPEEX_UWB(platform::ui::Control& sender);
  // Video codecs.
  void actionswitchH264BP(platform::ui::Control& sender);
  void actionswitchH264MP(platform::ui::Control& sender);
  void actionswitchVP8(platform::ui::Control& sender);
  void actionswitchH263(platform::ui::Control& sender);
  void actionswitchH263P(platform::ui::Control& sender);
  void actionswitchTHEORA(platform::ui::Control& sender);
  void actionswitchMP4VES(platform::ui::Control& sender);

  using SwitchPtr = std::shared_ptr<platform::ui::Switch>;
  using FieldPtr = std::shared_ptr<platform::ui::TextField>;
  SwitchPtr switch_USE_STUN, switch_USE_ICE, switch_STUN_DISCO;
  FieldPtr txt_STUN_SERVER, txt_STUN_PORT;
  SwitchPtr switchOPUS, switchOPUS16k;
  SwitchPtr switchGSM, switchG729, switchPCMU, switchPCMA, switchg722, switchAMR_NB_OA, switchAMR_NB_BE,
      switchSPEEX_NB, switchSPEEX_WB, switchSPEEX_UWB;
  SwitchPtr switchH264BP, switchH264MP, switchVP8, switchH263, switchH263P, switchTHEORA, switchMP4VES;

 protected:
  // The store the operations write; set by the screen at load.
  virtual NgnConfigurationService* settingsStore() const = 0;
  // Writes the switch's state (off when there is none) to `key`.
  void writeSwitch(const SwitchPtr& s, const char* key);
};
