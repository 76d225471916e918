#include "iPad/UI/app/settings/MediaSwitches.h"

#include "engine/services/impl/NgnConfigurationEntry.h"
#include "engine/services/impl/NgnConfigurationService.h"

void MediaSwitches::writeSwitch(const SwitchPtr& s, const char* key) {
  if (auto* store = settingsStore()) store->setBoolWithKey(key, s && s->isOn());
}

void MediaSwitches::actionswitch_USE_STUN(platform::ui::Control&) {
  writeSwitch(switch_USE_STUN, NATT_USE_STUN);
  writeSwitch(switch_USE_STUN, NATT_USE_ICE);
}
void MediaSwitches::actionswitch_USE_ICE(platform::ui::Control&) { writeSwitch(switch_USE_ICE, NATT_USE_ICE); }
void MediaSwitches::actionswitch_STUN_DISCO(platform::ui::Control&) {
  writeSwitch(switch_STUN_DISCO, NATT_STUN_DISCO);
}

void MediaSwitches::Textchange_STUN_SERVER(platform::ui::Control&) {
  if (auto* store = settingsStore(); store && txt_STUN_SERVER)
    store->setStringWithKey(NATT_STUN_SERVER, txt_STUN_SERVER->text());
}

void MediaSwitches::Textchange_STUN_PORT(platform::ui::Control&) {
  // Stored as typed; the store reads it back as a number.
  if (auto* store = settingsStore(); store && txt_STUN_PORT)
    store->setStringWithKey(NATT_STUN_PORT, txt_STUN_PORT->text());
}

void MediaSwitches::actionswitchOPUS(platform::ui::Control&) { writeSwitch(switchOPUS, MEDIA_CODEC_USE_OPUS); }
void MediaSwitches::actionswitchOPUS16k(platform::ui::Control&) {
  writeSwitch(switchOPUS16k, MEDIA_CODEC_USE_OPUS16K);
}
void MediaSwitches::actionswitchGSM(platform::ui::Control&) { writeSwitch(switchGSM, MEDIA_CODEC_USE_GSM); }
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
