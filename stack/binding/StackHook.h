// The transport hook a binding stack installs on its agent: the program's
// own hook (StackExtensions::makeTransportHook), when there is one, and the
// stack's report of a failed stream connection (its dialog event 702
// "Transport error." on the first REGISTER dialog).
//
// Threads: called by the transports on the signalling thread. Ownership:
// one per StackCore, living as long as it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "stack/sip/Transport.h"

namespace binding {

class StackHook : public stack::TransportHook {
 public:
  using StreamErrorReporter = std::function<void(const stack::Source& source)>;

  void setInner(std::unique_ptr<stack::TransportHook> inner) { inner_ = std::move(inner); }
  void setStreamErrorReporter(StreamErrorReporter reporter) { reporter_ = std::move(reporter); }

  void prepareRequest(stack::Message& request, stack::TransportKind kind) override {
    if (inner_) inner_->prepareRequest(request, kind);
  }
  void beforeSend(const stack::Message& message, stack::TransportKind kind, std::string& wire) override {
    if (inner_) inner_->beforeSend(message, kind, wire);
  }
  Verdict onDatagram(std::string_view wire, std::string& decoded) override {
    return inner_ ? inner_->onDatagram(wire, decoded) : Verdict::kPass;
  }
  void onDatagramMessage(std::string_view text) override {
    if (inner_) inner_->onDatagramMessage(text);
  }
  void onStreamBuffer(std::string_view buffer, bool complete) override {
    if (inner_) inner_->onStreamBuffer(buffer, complete);
  }
  void onStreamError(const stack::Source& source) override {
    if (inner_) inner_->onStreamError(source);
    if (reporter_) reporter_(source);
  }

 private:
  std::unique_ptr<stack::TransportHook> inner_;
  StreamErrorReporter reporter_;
};

}  // namespace binding
