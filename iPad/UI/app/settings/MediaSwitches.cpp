/*
 * Copies the state of settings controls into the configuration store as the person changes them.
 * Each switch handler passes its own switch and a settings key to one shared writer, while the two
 * STUN text handlers write strings themselves. The store is fetched anew on every action, and
 * without one nothing is written. Only the port is checked before it is kept, and only its handler
 * writes back to the screen.
 */
#include "iPad/UI/app/settings/MediaSwitches.h"

#include "engine/services/impl/NgnConfigurationEntry.h"
#include "engine/services/impl/NgnConfigurationService.h"
#include "iPad/UI/app/settings/SettingNetWorkView.h"
#include "iPad/UI/app/shared/LocalizedText.h"
#include "platform/ui/Alert.h"

// A null switch counts as off: the key is still written, as false, replacing a stored true.
void MediaSwitches::writeSwitch(const SwitchPtr& s, const char* key) {
  if (auto* store = settingsStore()) store->setBoolWithKey(key, s && s->isOn());
}

// One switch sets two keys, so turning STUN on or off gives ICE the same value. The ICE handler
// below can then change ICE alone, until STUN is next switched.
void MediaSwitches::actionswitch_USE_STUN(platform::ui::Control&) {
  writeSwitch(switch_USE_STUN, NATT_USE_STUN);
  writeSwitch(switch_USE_STUN, NATT_USE_ICE);
}
void MediaSwitches::actionswitch_USE_ICE(platform::ui::Control&) { writeSwitch(switch_USE_ICE, NATT_USE_ICE); }
void MediaSwitches::actionswitch_STUN_DISCO(platform::ui::Control&) {
  writeSwitch(switch_STUN_DISCO, NATT_STUN_DISCO);
}

// The text is stored exactly as the field returns it, an empty one included.
void MediaSwitches::Textchange_STUN_SERVER(platform::ui::Control&) {
  if (auto* store = settingsStore(); store && txt_STUN_SERVER)
    store->setStringWithKey(NATT_STUN_SERVER, txt_STUN_SERVER->text());
}

void MediaSwitches::Textchange_STUN_PORT(platform::ui::Control&) {
  auto* store = settingsStore();
  // Both are needed on either path, since a refused entry reads the store to refill the field.
  if (!store || !txt_STUN_PORT) return;
  // The field's number, as the proxy port's field reads it; shown as kept.
  std::optional<int> port = SettingNetWorkView::portOfText(txt_STUN_PORT->text());
  // An empty result and 0 are both refused here; the upper limit is not tested, so it rests on
  // portOfText.
  if (port && *port >= 1) {
    // The parsed number is written, not the typed text: a result of 3478 leaves "3478" in both
    // store and field.
    store->setStringWithKey(NATT_STUN_PORT, std::to_string(*port));
    txt_STUN_PORT->setText(std::to_string(*port));
    return;
  }
  // No port has that number: the stored one stays, and shows again.
  txt_STUN_PORT->setText(store->getStringWithKey(NATT_STUN_PORT));
  auto alert = std::make_shared<platform::ui::AlertView>(
      ui_text::L("Port"), ui_text::L("The STUN port must be a number from 1 to 65535."), nullptr, ui_text::L("OK"));
  alert->show();
}

// Codec switches are independent: a handler writes one key and leaves the other codecs as they
// were.
void MediaSwitches::actionswitchOPUS(platform::ui::Control&) { writeSwitch(switchOPUS, MEDIA_CODEC_USE_OPUS); }
void MediaSwitches::actionswitchOPUS16k(platform::ui::Control&) {
  writeSwitch(switchOPUS16k, MEDIA_CODEC_USE_OPUS16K);
}
void MediaSwitches::actionswitchGSM(platform::ui::Control&) { writeSwitch(switchGSM, MEDIA_CODEC_USE_GSM); }
// The key here is the G729AB one, though the switch is named plain G729.
void MediaSwitches::actionswitchG729(platform::ui::Control&) { writeSwitch(switchG729, MEDIA_CODEC_USE_G729AB); }
void MediaSwitches::actionswitchPCMU(platform::ui::Control&) { writeSwitch(switchPCMU, MEDIA_CODEC_USE_PCMU); }
void MediaSwitches::actionswitchPCMA(platform::ui::Control&) { writeSwitch(switchPCMA, MEDIA_CODEC_USE_PCMA); }
void MediaSwitches::actionswitchg722(platform::ui::Control&) { writeSwitch(switchg722, MEDIA_CODEC_USE_G722); }
void MediaSwitches::actionswitchAMR_NB_OA(platform::ui::Control&) {
  writeSwitch(switchAMR_NB_OA, MEDIA_CODEC_USE_AMR_NB_OA);
}
void MediaSwitches::actionswitchAMR_NB_BE(platform::ui::Control&) {
  writeSwitch(switchAMR_NB_BE, MEDIA_CODEC_USE_AMR_NB_BE);
}
void MediaSwitches::actionswitchSPEEX_NB(platform::ui::Control&) {
  writeSwitch(switchSPEEX_NB, MEDIA_CODEC_USE_SPEEX_NB);
}
void MediaSwitches::actionswitchSPEEX_WB(platform::ui::Control&) {
  writeSwitch(switchSPEEX_WB, MEDIA_CODEC_USE_SPEEX_WB);
}
void MediaSwitches::actionswitchSPEEX_UWB(platform::ui::Control&) {
  writeSwitch(switchSPEEX_UWB, MEDIA_CODEC_USE_SPEEX_UWB);
}
void MediaSwitches::actionswitchH264BP(platform::ui::Control&) { writeSwitch(switchH264BP, MEDIA_CODEC_USE_H264BP); }
void MediaSwitches::actionswitchH264MP(platform::ui::Control&) { writeSwitch(switchH264MP, MEDIA_CODEC_USE_H264MP); }
void MediaSwitches::actionswitchVP8(platform::ui::Control&) { writeSwitch(switchVP8, MEDIA_CODEC_USE_VP8); }
void MediaSwitches::actionswitchH263(platform::ui::Control&) { writeSwitch(switchH263, MEDIA_CODEC_USE_H263); }
void MediaSwitches::actionswitchH263P(platform::ui::Control&) { writeSwitch(switchH263P, MEDIA_CODEC_USE_H263P); }
void MediaSwitches::actionswitchTHEORA(platform::ui::Control&) { writeSwitch(switchTHEORA, MEDIA_CODEC_USE_THEORA); }
void MediaSwitches::actionswitchMP4VES(platform::ui::Control&) { writeSwitch(switchMP4VES, MEDIA_CODEC_USE_MP4VES); }
