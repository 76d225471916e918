/*
 * Reads an "X-Web" header line into a header object and writes its value back out. Parsing is a
 * state machine that passes over the bytes once and records only where the value begins and ends;
 * the text is copied after the line has proved complete. Writing appends to the caller's string,
 * so text already there stays.
 */
#include "stack-extensions/XWebHeader.h"

#include "stack/sip/StackLog.h"

tsip_header_X_Web::tsip_header_X_Web(const char* text) {
  if (text) value = std::string(text);
}

int tsip_header_X_Web::serializeValue(std::string& out) const { return tsip_header_X_Web_tostring(this, out); }

int tsip_header_X_Web_tostring(const tsip_header_X_Web* header, std::string& out) {
  if (!header) return -1;
  if (header->value) out += *header->value;
  return 0;
}

std::unique_ptr<tsip_header_X_Web> tsip_header_X_Web_parse(const char* data, size_t size) {
  // Each state names what is expected next. Only kDone is accepted at the end, so a line cut off
  // before its LF fails like one with a wrong byte.
  enum class State { kName, kBeforeColon, kBeforeValue, kValue, kLf, kDone };
  static const char kName[] = "x-web";
  constexpr size_t kNameLength = sizeof kName - 1;

  State state = State::kName;
  size_t matched = 0;
  size_t valueStart = 0;
  size_t valueEnd = 0;
  bool failed = data == nullptr;
  for (size_t i = 0; !failed && i < size; ++i) {
    unsigned char c = static_cast<unsigned char>(data[i]);
    switch (state) {
      case State::kName: {
        unsigned char lower = (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
        if (lower != static_cast<unsigned char>(kName[matched])) {
          failed = true;
        } else if (++matched == kNameLength) {
          state = State::kBeforeColon;
        }
        break;
      }
      case State::kBeforeColon:
        if (c == ':')
          state = State::kBeforeValue;
        else if (c != ' ' && c != '\t')
          failed = true;
        break;
      case State::kBeforeValue:
        if (c == ' ' || c == '\t') break;
        valueStart = i;
        state = State::kValue;
        // The first non-blank byte may already be the CR of an empty value, so it must go through
        // kValue too: in "X-Web: \r\n" both offsets become 7, which means no value.
        [[fallthrough]];
      case State::kValue:
        if (c == '\r') {
          valueEnd = i;
          state = State::kLf;
        }
        break;
      case State::kLf:
        if (c == '\n')
          state = State::kDone;
        else
          failed = true;
        break;
      case State::kDone:
        failed = true;  // bytes after the line
        break;
    }
  }
  if (failed || state != State::kDone) {
    STACK_ERROR("Failed to parse 'X-Web' header.");
    return nullptr;
  }
  if (valueEnd == valueStart) return std::make_unique<tsip_header_X_Web>(nullptr);
  auto header = std::make_unique<tsip_header_X_Web>(nullptr);
  header->value = std::string(data + valueStart, valueEnd - valueStart);
  return header;
}
