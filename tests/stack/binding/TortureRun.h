// Sends one of RFC 4475's torture messages to a running client as a peer
// would, over UDP or a new TCP connection, then a plain OPTIONS (on the same
// connection while its framing holds, else on a new one), and gathers what
// the client answered to each.
//
// Threads: one test thread; `pump` (when given) runs the caller's main loop
// between reads.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/stack/binding/SipSocketPeer.h"
#include "tests/stack/support/TortureMessages.h"

namespace stacktest {

inline int answerStatus(const std::string& statusLine) {
  return statusLine.size() >= 11 && statusLine.rfind("SIP/2.0 ", 0) == 0 ? std::atoi(statusLine.c_str() + 8) : 0;
}

struct TortureOutcome {
  std::vector<SocketAnswer> finals;       // to the message, a retransmission counted once
  std::vector<SocketAnswer> provisional;  // to the message
  std::vector<std::string> strays;        // what came and was no answer
  bool connectionKept = true;             // over a stream: the client kept it open
  bool probeAnswered = false;             // the OPTIONS after it got 200
};

// The final statuses the message is to get: its own, and over a stream the
// second message's when it carries one.
inline std::vector<int> expectedFinals(const TortureMessage& m, bool stream) {
  std::vector<int> out;
  if (m.status != 0) out.push_back(m.status);
  if (stream && m.secondStatus != 0) out.push_back(m.secondStatus);
  std::sort(out.begin(), out.end());
  return out;
}

inline std::vector<int> statuses(const std::vector<SocketAnswer>& answers) {
  std::vector<int> out;
  for (const SocketAnswer& a : answers) out.push_back(answerStatus(a.statusLine));
  std::sort(out.begin(), out.end());
  return out;
}

// Over a stream, a message nobody can answer (a response refused) or whose
// framing is lost ends the connection: nothing after it can be trusted.
inline bool connectionStays(const TortureMessage& m, bool stream) {
  return !stream || (m.stream == TortureStream::kOpen && (m.valid || m.status != 0));
}

// `probeStatus`: what the stack answers the test's OPTIONS (200; 403 for a
// stack that takes requests outside its dialogs only from its proxy).
inline TortureOutcome sendTortureMessage(const TortureMessage& m, bool stream, uint16_t port,
                                         const std::string& probeId, const std::function<void()>& pump = {},
                                         int probeStatus = 200) {
  TortureOutcome outcome;
  auto probe = [&](const SipSocketPeer& peer) {
    const std::string via = std::string(stream ? "TCP" : "UDP") + " 127.0.0.1:" + std::to_string(peer.port());
    return "OPTIONS sip:alice@127.0.0.1:" + std::to_string(port) + " SIP/2.0\r\nVia: SIP/2.0/" + via +
           ";branch=z9hG4bK" + probeId + "\r\nFrom: <sip:bob@127.0.0.1>;tag=b1\r\nTo: <sip:alice@127.0.0.1>\r\n" +
           "Call-ID: " + probeId + "\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
  };
  // Reads for up to ten seconds until the probe is answered or the
  // connection closes, in short reads when the caller's loop must run. An
  // answer the caller's loop gives (a MESSAGE taken once stored) may come
  // after the probe's: with a loop, it runs once more after the probe's
  // answer, and what that sent is read too.
  auto read = [&](SipSocketPeer& peer, bool gather) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool closed = false, late = false;
    while (!closed && std::chrono::steady_clock::now() < end) {
      if (outcome.probeAnswered) {
        if (!pump || late) break;
        late = true;
      }
      if (pump) pump();
      SocketAnswer answer;
      if (!peer.receive(&answer, &closed, std::chrono::milliseconds(pump ? 20 : 10000))) {
        if (late) break;
        continue;
      }
      if (late) late = false;  // more may follow
      const int status = answerStatus(answer.statusLine);
      if (answer.callId == probeId) {
        outcome.probeAnswered = status == probeStatus;
      } else if (!gather || status < 100) {
        outcome.strays.push_back(answer.statusLine);
      } else if (status < 200) {
        outcome.provisional.push_back(answer);
      } else if (std::none_of(outcome.finals.begin(), outcome.finals.end(), [&](const SocketAnswer& seen) {
                   return seen.callId == answer.callId && seen.statusLine == answer.statusLine;
                 })) {
        outcome.finals.push_back(answer);
      }
    }
    return closed;
  };
  auto peer = std::make_unique<SipSocketPeer>(stream, port);
  std::string text = m.text;
  torture::replaceAll(text, "$SENTBY", "127.0.0.1:" + std::to_string(peer->port()));
  if (!peer->ok() || !peer->send(text)) return outcome;
  if (connectionStays(m, stream)) {
    peer->send(probe(*peer));
    outcome.connectionKept = !read(*peer, true);
    return outcome;
  }
  // Nothing is sent after it: what comes is the answer, then the close.
  outcome.connectionKept = !read(*peer, true);
  peer = std::make_unique<SipSocketPeer>(stream, port);
  if (peer->ok() && peer->send(probe(*peer))) read(*peer, false);
  return outcome;
}

}  // namespace stacktest
