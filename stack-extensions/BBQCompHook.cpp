/*
 * Sits between the SIP stack and its transports, marking and compressing outgoing UDP messages and
 * unpacking incoming ones. prepareRequest edits the parsed request, while beforeSend works on its
 * serialised text and may replace it with a frame. On receipt, onDatagram sorts datagrams by their
 * first byte into pass, decode or drop.
 */
#include "stack-extensions/BBQCompHook.h"

#include <osipparser2/osip_parser.h>

#include "stack-extensions/BBQComp.h"
#include "stack/sip/StackLog.h"

void BBQCompHook::prepareRequest(stack::Message& request, stack::TransportKind kind) {
  if (kind != stack::TransportKind::kUdp || !tsip_bbqcomp_is_compartment(request.compartment())) return;
  osip_message_t* raw = request.raw();
  if (auto* via = static_cast<osip_via_t*>(osip_list_get(&raw->vias, 0))) {
    osip_generic_param_t* comp = nullptr;
    osip_via_param_get_byname(via, const_cast<char*>("comp"), &comp);
    // The parameter is added only when absent, so preparing a request twice does not double it.
    // The strings are duplicated because osip takes ownership of them and frees them with the
    // message.
    if (!comp) osip_generic_param_add(&via->via_params, osip_strdup("comp"), osip_strdup(kBBQCompCompartment));
  }
  auto* contact = static_cast<osip_contact_t*>(osip_list_get(&raw->contacts, 0));
  if (contact && contact->url) {
    osip_uri_param_t* param = nullptr;
    osip_uri_uparam_get_byname(contact->url, const_cast<char*>(kBBQCompCompartment), &param);
    if (!param) osip_uri_uparam_add(contact->url, osip_strdup(kBBQCompCompartment), nullptr);
  }
  request.touched();
}

void BBQCompHook::beforeSend(const stack::Message& message, stack::TransportKind kind, std::string& wire) {
  STACK_INFO("sip send msg(%d):\n%.*s\n", static_cast<int>(wire.size()), static_cast<int>(wire.size()), wire.data());
  const std::string& compartment = message.compartment();
  if (compartment.empty()) return;
  if (!tsip_bbqcomp_is_compartment(compartment)) {
    // exchange lets only the first such message log the warning, even if several threads get here
    // together.
    if (!warnedSigComp_.exchange(true)) {
      STACK_WARN("SigComp is not available; compartment '%s' is sent uncompressed", compartment.c_str());
    }
    return;
  }
  if (kind != stack::TransportKind::kUdp) return;
  char frame[kBBQCompMaxSize];
  int length = tsip_bbqcomp_compress(wire.data(), wire.size(), frame, sizeof frame);
  // wire is replaced only on success, so after a failure the plain text is still there to send.
  if (length > 0) wire.assign(frame, static_cast<size_t>(length));
}

stack::TransportHook::Verdict BBQCompHook::onDatagram(std::string_view wire, std::string& decoded) {
  if (wire.empty()) return Verdict::kPass;
  auto first = static_cast<uint8_t>(wire[0]);
  // Must come before the marker test: 0xFD, for example, also has all bits of 0x8D set.
  if (first >= 0xF8) {
    STACK_ERROR("SigComp message received but SigComp is not available; dropped");
    return Verdict::kDrop;
  }
  if (!tsip_bbqcomp_is_marker(first)) return Verdict::kPass;
  char message[kBBQCompMaxSize];
  int length = tsip_bbqcomp_decompress(wire.data(), wire.size(), message, sizeof message);
  // A frame that unpacks to nothing is dropped like a damaged one.
  if (length <= 0) {
    STACK_ERROR("BBQComp decompression has failed");
    return Verdict::kDrop;
  }
  decoded.assign(message, static_cast<size_t>(length));
  return Verdict::kDecoded;
}

void BBQCompHook::onDatagramMessage(std::string_view text) {
  STACK_INFO("dgram received msg(%d):\n%.*s\n", static_cast<int>(text.size()), static_cast<int>(text.size()),
             text.data());
}

void BBQCompHook::onStreamBuffer(std::string_view buffer, bool complete) {
  int length = static_cast<int>(buffer.size());
  if (complete) {
    STACK_INFO("stream received msg(%d):\n%.*s\n", length, length, buffer.data());
  } else {
    // Field width and precision are both the buffer's length: never read
    // past it.
    STACK_INFO("stream received msg(%d):\n%*.*s\n", length, length, length, buffer.data());
  }
}

void BBQCompHook::onStreamError(const stack::Source& source) {
  if (reporter_) reporter_(source);
}
