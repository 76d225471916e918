// Kind bits of a chat message body. A parsed body may carry several bits; a
// body built by one of the NgnSMS builders carries one. 0 is plain text.
#pragma once

#include <cstdint>

using NgnSMSKind = uint32_t;

inline constexpr NgnSMSKind NgnSMSKindText = 0;
inline constexpr NgnSMSKind NgnSMSKindLocation = 0x1;
inline constexpr NgnSMSKind NgnSMSKindImage = 0x2;
inline constexpr NgnSMSKind NgnSMSKindAudio = 0x4;
inline constexpr NgnSMSKind NgnSMSKindVideo = 0x8;
inline constexpr NgnSMSKind NgnSMSKindVCard = 0x10;
inline constexpr NgnSMSKind NgnSMSKindPresentation = 0x20;
// A generic attachment: no element sets it, but the history treats its URL as
// media like the audio, video and contact-card kinds.
inline constexpr NgnSMSKind NgnSMSKindFile = 0x40;
inline constexpr NgnSMSKind NgnSMSKindWhiteBoard = 0x80;
inline constexpr NgnSMSKind NgnSMSKindWhiteBoardOpen = 0x100;
inline constexpr NgnSMSKind NgnSMSKindDocumentOpen = 0x200;
inline constexpr NgnSMSKind NgnSMSKindGroupChat = 0x400;
inline constexpr NgnSMSKind NgnSMSKindPTT = 0x800;
inline constexpr NgnSMSKind NgnSMSKindCommand = 0x1000;
