// Parse plus serialise of typical messages through stack::Message, side by side
// with bare libosip2 doing the same on the same bytes. Our side includes the
// program's header types (X-Web).
#include <benchmark/benchmark.h>

#include <cstring>

#include <osipparser2/osip_parser.h>

#include "stack-extensions/Extensions.h"
#include "stack/sip/Message.h"

namespace {

// The benchmark argument is an index into this array, so the order decides which message a result
// line stands for. A Content-Length must follow its body when that is edited: the SDP here is 206
// bytes, and a larger number than the bytes present would make Message::parse() refuse the
// message.
const char* kMessages[] = {
    "REGISTER sip:example.com SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 10.0.0.2:5060;branch=z9hG4bK776asdhds;rport\r\n"
    "Max-Forwards: 70\r\n"
    "From: <sip:0123@example.com>;tag=1928301774\r\n"
    "To: <sip:0123@example.com>\r\n"
    "Call-ID: a84b4c76e66710@10.0.0.2\r\n"
    "CSeq: 2 REGISTER\r\n"
    "Contact: <sip:0123@10.0.0.2:5060>;expires=600\r\n"
    "Authorization: Digest username=\"0123\",realm=\"example.com\",nonce=\"abc\",uri=\"sip:example.com\","
    "response=\"0123456789abcdef0123456789abcdef\",algorithm=MD5,cnonce=\"c\",qop=auth,nc=00000001\r\n"
    "User-Agent: itulvex/1.0.0 ipad ios\r\n"
    "Allow: INVITE,ACK,CANCEL,BYE,MESSAGE,OPTIONS,NOTIFY,PRACK,UPDATE,REFER,INFO,SUBSCRIBE\r\n"
    "Content-Length: 0\r\n\r\n",

    "INVITE sip:0456@example.com SIP/2.0\r\n"
    "Via: SIP/2.0/TCP 10.0.0.2:5088;branch=z9hG4bKnashds8;rport\r\n"
    "Max-Forwards: 70\r\n"
    "From: \"Alice\" <sip:0123@example.com>;tag=1928301774\r\n"
    "To: <sip:0456@example.com>\r\n"
    "Call-ID: a84b4c76e66710@10.0.0.2\r\n"
    "CSeq: 1 INVITE\r\n"
    "Contact: <sip:0123@10.0.0.2:5088;transport=tcp>\r\n"
    "Content-Type: application/sdp\r\n"
    "Content-Length: 206\r\n\r\n"
    "v=0\r\no=- 2890844526 2890844526 IN IP4 10.0.0.2\r\ns=-\r\nc=IN IP4 10.0.0.2\r\nt=0 0\r\n"
    "m=audio 49170 RTP/AVP 0 8 101\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\n"
    "m=video 51372 RTP/AVP 104\r\na=rtpmap:104 H264/90000\r\n",

    "SIP/2.0 200 OK\r\n"
    "Via: SIP/2.0/UDP 10.0.0.2:5060;branch=z9hG4bK776asdhds;rport=5060;received=192.0.2.4\r\n"
    "From: <sip:0123@example.com>;tag=1928301774\r\n"
    "To: <sip:0123@example.com>;tag=37GkEhwl6\r\n"
    "Call-ID: a84b4c76e66710@10.0.0.2\r\n"
    "CSeq: 2 REGISTER\r\n"
    "Contact: <sip:0123@10.0.0.2:5060>;expires=600\r\n"
    "X-Web: http://web.example.com/service/\r\n"
    "X-ID: 0123\r\n"
    "Content-Length: 0\r\n\r\n",

    "MESSAGE sip:0456@example.com SIP/2.0\r\n"
    "Via: SIP/2.0/TCP 10.0.0.2:5088;branch=z9hG4bK1234;rport\r\n"
    "Max-Forwards: 70\r\n"
    "From: <sip:0123@example.com>;tag=49583\r\n"
    "To: <sip:0456@example.com>\r\n"
    "Call-ID: asd88asd77a@10.0.0.2\r\n"
    "CSeq: 1 MESSAGE\r\n"
    "Content-Type: text/plain\r\n"
    "Content-Length: 18\r\n\r\n"
    "Watson, come here.",
};

// Takes the same steps in the same order as BM_BareOsipParseAndSerialise: parse, read the Call-ID,
// force a fresh serialisation, write the text. A step added to one belongs in the other, or the
// two times no longer compare.
void BM_OurParseAndSerialise(benchmark::State& state) {
  tsip_extensions_install();  // X-Web goes through its own parser, as in the program
  const char* text = kMessages[state.range(0)];
  size_t size = std::strlen(text);
  // Lives outside the loop, so storage it has gained in one pass is there for the next.
  std::string out;
  for (auto _ : state) {
    auto message = stack::Message::parse(text, size);
    if (!message) {
      // SkipWithError() does not leave the loop by itself, hence the break.
      state.SkipWithError("message does not parse");
      break;
    }
    benchmark::DoNotOptimize(message->headerValue("Call-ID"));
    message->touched();
    message->toString(out);
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_BareOsipParseAndSerialise(benchmark::State& state) {
  // libosip2's parser tables must be set up before the first parse; doing it ahead of the loop
  // keeps it out of the measured time.
  parser_init();
  const char* text = kMessages[state.range(0)];
  size_t size = std::strlen(text);
  for (auto _ : state) {
    osip_message_t* message = nullptr;
    osip_message_init(&message);
    if (osip_message_parse(message, text, size) != 0) {
      state.SkipWithError("message does not parse");
      // The break skips the free at the end of the loop body, so this path releases the message
      // itself.
      osip_message_free(message);
      break;
    }
    benchmark::DoNotOptimize(message->call_id);
    // Without this libosip2 may hand back text it has kept for an unchanged message, and
    // serialising would not be measured.
    osip_message_force_update(message);
    char* out = nullptr;
    size_t length = 0;
    osip_message_to_str(message, &out, &length);
    benchmark::DoNotOptimize(out);
    // The text is allocated by osip_message_to_str() and belongs to the caller, so it is released
    // in each pass, apart from the message.
    osip_free(out);
    osip_message_free(message);
  }
}

// DenseRange(0, 3) runs the arguments 0, 1, 2 and 3, both ends included, one for each entry of
// kMessages. A fifth message needs 4 as the upper end in both registrations.
BENCHMARK(BM_OurParseAndSerialise)->DenseRange(0, 3);
BENCHMARK(BM_BareOsipParseAndSerialise)->DenseRange(0, 3);

}  // namespace
