// The SIP torture messages of RFC 4475 section 3.1 (3.1.1: valid messages
// a parser must take; 3.1.2: invalid ones it must refuse), typed from the
// RFC's descriptions, with the answer a user agent gives each: the final
// status of a request it takes (200 for OPTIONS and MESSAGE, 501 for a
// method it does not implement, 603 for a call the application declines,
// 481 for a request of a dialog it does not have),
// 400 or 505 naming the fault for one it refuses, nothing for a response.
// A few more messages cover scalar values past 2^32 and 2^64.
//
// Each text has "$SENTBY" where its top Via's host (and port) stands, so
// that a test can point the answer at itself; "\n" line ends become CR LF
// and "$BODYLENGTH" the length of what follows the first empty line.
#pragma once

#include <string>
#include <vector>

namespace stacktest {

// What a stream connection does after the message: stays open, is closed
// by the stack (its framing is lost), or the message is for datagrams only
// (over a stream a short body just waits for more bytes).
enum class TortureStream { kOpen, kClosed, kDatagramOnly };

// The two lists below fill this by position: name, section, text, valid and status, then reason,
// stream and secondStatus where an entry needs them. A new field therefore belongs at the end with
// a default value; put in between, it would shift the values of the existing entries onto the
// wrong members. An entry that needs a late field spells out those before it: dblreq passes
// nullptr as its reason and kOpen as its stream only to reach secondStatus, 603.
struct TortureMessage {
  // No two entries of the two lists share a name, so it is enough to tell which message a failure
  // is about; keep that when adding one. This and the other two pointers refer to string literals,
  // which live as long as the program, so entries can be copied freely. A pointer into a temporary
  // std::string would dangle once the list is returned.
  const char* name;              // the RFC's name for it
  // A "-" marks a message that does not come from the RFC: the two esc-nul ones in the valid list
  // and the scalar ones that end the invalid list.
  const char* section;           // of RFC 4475
  // Send it by size(), not as a C string: intmeth has a NUL byte in its To header and mpart01 has
  // some in its body, and either would be cut short there. $SENTBY is still in place here and must
  // be replaced in every occurrence, since dblreq holds it twice, once in each of its messages.
  // The replacement leaves the stated body lengths right, because the placeholder stands in Via
  // headers and not in a counted body.
  std::string text;              // CR LF line ends
  // Tells only whether the text parses, not whether the request succeeds: entries answered 481,
  // 501 or 603 are valid too. It is true throughout validTortureMessages() and false throughout
  // invalidTortureMessages(), so the two lists can be joined without losing the difference.
  bool valid;                    // Message::parse takes it
  // Zero occurs on both sides of `valid`, and each time the text is a response: unreason and
  // noreason parse, scalarlg and bigcode do not, and none of them may be answered. The refused
  // requests expect 400, except badvers, whose start line and Via say SIP/7.0 and which expects
  // 505.
  int status;                    // the final answer; 0: none
  // Where it is set it names the header at fault, or "Request-URI". That matters for a message
  // with several faults: scalar02 has an oversized CSeq, a Max-Forwards of 300 and an Expires of
  // 101 digits, and the refusal has to name the CSeq. Null means that no wording is expected,
  // either because the request is not refused or because the entry leaves the phrase open, as
  // lwsstart and badvers do.
  const char* reason = nullptr;  // part of a refusal's reason phrase
  // A refusal alone does not cost the connection: baddate is answered 400 and stays kOpen, since
  // its Content-Length is right and the next message can be found. The kClosed entries each have a
  // Content-Length that cannot be used, negative or 2^32 and above, so nothing tells where the
  // next message starts. clerr is kDatagramOnly: it states 9999 bytes and carries 154, so a stream
  // reader would go on waiting for the other 9845.
  TortureStream stream = TortureStream::kOpen;
  // Over a stream only: the final answer to a second message the text
  // carries after the first (over UDP the datagram's extra bytes are
  // dropped, RFC 3261 18.3).
  int secondStatus = 0;
};

namespace torture {

// Changes `text` in place, going left to right once. `from` must not be empty: an empty string is
// found at every position, so the loop would never end. When `from` does not occur, the text stays
// as it is.
inline void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  // The search goes on behind the inserted text, not at its start. This is what lets crlf() work,
  // as its replacement contains the very character it looks for: resuming at `pos` would find the
  // same line feed again and add carriage returns without end.
  for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
    // With "a\nb\nc" and "\n" to "\r\n", the first match is at 1 and the search resumes at 3; the
    // second is then at 4 and the search resumes at 6, which leaves "a\r\nb\r\nc".
    text.replace(pos, from.size(), to);
  }
}

// `text` with CR LF line ends.
inline std::string crlf(std::string text) {
  // Expects bare line feeds. A text that already has CR LF would get a second CR before each line
  // feed, so this is applied once, and parts that bring their own line ends are appended to the
  // result afterwards, as mpart01 does with its signature and closing boundary.
  replaceAll(text, "\n", "\r\n");
  return text;
}

// `text` with $BODYLENGTH filled.
inline std::string withBodyLength(std::string text) {
  // Looks for the empty line in its CR LF form, so crlf() has to run first; on a text with bare
  // line feeds nothing is found and the placeholder stays. The order matters for the number as
  // well, because each line end in the body counts as two bytes.
  const size_t body = text.find("\r\n\r\n");
  // The 4 is the CR LF CR LF itself. For "L: $BODYLENGTH\r\n\r\nhello" the empty line is found at
  // 14 and the size is 23, so the length is 23 - 14 - 4 = 5. The number is worked out before the
  // replacement starts, and as the placeholder stands ahead of the empty line, its own change in
  // length does not touch the result. mpart01 uses this; the entries with a fixed body write their
  // length out.
  if (body != std::string::npos) replaceAll(text, "$BODYLENGTH", std::to_string(text.size() - body - 4));
  return text;
}

