// Internal to the binding layer: the state of one call's INVITE dialog,
// touched on the signalling thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "stack/binding/CallMedia.h"
#include "stack/binding/StackCore.h"

namespace binding {

struct InviteData {
  int mediaType = 1;
  std::unique_ptr<CallMedia> media;
  // Media of earlier calls made on the same session: kept (stopped) while
  // the session lives, because getMediaMgr handed out their managers.
  std::vector<std::unique_ptr<CallMedia>> retired;
  bool mediaStarted = false;
  bool localHold = false;
  bool remoteHold = false;

  // Our INVITE before its final answer: what a CANCEL needs.
  std::string requestUri;
  std::string fromHeader, toHeader;
  std::string topVia;       // of the last provisional answer ("" none yet)
  std::string cseqNumber;   // of the INVITE as sent (after authentication)
  stack::Endpoint dest;
  bool cancelWanted = false;  // hang-up before any provisional answer
  bool cancelSent = false;
  bool byeAfterAnswer = false;

  // The 2xx we retransmit until its ACK arrives.
  std::unique_ptr<stack::SipMessage> ok;
  stack::Source okTo;
  stack::EventLoop::TimerId okTimer = 0;
  int okIntervalMs = 500;
  int okElapsedMs = 0;
  bool offerInOk = false;  // the INVITE had no offer; the ACK brings the answer

  // The last ACK we sent, resent for a retransmitted 2xx.
  std::unique_ptr<stack::SipMessage> ack;
  stack::Endpoint ackDest;

  // The Reason of our hang-up, the call's last error.
  std::string lastErrorPhrase;
  short lastErrorCode = 0;

  unsigned sessionExpires = 0;
  std::string refresher;
  stack::EventLoop::TimerId refreshTimer = 0;
};

}  // namespace binding
