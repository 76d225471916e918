// Where NgnConfigurationService pushes the media, codec, security and
// NAT-traversal settings. The SIP/media stack implements it (media-session
// defaults, the stack's codec table, and the running SIP stack's STUN server);
// tests implement it to record the pushes.
//
// Threads: called on whatever thread wrote the setting that triggered the
// push (the change notification is synchronous), so calls may come from
// several threads at once and implementations must be thread-safe. The
// configuration service holds none of its locks while calling, so an
// implementation may read settings.
// Ownership: shared; given by the SIP service (or a test) to
// NgnConfigurationService, which holds it until it is replaced or the engine
// ends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The stack's codec identifiers, as bits of the "MEDIA_CODECS" mask.
namespace NgnCodec {
inline constexpr int64_t AMR_NB_OA = 0x1;
inline constexpr int64_t AMR_NB_BE = 0x2;
inline constexpr int64_t GSM = 0x10;
inline constexpr int64_t PCMA = 0x20;
inline constexpr int64_t PCMU = 0x40;
inline constexpr int64_t SPEEX_NB = 0x100;
inline constexpr int64_t SPEEX_WB = 0x200;
inline constexpr int64_t SPEEX_UWB = 0x400;
inline constexpr int64_t OPUS = 0x800;
inline constexpr int64_t OPUS16K = 0x1000;
inline constexpr int64_t G729AB = 0x4000;
inline constexpr int64_t G722 = 0x8000;
inline constexpr int64_t H263 = 0x20000;
inline constexpr int64_t H263P = 0x40000;
inline constexpr int64_t H264BP = 0x100000;
inline constexpr int64_t H264MP = 0x200000;
inline constexpr int64_t THEORA = 0x1000000;
inline constexpr int64_t MP4VES = 0x2000000;
inline constexpr int64_t VP8 = 0x4000000;
}  // namespace NgnCodec

class NgnStackSettingsSink {
 public:
  virtual ~NgnStackSettingsSink() = default;

  // Media-session defaults (process-wide; need no running stack).
  // Preferred video size code of the stack (0..11).
  virtual void defaultsSetPrefVideoSize(int code) = 0;
  virtual void defaultsSetAvpfMode(int mode) = 0;
  // 0 none, 1 optional, 2 mandatory.
  virtual void defaultsSetSRtpMode(int mode) = 0;
  virtual void defaultsSetIceEnabled(bool enabled) = 0;

  // The stack's codec table (process-wide).
  virtual void setCodecPriority(int64_t codec, int priority) = 0;
  // Enables exactly the codecs of the mask.
  virtual void setCodecs(int64_t mask) = 0;

  // True once the SIP service has created its stack; the STUN server can
  // only be given to a running stack.
  virtual bool hasSipStack() const = 0;
  // A null server (with port 0) turns STUN off.
  virtual void setSTUNServerIP(const std::optional<std::string>& server, uint16_t port) = 0;
};