// Joins `count` copies without a separator; zero or a negative count gives an empty string. It
// keeps the oversized fields readable and their length easy to check: repeat("extreme", 10) is 70
// characters, and the Expires of scalar02, a "1" followed by repeat("0", 100), has 101 digits.
inline std::string repeat(const std::string& part, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += part;
  return out;
}

// The SDP body most of the RFC's INVITEs carry: 150 bytes with CR LF.
inline std::string sdp(const std::string& origin = "192.0.2.3", const std::string& connection = "192.0.2.4") {
  return "v=0\no=mhandley 29739 7272939 IN IP4 " + origin + "\ns=-\nc=IN IP4 " + connection +
         "\nt=0 0\nm=audio 49217 RTP/AVP 0 12\nm=video 3227 RTP/AVP 31\na=rtpmap:31 LPC\n";
}

}  // namespace torture

// RFC 4475 3.1.1: messages the grammar accepts, however odd.
inline std::vector<TortureMessage> validTortureMessages() {
  using torture::crlf;
  using torture::repeat;
  using torture::sdp;
  using torture::withBodyLength;
  // Has to stay an array: sizeof then gives the number of bytes, and the entry takes one off for
  // the literal's closing NUL. With a pointer sizeof would give the pointer's size, and a
  // std::string made without a length would stop at the first NUL inside the data. The bytes are
  // appended after crlf() has run, since line feeds among them would otherwise gain carriage
  // returns and the data would change.
  static const char kSignature[] =
      "\x30\x82\x01\x52\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x07\x02\xa0\x82\x01\x43\x30\x82\x01"
      "\x3f\x02\x01\x01\x31\x09\x30\x07\x06\x05\x2b\x0e\x03\x02\x1a\x30\x0b\x06\x09\x2a\x86\x48"
      "\x86\xf7\x0d\x01\x07\x01\x31\x82\x01\x20\x30\x82\x01\x1c\x02\x01\x01\x30\x7c\x30\x70\x31"
      "\x0a\x0d\x0a\x00\x00\xff\xfe";
  // The extra Via headers of longreq. They go below its top Via, the one with $SENTBY, which
  // decides where the answer is sent, so these host names are carried along and never need to
  // resolve.
  std::string longVias;
  // Counts down, so sip32 stands directly below the top Via and sip1 comes last. With the top one
  // the request has 33 Via headers.
  for (int n = 32; n >= 1; --n) {
    // Five spellings of one header: names ignore letter case, and "v" is the short form of Via. A
    // parser that treated them as different headers would lose part of the list or its order. The
    // index n % 5 cycles through them: 32 gives "V", 31 "v", 30 "Via", 29 "VIA", 28 "via", and so
    // on down to 1, which gives "v" again.
    static const char* const kNames[] = {"Via", "v", "V", "via", "VIA"};
    // Each line ends with a bare line feed because longreq passes the whole text through crlf()
    // later; a CR LF here would be doubled. The last line feed also puts the Max-Forwards that
    // follows on a line of its own.
    longVias += std::string(kNames[n % 5]) + ": SIP/2.0/TCP sip" + std::to_string(n) + ".example.com\n";
  }
  // The expected status depends on the method, not on how odd the text is: OPTIONS and MESSAGE
  // give 200, INVITE 603 (481 for wsinv), REGISTER and the unknown methods 501. The NUL in intmeth
  // is added as std::string(1, '\0'), because text after a NUL inside a literal would be lost on
  // conversion to a string. In dblreq a REGISTER with Content-Length 0 is followed by a spare
  // empty line and an INVITE, so a stream reader has to skip that line before the second start
  // line.
  return {
      {"wsinv", "3.1.1.1",
       crlf("INVITE sip:vivekg@chair-dnrc.example.com;unknownparam SIP/2.0\n"
            "TO :\n"
            " sip:vivekg@chair-dnrc.example.com ;   tag    = 1918181833n\n"
            "from   : \"J Rosenberg \\\\\\\"\"       <sip:jdrosen@example.com>\n"
            "  ;\n"
            "  tag = 98asjd8\n"
            "MaX-fOrWaRdS: 0068\n"
            "Call-ID: wsinv.ndaksdj@192.0.2.1\n"
            "Content-Length   : 150\n"
            "cseq: 0009\n"
            "  INVITE\n"
            "Via  : SIP  /   2.0\n"
            " /UDP\n"
            "    $SENTBY;branch=390skdjuw\n"
            "s :\n"
            "NewFangledHeader:   newfangled value\n"
            " continued newfangled value\n"
            "UnknownHeaderWithUnusualValue: ;;,,;;,;\n"
            "Content-Type: application/sdp\n"
            "Route:\n"
            " <sip:services.example.com;lr;unknownwith=value;unknown-no-value>\n"
            "v:  SIP  / 2.0  / TCP     spindle.example.com   ;\n"
            "  branch  =   z9hG4bK9ikj8  ,\n"
            " SIP  /    2.0   / UDP  192.168.255.111   ; branch=\n"
            " z9hG4bK30239\n"
            "m:\"Quoted string \\\"\\\"\" <sip:jdrosen@example.com> ; newparam =\n"
            "      newvalue ;\n"
            "  secondparam ; q = 0.33\n"
            "\n" +
            sdp()),
       // Its To has a tag: a re-INVITE of a dialog the stack does not have.
       true, 481},
      {"intmeth", "3.1.1.2",
       crlf("!interesting-Method0123456789_*+`.%indeed'~ "
            "sip:1_unusual.URI~(to-be!sure)&isn't+it$/crazy?,/;;*:&it+has=1,weird!*pas$wo~d_too.(doesn't-it)"
            "@example.com SIP/2.0\n"
            "Via: SIP/2.0/TCP $SENTBY;branch=z9hG4bK-.!%66*_+`'~\n"
            "To: \"BEL:\\\x07 NUL:\\" +
            std::string(1, '\0') +
            " DEL:\\\x7f\" <sip:1_unusual.URI~(to-be!sure)&isn't+it$/crazy?,/;;*@example.com>\n"
            "From: token1~` token2'+_ token3*%!.- <sip:mundane@example.com>;fromParam''~+*_!.-%="
            "\"\xd1\x80\xd0\xb0\xd0\xb1\xd0\xbe\xd1\x82\xd0\xb0\xd1\x8e\xd1\x89\xd0\xb8\xd0\xb9\";"
            "tag=_token~1'+`*%!-.\n"
            "Call-ID: intmeth.word%ZK-!.*_+'@word`~)(><:\\/\"][?}{\n"
            "CSeq: 139122385 !interesting-Method0123456789_*+`.%indeed'~\n"
            "Max-Forwards: 255\n"
            "extensionHeader-!.%*+_`'~:\xef\xbb\xbf\xe5\xa4\xa7\xe5\x81\x9c\xe9\x9b\xbb\n"
            "Content-Length: 0\n\n"),
       true, 501},
      {"esc01", "3.1.1.3",
       crlf("INVITE sip:sips%3Auser%40example.com@example.net SIP/2.0\n"
            "To: sip:%75se%72@example.com\n"
            "From: <sip:I%20have%20spaces@example.net>;tag=938\n"
            "Max-Forwards: 87\n"
            "i: esc01.239409asdfakjkn23onasd0-3234\n"
            "CSeq: 234234 INVITE\n"
            "Via: SIP/2.0/UDP $SENTBY;branch=z9hG4bKkdjuw\n"
            "C: application/sdp\n"
            "Contact:\n"
            "  <sip:cal%6Cer@host5.example.net;%6C%72;n%61me=v%61lue%25%34%31>\n"
            "Content-Length: 150\n"
            "\n" +
            sdp("192.0.2.1", "192.0.2.1")),
       true, 603},
      {"escnull", "3.1.1.4",
       crlf("REGISTER sip:example.com SIP/2.0\n"
            "To: sip:null-%00-null@example.com\n"
            "From: sip:null-%00-null@example.com;tag=839923423\n"
            "Max-Forwards: 70\n"
            "Call-ID: escnull.39203ndfvkjdasfkq3w4otrq0adsfdfnavd\n"
            "CSeq: 14398234 REGISTER\n"
            "Via: SIP/2.0/UDP $SENTBY;branch=z9hG4bKkdjuw\n"
            "Contact: <sip:%00@host5.example.com>\n"
            "Contact: <sip:%00%00@host5.example.com>\n"
            "L:0\n\n"),
       true, 501},
      {"esc02", "3.1.1.5",
       crlf("RE%47IST%45R sip:registrar.example.com SIP/2.0\n"
            "To: \"%Z%45\" <sip:resource@example.com>\n"
            "From: \"%Z%45\" <sip:resource@example.com>;tag=f232jadfj23\n"
            "Call-ID: esc02.asdfnqwo34rq23i34jrjasdcnl23nrlknsdf\n"
            "Via: SIP/2.0/TCP $SENTBY;branch=z9hG4bK209824\n"
            "CSeq: 29344 RE%47IST%45R\n"
            "Max-Forwards: 70\n"
            "Contact: <sip:alias1@host1.example.com>\n"
            "C%6Fntact: <sip:alias2@host2.example.com>\n"
            "Contact: <sip:alias3@host3.example.com>\n"
            "l: 0\n\n"),
       true, 501},
      {"lwsdisp", "3.1.1.6",
       crlf("OPTIONS sip:user@example.com SIP/2.0\n"
            "To: sip:user@example.com\n"
            "From: caller<sip:caller@example.com>;tag=323\n"
            "Max-Forwards: 70\n"
            "Call-ID: lwsdisp.1234abcd@funky.example.com\n"
            "CSeq: 60 OPTIONS\n"
            "Via: SIP/2.0/UDP $SENTBY;branch=z9hG4bKkdjuw\n"
            "l: 0\n\n"),
       true, 200},
      {"longreq", "3.1.1.7",
       crlf("INVITE sip:user@example.com SIP/2.0\n"
            "To: \"I have a user name of " +
            repeat("extreme", 10) + " proportion\"<sip:user@example.com:6000;unknownparam1=verylonng" +
            repeat("value", 20) + ";longparam" + repeat("name", 25) + "=shortvalue;verylonngParameterNameWithNoValue" +
            repeat("name", 25) +
            ">\n"
            "F: sip:" +
            repeat("amazinglylongcallername", 5) + "@example.net;tag=12" + repeat("982", 50) +
            "424;unknownheaderparam" + repeat("name", 20) + "=unknowheaderparam" + repeat("value", 15) +
            ";unknownValuelessparam" + repeat("name", 10) +
            "\n"
            "Call-ID: longreq.one" +
            repeat("really", 20) +
            "longcallid\n"
            "CSeq: 3882340 INVITE\n"
            "Unknown-" +
            repeat("Long", 20) + "-Name: unknown-" + repeat("long", 20) + "-value; unknown-" + repeat("long", 20) +
            "-parameter-name = unknown-" + repeat("long", 20) +
            "-parameter-value\n"
            "Via: SIP/2.0/TCP $SENTBY\n" +
            longVias +
            "Max-Forwards: 68\n"
            "Contact: <sip:" +
            repeat("amazinglylongcallername", 5) +
            "@host5.example.net>\n"
            "Content-Type: application/sdp\n"
            "l: 150\n"
            "\n" +
            sdp("192.0.2.1", "192.0.2.1")),
       true, 603},
      {"dblreq", "3.1.1.8",
       crlf("REGISTER sip:example.com SIP/2.0\n"
            "To: sip:j.user@example.com\n"
            "From: sip:j.user@example.com;tag=43251j3j324\n"
            "Max-Forwards: 8\n"
            "I: dblreq.0ha0isndaksdj99sdfafnl3lk233412\n"
            "Contact: sip:j.user@host.example.com\n"
            "CSeq: 8 REGISTER\n"
            "Via: SIP/2.0/UDP $SENTBY;branch=z9hG4bKkdjuw23492\n"
            "Content-Length: 0\n"
            "\n"
            "\n"
            "INVITE sip:joe@example.com SIP/2.0\n"
            "t: sip:joe@example.com\n"
            "From: sip:caller@example.net;tag=141334\n"
            "Max-Forwards: 8\n"
            "Call-ID: dblreq.0ha0isnda977644900765@192.0.2.15\n"
            "CSeq: 8 INVITE\n"
            "Via: SIP/2.0/UDP $SENTBY;branch=z9hG4bKkdjuw380234\n"
            "Content-Type: application/sdp\n"
            "Content-Length: 150\n"
            "\n" +
            sdp("192.0.2.1", "192.0.2.1")),
       true, 501, nullptr, TortureStream::kOpen, 603},
      {"semiuri", "3.1.1.9",
       crlf("OPTIONS sip:user;par=u%40example.net@example.com SIP/2.0\n"
            "To: sip:j_user@example.com\n"
            "From: sip:caller@example.org;tag=33242\n"
            "Max-Forwards: 3\n"
            "Call-ID: semiuri.0ha0isndaksdj\n"
            "CSeq: 8 OPTIONS\n"
            "Accept: application/sdp, application/pkcs7-mime,\n"
            "        multipart/mixed, multipart/signed,\n"
            "        message/sip, message/sipfrag\n"
            "Via: SIP/2.0/UDP $SENTBY;branch=z9hG4bKkdjuw\n"
            "l: 0\n\n"),
       true, 200},
      {"transports", "3.1.1.10",
       crlf("OPTIONS sip:user@example.com SIP/2.0\n"
            "To: sip:user@example.com\n"
            "From: <sip:caller@example.com>;tag=323\n"
            "Max-Forwards: 70\n"
            "Call-ID:  transports.kijh4akdnaqjkwendsasfdj\n"
            "Accept: application/sdp\n"
            "CSeq: 60 OPTIONS\n"
            "Via: SIP/2.0/UDP $SENTBY;branch=z9hG4bKkdjuw\n"
            "Via: SIP/2.0/SCTP t2.example.com;branch=z9hG4bKklasjdhf\n"
            "Via: SIP/2.0/TLS t3.example.com;branch=z9hG4bK2980unddj\n"
            "Via: SIP/2.0/UNKNOWN t4.example.com;branch=z9hG4bKasd0f3en\n"
            "Via: SIP/2.0/TCP t5.example.com;branch=z9hG4bK0a9idfnee\n"
            "l: 0\n\n"),
       true, 200},
      {"mpart01", "3.1.1.11",
       withBodyLength(crlf("MESSAGE sip:kumiko@example.org SIP/2.0\n"
                           "Via: SIP/2.0/UDP $SENTBY;branch=z9hG4bK-d87543-4dade06d0bdb11ee-1--d87543-;rport\n"
                           "Max-Forwards: 70\n"
                           "Route: <sip:127.0.0.1:5080>\n"
                           "Identity: r5mwreLuyDRYBi/0TiPwEsY3rEVsk/G2WxhgTV1PF7hHuLhHmfpD6qJyAfLkZS"
                           "mt4Nj2GEPxzOm5IjdvgbEXjGNYrAOxbWpF6A3vbK0GsdB2E8ZOvK9bfj4RmaUOuDbUBRSWAzIuGR7vERcTBVWMUuNU0"
                           "qG3W2EmaGpCB\n"
                           "Identity-Info: <https://example.com/cert>;alg=rsa-sha1\n"
                           "To: <sip:kumiko@example.org>\n"
                           "From: <sip:fluffy@example.com>;tag=2fb0dcc9\n"
                           "Call-ID: 3d9485ad0c49859b@Zmx1ZmZ5LW1hYy0xNi5sb2NhbA..\n"
                           "CSeq: 1 MESSAGE\n"
                           "Contact: <sip:fluffy@127.0.0.1:5070>\n"
                           "Content-Transfer-Encoding: binary\n"
                           "Content-Type: multipart/mixed;boundary=7a9cbec02ceef655\n"
                           "Date: Sat, 15 Oct 2005 04:44:56 GMT\n"
                           "User-Agent: SIPimp.org/0.2.5 (curses)\n"
                           "Content-Length: $BODYLENGTH\n"
                           "\n"
                           "--7a9cbec02ceef655\n"
                           "Content-Type: text/plain\n"
                           "Content-Transfer-Encoding: binary\n"
                           "\n"
                           "Hello\n"
                           "--7a9cbec02ceef655\n"
                           "Content-Type: application/octet-stream\n"
                           "Content-Transfer-Encoding: binary\n"
                           "\n") +
                      // A signature's first bytes: binary, NULs and line ends among them.
                      std::string(kSignature, sizeof kSignature - 1) + "\r\n--7a9cbec02ceef655--\r\n"),
       true, 200},
      {"unreason", "3.1.1.12",
       crlf("SIP/2.0 200 = 2**3 * 5**2 \xd0\xbd\xd0\xbe \xd1\x81\xd1\x82\xd0\xbe "
            "\xd0\xb4\xd0\xb5\xd0\xb2\xd1\x8f\xd0\xbd\xd0\xbe\xd1\x81\xd1\x82\xd0\xbe "
            "\xd0\xb4\xd0\xb5\xd0\xb2\xd1\x8f\xd1\x82\xd1\x8c - "
            "\xd0\xbf\xd1\x80\xd0\xbe\xd1\x81\xd1\x82\xd0\xbe\xd0\xb5\n"
            "Via: SIP/2.0/UDP $SENTBY;branch=z9hG4bK1324923\n"
            "Call-ID: unreason.1234ksdfak3j2erwedfsASdf\n"
            "CSeq: 35 INVITE\n"
            "From: sip:user@example.com;tag=11141343\n"
            "To: sip:user@example.edu;tag=2229\n"
            "Content-Length: 154\n"
            "Content-Type: application/sdp\n"
            "Contact: <sip:user@host198.example.com>\n"
            "\n" +
            sdp("192.0.2.198", "192.0.2.198")),
       true, 0},
      {"noreason", "3.1.1.13",
       crlf("SIP/2.0 100 \n"
            "Via: SIP/2.0/UDP $SENTBY;branch=z9hG4bK2398ndaoe\n"
            "Call-ID: noreason.asndj203insdf99223ndf\n"
            "CSeq: 35 INVITE\n"
            "From: <sip:user@example.com>;tag=39ansfi3\n"
            "To: <sip:user@example.edu>;tag=902jndnke3\n"
            "Content-Length: 0\n"
            "Contact: <sip:user@host105.example.com>\n\n"),
       true, 0},
      // Beyond the RFC's: escaped NULs in the URIs the stack reads of a
      // request it takes (libosip2 keeps a host's escapes, unescapes a user
      // part's).
      {"esc-nul-message", "-",
       crlf("MESSAGE sip:alice%00x@example.com SIP/2.0\n"
            "Via: SIP/2.0/UDP $SENTBY;branch=z9hG4bKescnul1\n"
            "To: <sip:alice%00x@example.com>\n"
            "From: \"%00\" <sip:bob%00y@exa%00mple.com;p%00=%00>;tag=e1\n"
            "Contact: <sip:bob@h%00st.example.com>\n"
            "Call-ID: escnul.message\nCSeq: 1 MESSAGE\nMax-Forwards: 70\n"
            "Content-Type: text/plain\nContent-Length: 5\n\nhello"),
       true, 200},
      {"esc-nul-invite", "-",
       crlf("INVITE sip:alice@example.com SIP/2.0\n"
            "Via: SIP/2.0/UDP $SENTBY;branch=z9hG4bKescnul2\n"
            "To: <sip:alice@example.com>\n"
            "From: <sip:bob%00y@exa%00mple.com>;tag=e2\n"
            "Contact: <sip:bob%00@h%00st.example.com;transport=%00>\n"
            "Call-ID: escnul.invite\nCSeq: 1 INVITE\nMax-Forwards: 70\n"
            "Content-Type: application/sdp\nContent-Length: 150\n\n" +
            sdp()),
       true, 603},
  };
}

