// One SIP request or response. The bytes are parsed and serialised by
// libosip2; this class adds what the binding layer reads: header values by
// name (any letter case, compact forms included), the body, the status, the
// presence of SDP, and the compartment id the message is sent with.
//
// A message belongs to one thread at a time; it has no internal locking.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <osipparser2/osip_message.h>

namespace stack {

// Why received bytes are not a message we accept: the status a request gets
// for them (400; 505 for another SIP version; 513 when too large) and a
// reason phrase that says what is wrong.
struct ParseError {
  int status = 400;
  std::string reason;
};

class Message {
 public:
  // Largest message the stack accepts from the network, in bytes.
  static constexpr size_t kMaxMessageSize = 65535;

  // Parses `size` bytes holding one complete message. Returns null when the
  // bytes are not a SIP message or break a rule of its grammar (see
  // SipMessageRules.h); `error` then says why. Headers of types in the
  // HeaderRegistry go through their own parsers.
  static std::unique_ptr<Message> parse(const char* data, size_t size, ParseError* error);
  static std::unique_ptr<Message> parse(const char* data, size_t size, std::string* error = nullptr);
  // A request "METHOD uri SIP/2.0" with no headers yet; null on a bad URI.
  static std::unique_ptr<Message> newRequest(const std::string& method, const std::string& requestUri);
  // A response to `request` with its Via, From, To, Call-ID and CSeq copied.
  static std::unique_ptr<Message> newResponse(const Message& request, int status, const std::string& phrase);
  // Takes ownership of a libosip2 message.
  static std::unique_ptr<Message> adopt(osip_message_t* message);
  // Wraps a message owned elsewhere (a transaction's); the wrapper must not
  // outlive it.
  static Message borrow(osip_message_t* message);

  Message(Message&& other) noexcept;
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;
  ~Message();

  std::unique_ptr<Message> clone() const;

  // Straight from malloc: a message is made for every one received.
  static void* operator new(size_t size);
  static void operator delete(void* p) noexcept;

  bool isRequest() const;
  bool isResponse() const { return !isRequest(); }
  std::string method() const;      // requests; for responses the CSeq method
  int status() const;              // responses; 0 for requests
  std::string phrase() const;      // reason phrase of a response
  std::string requestUri() const;  // requests only

  // Value of the `index`th header called `name`. Names ignore case and
  // compact forms ("v", "m", "i", ...) match their full names.
  std::optional<std::string> headerValue(std::string_view name, size_t index = 0) const;
  std::vector<std::string> headerValues(std::string_view name) const;
  // Value of parameter `param` of the first header `name` (";param=value").
  std::optional<std::string> headerParamValue(std::string_view name, std::string_view param) const;

  // Appends a header line; known headers become structured ones. Returns
  // false when libosip2 refuses the value.
  bool addHeader(const std::string& name, const std::string& value);
  void removeHeaders(std::string_view name);

  std::string body() const;
  bool hasBody() const;
  std::string contentType() const;  // "type/subtype", empty when absent
  bool hasSdp() const;
  void setBody(const std::string& bytes, const std::string& contentType);

  // The compartment id of the session this message belongs to ("" none).
  const std::string& compartment() const { return compartment_; }
  void setCompartment(std::string id) { compartment_ = std::move(id); }

  // Serialises the message into `out`; false when libosip2 cannot (a
  // message missing a mandatory part).
  bool toString(std::string& out) const;
  std::string toString() const;

  osip_message_t* raw() const { return msg_; }
  // Hands the libosip2 message to the caller (for a transaction).
  osip_message_t* release();
  // Marks the structure as changed so serialisation rebuilds the text.
  void touched();

 private:
  Message(osip_message_t* message, bool owned) : msg_(message), owned_(owned) {}
  bool applyExtensionHeaders(const char* data, size_t size);
  // msg_ dropped for a fresh one that libosip2 parses `data` into; false
  // when it refuses the text.
  bool parseAfresh(const char* data, size_t size);

  osip_message_t* msg_;
  bool owned_;
  std::string compartment_;
};

// Lower-case full name of a header name (compact forms expanded).
std::string canonicalHeaderName(std::string_view name);

}  // namespace stack
