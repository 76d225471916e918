// The RTP manager's TCP road, in the stack's call style: the session layer
// calls these instead of prepare and start when a media session runs over
// TCP to a media proxy. The work is done by RtpManager::prepareTcp and
// RtpManager::startTcp (RtpTcp.cpp).
//
// Calling order: create the manager, set the port range and the RTP
// handler, trtp_manager_prepare_2, set the remote address (the proxy) from
// the remote SDP, trtp_manager_start_2; then sendRtp for every packet while
// received packets reach the RTP handler; finally stop.
//
// Threads: the signalling thread, like prepare and start.
#pragma once

#include "stack/media/RtpManager.h"

namespace media {

// 0; -1 null manager ("Invalid parameter"); -2 already prepared; -3 the
// TCP socket cannot be bound ("Failed to create RTP/RTCP Transport").
int trtp_manager_prepare_2(RtpManager* self);

// 0 or the positive number of setup bytes written: started. -1 null
// manager, or a setup message that cannot be built or sent; -2 not prepared
// over TCP; -3 the media proxy cannot be connected; -4 no remote address.
// Null texts count as missing values.
int trtp_manager_start_2(RtpManager* self, const char* callId, const char* from, const char* to, bool audio);

}  // namespace media