// RFC 4475 3.1.2: messages the grammar refuses; a request among them whose
// Via can be read is answered 400 (505 for another SIP version).
inline std::vector<TortureMessage> invalidTortureMessages() {
  using torture::crlf;
  using torture::repeat;
  using torture::sdp;
  // The same lines as sdp() gives, with an address of ten characters in both places, hence 150 + 2
  // = 152 bytes after crlf(). badinv01 and quotbal carry it and state 152, so their length is
  // right and the 400 has to come from the header the entry is about: the stray separators in the
  // Via and Contact of one, the unclosed quote in the To of the other.
  const std::string sdp152 =
      "v=0\no=mhandley 29739 7272939 IN IP4 192.0.2.15\ns=-\nc=IN IP4 192.0.2.15\nt=0 0\n"
      "m=audio 49217 RTP/AVP 0 12\nm=video 3227 RTP/AVP 31\na=rtpmap:31 LPC\n";
  // The added scalars would look harmless if only their low bits were kept. In 32 bits the CSeq
  // 4294967297 would read as 1, the Max-Forwards 4294967366 as 70, the Expires 4294967297 as 1 and
  // the Content-Length 4294967296 as 0, which even fits the missing body; the status 4294967301 of
  // bigcode would read as 5. 36893488147419103232 is 2^65 and would be 0 in 64 bits. The numbers
  // therefore have to be checked for range before they are narrowed, and a changed value should
  // keep this property.
  return {
      {"badinv01", "3.1.2.1",
       crlf("INVITE sip:user@example.com SIP/2.0\n"
            "To: sip:j.user@example.com\n"
            "From: sip:caller@example.net;tag=134161461246\n"
            "Max-Forwards: 7\n"
            "Call-ID: badinv01.0ha0isndaksdjasdf3234nas\n"
            "CSeq: 8 INVITE\n"
            "Via: SIP/2.0/UDP $SENTBY;;,;,,\n"
            "Contact: \"Joe\" <sip:joe@example.org>;;;;\n"
            "Content-Length: 152\n"
            "Content-Type: application/sdp\n"
            "\n" +
            sdp152),
       false, 400},
      {"clerr", "3.1.2.2",
       crlf("INVITE sip:user@example.com SIP/2.0\n"
            "Max-Forwards: 80\n"
            "To: sip:j.user@example.com\n"
            "From: sip:caller@example.net;tag=93942939o2\n"
            "Contact: <sip:caller@hungry.example.net>\n"
            "Call-ID: clerr.0ha0isndaksdjweiafasdk3\n"
            "CSeq: 8 INVITE\n"
            "Via: SIP/2.0/UDP $SENTBY;branch=z9hG4bK-39234-23523\n"
            "Content-Type: application/sdp\n"
            "Content-Length: 9999\n"
            "\n" +
            sdp("192.0.2.155", "192.0.2.155")),
       false, 400, "Content-Length", TortureStream::kDatagramOnly},
      {"ncl", "3.1.2.3",
       crlf("INVITE sip:user@example.com SIP/2.0\n"
            "Max-Forwards: 254\n"
            "To: sip:j.user@example.com\n"
            "From: sip:caller@example.net;tag=32394234\n"
            "Call-ID: ncl.0ha0isndaksdj2193423r542w35\n"
            "CSeq: 0 INVITE\n"
            "Via: SIP/2.0/UDP $SENTBY;branch=z9hG4bKkdjuw\n"
            "Contact: <sip:caller@host9.example.com>\n"
            "Content-Type: application/sdp\n"
            "Content-Length: -999\n"
            "\n" +
            sdp("192.0.2.53", "192.0.2.53")),
       false, 400, "Content-Length", TortureStream::kClosed},
      {"scalar02", "3.1.2.4",
       crlf("REGISTER sip:example.com SIP/2.0\n"
            "Via: SIP/2.0/TCP $SENTBY;branch=z9hG4bK342sdfoi3\n"
            "To: <sip:user@example.com>\n"
            "From: <sip:user@example.com>;tag=239232jh3\n"
            "CSeq: 36893488147419103232 REGISTER\n"
            "Call-ID: scalar02.23o0pd9vanlq3wnrlnewofjas9ui32\n"
            "Max-Forwards: 300\n"
            "Expires: 1" +
            repeat("0", 100) +
            "\n"
            "Contact: <sip:user@host129.example.com>\n"
            "  ;expires=280297596632815\n"
            "Content-Length: 0\n\n"),
       false, 400, "CSeq"},
      {"scalarlg", "3.1.2.5",
       crlf("SIP/2.0 503 Service Unavailable\n"
            "Via: SIP/2.0/TCP $SENTBY;branch=z9hG4bKzzxdiwo34sw;received=192.0.2.129\n"
            "To: <sip:user@example.com>\n"
            "From: <sip:other@example.net>;tag=2easdjfejw\n"
            "CSeq: 9292394834772304023312 OPTIONS\n"
            "Call-ID: scalarlg.noase0of0234hn2qofoaf0232aewf2394r\n"
            "Retry-After: 949302838503028349304023988\n"
            "Warning: 1812 overture \"In Progress\"\n"
            "Content-Length: 0\n\n"),
       false, 0},
      {"quotbal", "3.1.2.6",
       crlf("INVITE sip:user@example.com SIP/2.0\n"
            "To: \"Mr. J. User <sip:j.user@example.com>\n"
            "From: sip:caller@example.net;tag=93334\n"
            "Max-Forwards: 10\n"
            "Call-ID: quotbal.aksdj\n"
            "Contact: <sip:caller@host59.example.net>\n"
            "CSeq: 8 INVITE\n"
            "Via: SIP/2.0/UDP $SENTBY;branch=z9hG4bKkdjuw39234\n"
            "Content-Type: application/sdp\n"
            "Content-Length: 152\n"
            "\n" +
            sdp152),
       false, 400, "To"},
      {"ltgtruri", "3.1.2.7",
       crlf("INVITE <sip:user@example.com> SIP/2.0\n"
            "To: sip:user@example.com\n"
            "From: sip:caller@example.net;tag=39291\n"
            "Max-Forwards: 23\n"
            "Call-ID: ltgtruri.1@192.0.2.5\n"
            "CSeq: 1 INVITE\n"
            "Via: SIP/2.0/UDP $SENTBY;branch=z9hG4bKkdjuw\n"
            "Contact: <sip:caller@host5.example.net>\n"
            "Content-Type: application/sdp\n"
            "Content-Length: 159\n"
            "\n"
            "v=0\no=mhandley 29739 7272939 IN IP4 192.0.2.5\ns=-\nc=IN IP4 192.0.2.5\nt=3149328700 0\n"
            "m=audio 49217 RTP/AVP 0 12\nm=video 3227 RTP/AVP 31\na=rtpmap:31 LPC\n"),
       false, 400, "Request-URI"},
      {"lwsruri", "3.1.2.8",
       crlf("INVITE sip:user@example.com; lr SIP/2.0\n"
            "To: sip:user@example.com;tag=3xfe-9921883-z9f\n"
            "From: sip:caller@example.net;tag=231413434\n"
            "Max-Forwards: 5\n"
            "Call-ID: lwsruri.asdfasdoeoi2323-asdfwrn23-asd834rk423\n"
            "CSeq: 2130706432 INVITE\n"
            "Via: SIP/2.0/UDP $SENTBY;branch=z9hG4bKkdjuw2395\n"
            "Contact: <sip:caller@host1.example.net>\n"
            "Content-Type: application/sdp\n"
            "Content-Length: 159\n"
            "\n"
            "v=0\no=mhandley 29739 7272939 IN IP4 192.0.2.1\ns=-\nc=IN IP4 192.0.2.1\nt=3149328700 0\n"
            "m=audio 49217 RTP/AVP 0 12\nm=video 3227 RTP/AVP 31\na=rtpmap:31 LPC\n"),
       false, 400},
      {"lwsstart", "3.1.2.9",
       crlf("INVITE  sip:user@example.com  SIP/2.0\n"
            "Max-Forwards: 8\n"
            "To: sip:user@example.com\n"
            "From: sip:caller@example.net;tag=8814\n"
            "Call-ID: lwsstart.dfknq234oi243099adsdfnawe3@example.com\n"
            "CSeq: 1893884 INVITE\n"
            "Via: SIP/2.0/UDP $SENTBY;branch=z9hG4bKkdjuw3923\n"
            "Contact: <sip:caller@host1.example.net>\n"
            "Content-Type: application/sdp\n"
            "Content-Length: 150\n"
            "\n" +
            sdp("192.0.2.1", "192.0.2.1")),
       false, 400},
      {"trws", "3.1.2.10",
       crlf("OPTIONS sip:remote-target@example.com SIP/2.0  \n"
            "Via: SIP/2.0/TCP $SENTBY;branch=z9hG4bK-3s8d2g\n"
            "Max-Forwards: 70\n"
            "To: <sip:remote-target@example.com>\n"
            "From: <sip:local-resource@example.com>;tag=329429089\n"
            "Call-ID: trws.oicu34958239neffasdhr2345r\n"
            "Accept: application/sdp\n"
            "CSeq: 238923 OPTIONS\n"
            "Content-Length: 0\n\n"),
       false, 400},
      {"escruri", "3.1.2.11",
       crlf("INVITE sip:user@example.com?Route=%3Csip:example.com%3E SIP/2.0\n"
            "To: sip:user@example.com\n"
            "From: sip:caller@example.net;tag=341518\n"
            "Max-Forwards: 7\n"
            "Contact: <sip:caller@host39923.example.net>\n"
            "Call-ID: escruri.23940-asdfhj-aje3br-234q098w-fawerh2q-h4n5\n"
            "CSeq: 392 INVITE\n"
            "Via: SIP/2.0/UDP $SENTBY;branch=z9hG4bKkdjuw\n"
            "Content-Type: application/sdp\n"
            "Content-Length: 150\n"
            "\n" +
            sdp("192.0.2.1", "192.0.2.1")),
       false, 400, "Request-URI"},
      {"baddate", "3.1.2.12",
       crlf("INVITE sip:user@example.com SIP/2.0\n"
            "To: sip:user@example.com\n"
            "From: sip:caller@example.net;tag=2234923\n"
            "Max-Forwards: 70\n"
            "Call-ID: baddate.239423mnsadf3j23lj42--sedfnm234\n"
            "CSeq: 1392934 INVITE\n"
            "Via: SIP/2.0/UDP $SENTBY;branch=z9hG4bKkdjuw\n"
            "Date: Fri, 01 Jan 2010 16:00:00 EST\n"
            "Contact: <sip:caller@host5.example.net>\n"
            "Content-Type: application/sdp\n"
            "Content-Length: 150\n"
            "\n" +
            sdp("192.0.2.5", "192.0.2.5")),
       false, 400, "Date"},
      {"regbadct", "3.1.2.13",
       crlf("REGISTER sip:example.com SIP/2.0\n"
            "To: sip:user@example.com\n"
            "From: sip:user@example.com;tag=998332\n"
            "Max-Forwards: 70\n"
            "Call-ID: regbadct.k345asrl3fdbv@10.0.0.1\n"
            "CSeq: 1 REGISTER\n"
            "Via: SIP/2.0/UDP $SENTBY;branch=z9hG4bKkdjuw\n"
            "Contact: sip:user@example.com?Route=%3Csip:sip.example.com%3E\n"
            "l: 0\n\n"),
       false, 400, "Contact"},
      {"badaspec", "3.1.2.14",
       crlf("OPTIONS sip:user@example.org SIP/2.0\n"
            "Via: SIP/2.0/UDP $SENTBY;branch=z9hG4bKkdju43234\n"
            "Max-Forwards: 70\n"
            "From: \"Bell, Alexander\" <sip:a.g.bell@example.com>;tag=433423\n"
            "To: \"Watson, Thomas\" < sip:t.watson@example.org >\n"
            "Call-ID: badaspec.sdf0234n2nds0a099u23h3hnnw009cdkne3\n"
            "Accept: application/sdp\n"
            "CSeq: 3923239 OPTIONS\n"
            "l: 0\n\n"),
       false, 400, "To"},
      {"baddn", "3.1.2.15",
       crlf("OPTIONS sip:t.watson@example.org SIP/2.0\n"
            "Via:     SIP/2.0/UDP $SENTBY;branch=z9hG4bKkdjuw\n"
            "Max-Forwards:      70\n"
            "From:    Bell, Alexander <sip:a.g.bell@example.com>;tag=43\n"
            "To:      Watson, Thomas <sip:t.watson@example.org>\n"
            "Call-ID: baddn.31415@c.example.com\n"
            "Accept: application/sdp\n"
            "CSeq:    3923239 OPTIONS\n"
            "l: 0\n\n"),
       false, 400, "From"},
      {"badvers", "3.1.2.16",
       crlf("OPTIONS sip:t.watson@example.org SIP/7.0\n"
            "Via:     SIP/7.0/UDP $SENTBY;branch=z9hG4bKkdjuw\n"
            "Max-Forwards:     70\n"
            "From:    A. Bell <sip:a.g.bell@example.com>;tag=qweoiqpe\n"
            "To:      T. Watson <sip:t.watson@example.org>\n"
            "Call-ID: badvers.31417@c.example.com\n"
            "CSeq:    1 OPTIONS\n"
            "l: 0\n\n"),
       false, 505},
      {"mismatch01", "3.1.2.17",
       crlf("OPTIONS sip:user@example.com SIP/2.0\n"
            "To: sip:j.user@example.com\n"
            "From: sip:caller@example.net;tag=34525\n"
            "Max-Forwards: 6\n"
            "Call-ID: mismatch01.dj0234sxdfl3\n"
            "CSeq: 8 INVITE\n"
            "Via: SIP/2.0/UDP $SENTBY;branch=z9hG4bKkdjuw\n"
            "l: 0\n\n"),
       false, 400, "CSeq"},
      {"mismatch02", "3.1.2.18",
       crlf("NEWMETHOD sip:user@example.com SIP/2.0\n"
            "To: sip:j.user@example.com\n"
            "From: sip:caller@example.net;tag=34525\n"
            "Max-Forwards: 6\n"
            "Call-ID: mismatch02.dj0234sxdfl3\n"
            "CSeq: 8 INVITE\n"
            "Contact: <sip:caller@host.example.net>\n"
            "Via: SIP/2.0/UDP $SENTBY;branch=z9hG4bKkdjuw\n"
            "Content-Type: application/sdp\n"
            "l: 138\n"
            "\n"
            "v=0\no=mhandley 29739 7272939 IN IP4 192.0.2.1\nc=IN IP4 192.0.2.1\nm=audio 49217 RTP/AVP 0 12\n"
            "m=video 3227 RTP/AVP 31\na=rtpmap:31 LPC\n"),
       false, 400, "CSeq"},
      {"bigcode", "3.1.2.19",
       crlf("SIP/2.0 4294967301 better not break the receiver\n"
            "Via: SIP/2.0/UDP $SENTBY;branch=z9hG4bK98sh4\n"
            "Call-ID: bigcode.asdof3uj203asdnf3429uasdhfas3ehjasdfas9i\n"
            "CSeq: 353494 INVITE\n"
            "From: <sip:user@example.com>;tag=39ansfi3\n"
            "To: <sip:user@example.edu>;tag=902jndnke3\n"
            "Content-Length: 0\n"
            "Contact: <sip:user@host105.example.com>\n\n"),
       false, 0},
      // Beyond the RFC's: each scalar past 2^32 (and the Content-Length past
      // 2^64) alone, as a request otherwise plain.
      {"cseq-past-2^32", "-",
       crlf("OPTIONS sip:user@example.com SIP/2.0\n"
            "Via: SIP/2.0/UDP $SENTBY;branch=z9hG4bKscalar1\n"
            "To: <sip:user@example.com>\nFrom: <sip:caller@example.net>;tag=1\n"
            "Call-ID: scalar.cseq\nCSeq: 4294967297 OPTIONS\nMax-Forwards: 70\nContent-Length: 0\n\n"),
       false, 400, "CSeq"},
      {"max-forwards-past-2^32", "-",
       crlf("OPTIONS sip:user@example.com SIP/2.0\n"
            "Via: SIP/2.0/UDP $SENTBY;branch=z9hG4bKscalar2\n"
            "To: <sip:user@example.com>\nFrom: <sip:caller@example.net>;tag=1\n"
            "Call-ID: scalar.maxforwards\nCSeq: 1 OPTIONS\nMax-Forwards: 4294967366\nContent-Length: 0\n\n"),
       false, 400, "Max-Forwards"},
      {"expires-past-2^32", "-",
       crlf("OPTIONS sip:user@example.com SIP/2.0\n"
            "Via: SIP/2.0/UDP $SENTBY;branch=z9hG4bKscalar3\n"
            "To: <sip:user@example.com>\nFrom: <sip:caller@example.net>;tag=1\n"
            "Call-ID: scalar.expires\nCSeq: 1 OPTIONS\nMax-Forwards: 70\nExpires: 4294967297\n"
            "Content-Length: 0\n\n"),
       false, 400, "Expires"},
      {"content-length-past-2^32", "-",
       crlf("OPTIONS sip:user@example.com SIP/2.0\n"
            "Via: SIP/2.0/UDP $SENTBY;branch=z9hG4bKscalar4\n"
            "To: <sip:user@example.com>\nFrom: <sip:caller@example.net>;tag=1\n"
            "Call-ID: scalar.contentlength\nCSeq: 1 OPTIONS\nMax-Forwards: 70\nContent-Length: 4294967296\n\n"),
       false, 400, "Content-Length", TortureStream::kClosed},
      {"content-length-past-2^64", "-",
       crlf("OPTIONS sip:user@example.com SIP/2.0\n"
            "Via: SIP/2.0/UDP $SENTBY;branch=z9hG4bKscalar5\n"
            "To: <sip:user@example.com>\nFrom: <sip:caller@example.net>;tag=1\n"
            "Call-ID: scalar.contentlength2\nCSeq: 1 OPTIONS\nMax-Forwards: 70\n"
            "Content-Length: 36893488147419103232\n\n"),
       false, 400, "Content-Length", TortureStream::kClosed},
      {"all-scalars-past-2^32", "-",
       crlf("REGISTER sip:example.com SIP/2.0\n"
            "Via: SIP/2.0/UDP $SENTBY;branch=z9hG4bKscalar6\n"
            "To: <sip:user@example.com>\nFrom: <sip:user@example.com>;tag=2\n"
            "CSeq: 36893488147419103232 REGISTER\nCall-ID: scalar.all\nMax-Forwards: 4294967296\n"
            "Expires: 4294967296\nContent-Length: 4294967296\n\n"),
       // The fault named is the CSeq's in a datagram, the framing's on a stream.
       false, 400, nullptr, TortureStream::kClosed},
  };
}

}  // namespace stacktest
