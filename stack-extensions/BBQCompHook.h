// The transport hook of the program's extensions: BBQComp for messages of
// the "SIGBBQ" compartment over UDP, the logs of every message sent and
// received, and the report of a failed stream connection.
//
// Sending: a request of compartment "SIGBBQ" over UDP gets "comp=SIGBBQ" in
// its top Via and the URI parameter "SIGBBQ" in its Contact; every message
// is logged as "sip send msg(<n>):" before compression; a frame that does
// not fit in 10000 bytes leaves the message uncompressed.
// Receiving: a datagram whose first byte is a BBQComp marker is inflated
// (at most 10000 bytes) or dropped with "BBQComp decompression has failed";
// one from 0xF8 up is SigComp, which this build cannot read: dropped.
//
// Thread safety: called by the transports on the signalling thread; the
// stream-error reporter is set before the stack starts.
// Ownership: made by the installer's transport-hook maker for each stack the
// engine creates, and owned (unique_ptr) by that stack's transport hook until
// the stack ends.
#pragma once

#include <atomic>
#include <functional>

#include "stack/sip/Transport.h"

class BBQCompHook : public stack::TransportHook {
 public:
  // Called when a stream connection fails; the binding layer raises its
  // dialog event 702 "Transport error." on the first REGISTER dialog.
  using StreamErrorReporter = std::function<void(const stack::Source& source)>;

  void setStreamErrorReporter(StreamErrorReporter reporter) { reporter_ = std::move(reporter); }

  void prepareRequest(stack::Message& request, stack::TransportKind kind) override;
  void beforeSend(const stack::Message& message, stack::TransportKind kind, std::string& wire) override;
  Verdict onDatagram(std::string_view wire, std::string& decoded) override;
  void onDatagramMessage(std::string_view text) override;
  void onStreamBuffer(std::string_view buffer, bool complete) override;
  void onStreamError(const stack::Source& source) override;

 private:
  StreamErrorReporter reporter_;
  std::atomic<bool> warnedSigComp_{false};
};
