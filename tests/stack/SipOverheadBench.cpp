// Our SIP message layer's cost over bare libosip2, side by side on ordinary
// messages, with libre's decoder as a second reference (it only decodes).
// Each round runs every implementation in turn on the same bytes (in a
// rotating order), timed by the thread's CPU clock, so load on a shared
// machine hits them alike; the medians of the rounds are compared. Our side includes the program's header types
// (X-Web).
//
// Usage: bench_sip_overhead [rounds] [iterations per round]
//        bench_sip_overhead --split [rounds] [iterations per round]
//        bench_sip_overhead --only ours|osip|checks|ours+ser|osip+ser MESSAGE [iterations]
// --split times the parts of our parse apart, interleaved the same way: the
// text's checks alone, the checks then libosip2's parse (no wrapper), and
// the whole of ours, each against libosip2 alone. The last form runs one
// implementation on one message alone, for a profiler (perf, valgrind).
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <osipparser2/osip_parser.h>

#include "stack-extensions/Extensions.h"
#include "stack/sip/Message.h"
#include "stack/sip/SipMessageRules.h"
#include "tests/stack/SipOverheadLibre.h"

namespace {

struct Sample {
  const char* name;
  const char* text;
};

const Sample kMessages[] = {
    {"INVITE+SDP",
     "INVITE sip:0456@example.com SIP/2.0\r\n"
     "Via: SIP/2.0/UDP 10.0.0.2:5060;branch=z9hG4bKnashds8;rport\r\n"
     "Max-Forwards: 70\r\n"
     "From: \"Alice\" <sip:0123@example.com>;tag=1928301774\r\n"
     "To: <sip:0456@example.com>\r\n"
     "Call-ID: a84b4c76e66710@10.0.0.2\r\n"
     "CSeq: 1 INVITE\r\n"
     "Contact: <sip:0123@10.0.0.2:5060>\r\n"
     "Allow: INVITE,ACK,CANCEL,BYE,MESSAGE,OPTIONS,NOTIFY,PRACK,UPDATE,REFER,INFO,SUBSCRIBE\r\n"
     "Supported: 100rel,timer\r\n"
     "Session-Expires: 1800\r\n"
     "User-Agent: itulvex/1.0.0 ipad ios\r\n"
     "Content-Type: application/sdp\r\n"
     "Content-Length: 294\r\n\r\n"
     "v=0\r\no=- 2890844526 2890844526 IN IP4 10.0.0.2\r\ns=-\r\nc=IN IP4 10.0.0.2\r\nt=0 0\r\n"
     "m=audio 49170 RTP/AVP 0 8 101\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\n"
     "a=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-16\r\na=ptime:20\r\na=sendrecv\r\n"
     "m=video 51372 RTP/AVP 104\r\na=rtpmap:104 H264/90000\r\na=sendrecv\r\n"},
    {"200 OK+SDP",
     "SIP/2.0 200 OK\r\n"
     "Via: SIP/2.0/UDP 10.0.0.2:5060;branch=z9hG4bKnashds8;rport=5060;received=192.0.2.4\r\n"
     "From: \"Alice\" <sip:0123@example.com>;tag=1928301774\r\n"
     "To: <sip:0456@example.com>;tag=a6c85cf\r\n"
     "Call-ID: a84b4c76e66710@10.0.0.2\r\n"
     "CSeq: 1 INVITE\r\n"
     "Contact: <sip:0456@10.0.0.9:5060>\r\n"
     "Allow: INVITE,ACK,CANCEL,BYE,MESSAGE,OPTIONS,NOTIFY,PRACK,UPDATE,REFER,INFO,SUBSCRIBE\r\n"
     "Content-Type: application/sdp\r\n"
     "Content-Length: 165\r\n\r\n"
     "v=0\r\no=- 7362 7362 IN IP4 10.0.0.9\r\ns=-\r\nc=IN IP4 10.0.0.9\r\nt=0 0\r\n"
     "m=audio 30000 RTP/AVP 0 101\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:101 telephone-event/8000\r\n"
     "a=sendrecv\r\n"},
    {"REGISTER",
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
     "Content-Length: 0\r\n\r\n"},
    {"MESSAGE",
     "MESSAGE sip:0456@example.com SIP/2.0\r\n"
     "Via: SIP/2.0/UDP 10.0.0.2:5060;branch=z9hG4bK1234;rport\r\n"
     "Max-Forwards: 70\r\n"
     "From: <sip:0123@example.com>;tag=49583\r\n"
     "To: <sip:0456@example.com>\r\n"
     "Call-ID: asd88asd77a@10.0.0.2\r\n"
     "CSeq: 1 MESSAGE\r\n"
     "Content-Type: text/plain\r\n"
     "Content-Length: 18\r\n\r\n"
     "Watson, come here."},
    {"NOTIFY",
     "NOTIFY sip:0123@10.0.0.2:5060 SIP/2.0\r\n"
     "Via: SIP/2.0/UDP 10.0.0.9:5060;branch=z9hG4bK8812;rport\r\n"
     "Max-Forwards: 70\r\n"
     "From: <sip:0456@example.com>;tag=ffd2\r\n"
     "To: <sip:0123@example.com>;tag=8321234356\r\n"
     "Call-ID: 7a9f2c@10.0.0.2\r\n"
     "CSeq: 3 NOTIFY\r\n"
     "Contact: <sip:0456@10.0.0.9:5060>\r\n"
     "Event: presence\r\n"
     "Subscription-State: active;expires=599\r\n"
     "Content-Type: application/pidf+xml\r\n"
     "Content-Length: 188\r\n\r\n"
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
     "<presence xmlns=\"urn:ietf:params:xml:ns:pidf\" entity=\"sip:0456@example.com\">\n"
     "<tuple id=\"t1\"><status><basic>open</basic></status></tuple>\n</presence>\n"},
};

// ---- The implementations: each returns false when the message fails ----

// As the transport parses a received datagram: with the reason asked for.
bool ourParse(const char* text, size_t size) {
  stack::ParseError error;
  auto message = stack::Message::parse(text, size, &error);
  return message != nullptr;
}

bool ourParseAndSerialise(const char* text, size_t size, std::string& out) {
  stack::ParseError error;
  auto message = stack::Message::parse(text, size, &error);
  if (!message) return false;
  message->touched();  // serialise from the structure, as after an edit
  return message->toString(out);
}

bool osipParse(const char* text, size_t size) {
  osip_message_t* message = nullptr;
  osip_message_init(&message);
  bool ok = osip_message_parse(message, text, size) == 0;
  osip_message_free(message);
  return ok;
}

bool osipParseAndSerialise(const char* text, size_t size) {
  osip_message_t* message = nullptr;
  osip_message_init(&message);
  bool ok = osip_message_parse(message, text, size) == 0;
  if (ok) {
    osip_message_force_update(message);
    char* out = nullptr;
    size_t length = 0;
    ok = osip_message_to_str(message, &out, &length) == 0;
    osip_free(out);
  }
  osip_message_free(message);
  return ok;
}

// The text's checks alone, as our parse runs them first.
bool ourChecks(const char* text, size_t size) {
  stack::ParseError error;
  return stack::meetsMessageRules(std::string_view(text, size), &error);
}

// The checks, then libosip2's parse: our parse without its wrapper.
bool checksThenOsip(const char* text, size_t size) { return ourChecks(text, size) && osipParse(text, size); }

// CPU nanoseconds of this thread: time it spends preempted on a busy
// machine does not count against whichever implementation was running.
double threadNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

// CPU nanoseconds per call of `op`, over `iterations` calls.
double timeIt(const std::function<bool()>& op, int iterations, bool* failed) {
  double start = threadNanoseconds();
  for (int i = 0; i < iterations; ++i) {
    if (!op()) *failed = true;
  }
  return (threadNanoseconds() - start) / iterations;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// One implementation on one message, `iterations` times: 0 when it parsed.
int runOnly(const char* who, const char* name, int iterations) {
  const Sample* sample = nullptr;
  for (const Sample& s : kMessages) {
    if (std::strcmp(s.name, name) == 0) sample = &s;
  }
  const std::pair<const char*, std::function<bool(const char*, size_t)>> kinds[] = {
      {"ours", [](const char* t, size_t n) { return ourParse(t, n); }},
      {"osip", [](const char* t, size_t n) { return osipParse(t, n); }},
      {"checks", [](const char* t, size_t n) { return ourChecks(t, n); }},
      {"ours+ser",
       [](const char* t, size_t n) {
         std::string out;
         return ourParseAndSerialise(t, n, out);
       }},
      {"osip+ser", [](const char* t, size_t n) { return osipParseAndSerialise(t, n); }},
  };
  const std::function<bool(const char*, size_t)>* op = nullptr;
  for (const auto& [kind, run] : kinds) {
    if (std::strcmp(kind, who) == 0) op = &run;
  }
  if (!sample || !op || iterations < 1) {
    std::fprintf(stderr, "usage: bench_sip_overhead --only ours|osip|checks|ours+ser|osip+ser MESSAGE [iterations]\n");
    return 2;
  }
  const size_t size = std::strlen(sample->text);
  bool ok = true;
  for (int i = 0; i < iterations; ++i) ok &= (*op)(sample->text, size);
  return ok ? 0 : 1;
}

// The rounds of `runs` on one message, each round in another order; the
// median CPU ns per call of each, or an empty vector when one failed.
std::vector<double> interleaved(const std::vector<std::function<bool()>>& runs, int rounds, int iterations) {
  std::vector<std::vector<double>> times(runs.size());
  bool failed = false;
  for (int r = 0; r < rounds; ++r) {
    for (size_t k = 0; k < runs.size(); ++k) {
      const size_t which = (k + static_cast<size_t>(r)) % runs.size();
      times[which].push_back(timeIt(runs[which], iterations, &failed));
    }
  }
  if (failed) return {};
  std::vector<double> out;
  for (const auto& t : times) out.push_back(median(t));
  return out;
}

// --split: where our parse's time over libosip2's goes.
int runSplit(int rounds, int iterations) {
  std::printf("CPU ns per message, median of %d interleaved rounds of %d; %% of libosip2's parse\n", rounds,
              iterations);
  std::printf("%-12s %9s %9s %9s %9s | %7s %11s %8s %9s\n", "message", "osip", "checks", "chk+osip", "ours",
              "checks", "chk+osip-1", "ours-1", "wrapper");
  double sum[4] = {0, 0, 0, 0};
  for (const Sample& sample : kMessages) {
    const char* text = sample.text;
    const size_t size = std::strlen(text);
    const std::vector<std::function<bool()>> runs = {
        [&] { return osipParse(text, size); },
        [&] { return ourChecks(text, size); },
        [&] { return checksThenOsip(text, size); },
        [&] { return ourParse(text, size); },
    };
    const std::vector<double> t = interleaved(runs, rounds, iterations);
    if (t.empty()) {
      std::fprintf(stderr, "bench_sip_overhead: %s does not pass everywhere\n", sample.name);
      return 1;
    }
    for (size_t k = 0; k < 4; ++k) sum[k] += t[k];
    std::printf("%-12s %9.0f %9.0f %9.0f %9.0f | %6.1f%% %10.1f%% %7.1f%% %8.1f%%\n", sample.name, t[0], t[1], t[2],
                t[3], t[1] / t[0] * 100, (t[2] / t[0] - 1) * 100, (t[3] / t[0] - 1) * 100, (t[3] - t[2]) / t[0] * 100);
  }
  std::printf("%-12s %9.0f %9.0f %9.0f %9.0f | %6.1f%% %10.1f%% %7.1f%% %8.1f%%\n", "all", sum[0], sum[1], sum[2],
              sum[3], sum[1] / sum[0] * 100, (sum[2] / sum[0] - 1) * 100, (sum[3] / sum[0] - 1) * 100,
              (sum[3] - sum[2]) / sum[0] * 100);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--only") == 0) {
    parser_init();
    tsip_extensions_install();
    return argc < 4 ? runOnly("", "", 0) : runOnly(argv[2], argv[3], argc > 4 ? std::atoi(argv[4]) : 200000);
  }
  const bool split = argc > 1 && std::strcmp(argv[1], "--split") == 0;
  const int first = split ? 2 : 1;
  int rounds = argc > first ? std::atoi(argv[first]) : 25;
  int iterations = argc > first + 1 ? std::atoi(argv[first + 1]) : 2000;
  if (rounds < 1 || iterations < 1) {
    std::fprintf(stderr, "usage: %s [--split] [rounds] [iterations per round]\n", argv[0]);
    return 2;
  }
  parser_init();
  if (split) {
    tsip_extensions_install();
    return runSplit(rounds, iterations);
  }
  libreBenchInit();
  tsip_extensions_install();

  std::printf("CPU ns per message, median of %d interleaved rounds of %d; overhead = ours / libosip2 - 1\n", rounds,
              iterations);
  std::printf("%-12s %9s %9s %8s | %9s %9s %8s | %9s %6s\n", "message", "parse", "osip", "overhead", "parse+ser",
              "osip", "overhead", "libre", "ours/re");
  double sumOurs[2] = {0, 0}, sumOsip[2] = {0, 0}, sumRe = 0;
  bool failed = false;
  std::string out;
  for (const Sample& sample : kMessages) {
    const char* text = sample.text;
    size_t size = std::strlen(text);
    const std::pair<const char*, std::function<bool()>> checks[] = {
        {"our parse", [&] { return ourParse(text, size); }},
        {"our serialise", [&] { return ourParseAndSerialise(text, size, out); }},
        {"libosip2", [&] { return osipParseAndSerialise(text, size); }},
        {"libre", [&] { return libreDecode(text, size) != 0; }},
    };
    for (const auto& [who, check] : checks) {
      if (!check()) {
        std::fprintf(stderr, "bench_sip_overhead: %s fails on %s\n", who, sample.name);
        return 1;
      }
    }
    std::vector<double> ours[2], osip[2], re;
    // Each round runs the five in another order (which one follows libre,
    // whose random numbers and allocations disturb caches, rotates).
    const std::pair<std::vector<double>*, std::function<bool()>> runs[] = {
        {&ours[0], [&] { return ourParse(text, size); }},
        {&osip[0], [&] { return osipParse(text, size); }},
        {&re, [&] { return libreDecode(text, size) != 0; }},
        {&ours[1], [&] { return ourParseAndSerialise(text, size, out); }},
        {&osip[1], [&] { return osipParseAndSerialise(text, size); }},
    };
    constexpr size_t kRuns = std::size(runs);
    for (int r = 0; r < rounds; ++r) {
      for (size_t k = 0; k < kRuns; ++k) {
        const auto& [into, op] = runs[(k + static_cast<size_t>(r)) % kRuns];
        into->push_back(timeIt(op, iterations, &failed));
      }
    }
    if (failed) {
      std::fprintf(stderr, "bench_sip_overhead: %s does not parse or serialise everywhere\n", sample.name);
      return 1;
    }
    double o[2] = {median(ours[0]), median(ours[1])};
    double b[2] = {median(osip[0]), median(osip[1])};
    double l = median(re);
    for (int k = 0; k < 2; ++k) {
      sumOurs[k] += o[k];
      sumOsip[k] += b[k];
    }
    sumRe += l;
    std::printf("%-12s %9.0f %9.0f %7.1f%% | %9.0f %9.0f %7.1f%% | %9.0f %6.2f\n", sample.name, o[0], b[0],
                (o[0] / b[0] - 1) * 100, o[1], b[1], (o[1] / b[1] - 1) * 100, l, o[0] / l);
  }
  std::printf("%-12s %9.0f %9.0f %7.1f%% | %9.0f %9.0f %7.1f%% | %9.0f %6.2f\n", "all", sumOurs[0], sumOsip[0],
              (sumOurs[0] / sumOsip[0] - 1) * 100, sumOurs[1], sumOsip[1], (sumOurs[1] / sumOsip[1] - 1) * 100, sumRe,
              sumOurs[0] / sumRe);
  libreBenchClose();
  return 0;
}
