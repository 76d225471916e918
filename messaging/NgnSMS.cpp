/*
 * Builds the text sent for each kind of chat message and takes received text apart into the same
 * fields, so an escape written on one side is undone on the other. Builders end in initWithKind,
 * initWithPresentation or initWithCommand, which fill a new body without the lock because no other
 * thread can hold it yet. In the other direction, parse cuts off what was added around the body,
 * stores the rest, then treats it as markup, a bare link or plain text; markup goes on to
 * parseXml. The mutex is not recursive, so code that holds it uses the fields directly and calls
 * checkUrlTypeLocked, never the public accessors.
 */
#include "messaging/NgnSMS.h"

#include <cstdio>
#include <cstdlib>

#include "messaging/NgnSMSText.h"
#include "platform/Bundle.h"

using ngnsms::containsNoCase;
using ngnsms::equalsNoCase;
using ngnsms::replaceAll;

namespace {

// parse looks for "<?xml" to tell markup from plain text, so a built body without this line would
// be shown as its own source.
const char kProlog[] = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n";

std::string localized(const std::string& key) { return platform::Bundle::main().localizedString(key); }

std::string attributeUrl(const std::string& url) { return NgnSMS::makeValidAttributeUrl(url); }

// A presentation field as element text: only the three characters that
// would break the markup are escaped, so the usual fields (a command, a page
// number, a meeting id) are sent exactly as before; the parser decodes them.
std::string elementText(const std::string& text) {
  // Traced through a round trip, "a&b" is sent as "a&amp;b"; parse turns that into "a&amp;amp;b",
  // libxml2 hands back "a&amp;b", and decodeXMLString restores "a&b".
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The URL is escaped only inside the body; the field set by initWithKind keeps it as given. The
// caption needs the stronger makeValidXMLString because it becomes element text.
std::shared_ptr<NgnSMS> mediaSMS(NgnSMSKind kind, const char* element, const char* captionedElement,
                                 const std::string& url, const std::string& caption) {
  std::string body = kProlog;
  if (caption.empty()) {
    body += "<" + std::string(element) + " src=\"" + attributeUrl(url) + "\" />";
    return NgnSMS::initWithKind(kind, url, body);
  }
  body += "<" + std::string(captionedElement) + " src=\"" + attributeUrl(url) + "\" >" +
          NgnSMS::makeValidXMLString(caption) + "</" + captionedElement + ">";
  return NgnSMS::initWithKind(kind, url, body, caption);
}

}  // namespace

// ---- Builders ----

std::shared_ptr<NgnSMS> NgnSMS::textSMS(const std::string& text) { return initWithKind(NgnSMSKindText, text, text); }

std::shared_ptr<NgnSMS> NgnSMS::imageSMS(const std::string& url, const std::string& caption) {
  return mediaSMS(NgnSMSKindImage, "img", "img", url, caption);
}

std::shared_ptr<NgnSMS> NgnSMS::audioSMS(const std::string& url, const std::string& caption) {
  return mediaSMS(NgnSMSKindAudio, "audio", "audio", url, caption);
}

std::shared_ptr<NgnSMS> NgnSMS::videoSMS(const std::string& url, const std::string& caption) {
  return mediaSMS(NgnSMSKindVideo, "video", "video", url, caption);
}

std::shared_ptr<NgnSMS> NgnSMS::VCardSMS(const std::string& url, const std::string& caption) {
  // The two spellings are equivalent to the parser, which compares element names without regard to
  // case.
  return mediaSMS(NgnSMSKindVCard, "vcard", "vCard", url, caption);
}

std::shared_ptr<NgnSMS> NgnSMS::locationSMS(const std::string& value, const std::string& mapUrl) {
  std::string body =
      std::string(kProlog) + "<location value=\"" + attributeUrl(value) + "\" img=\"" + attributeUrl(mapUrl) + "\" />";
  return initWithKind(NgnSMSKindLocation, value, body, {}, mapUrl);
}

std::shared_ptr<NgnSMS> NgnSMS::locationSMS(double latitude, double longitude, const std::string& mapUrl) {
  char value[96];
  // "%f" writes six decimals, so 31.5 and 121.25 become "31.500000,121.250000".
  std::snprintf(value, sizeof value, "%f,%f", latitude, longitude);
  return locationSMS(std::string(value), mapUrl);
}

std::shared_ptr<NgnSMS> NgnSMS::presentaionSMS(const std::string& command, const std::string& value,
                                               const std::string& meetingId) {
  return initWithPresentation(command, value, meetingId);
}

std::shared_ptr<NgnSMS> NgnSMS::presentationDocumentSMS(const std::string& url, const std::string& meetingId) {
  auto sms = initWithPresentation("DL", url, meetingId);
  // Replaces the text made by initWithPresentation, which puts the value in VALUE: once the parser
  // has read the command "DL" it skips VALUE and takes the value from URL. CMD must therefore stay
  // ahead of URL.
  sms->stringToParse_ = std::string(kProlog) + "<DF><CMD>DL</CMD><URL>" + elementText(url) + "</URL><MID>" +
                        elementText(meetingId) + "</MID></DF>";
  return sms;
}

std::shared_ptr<NgnSMS> NgnSMS::commandSMS(const std::string& command, const std::string& value,
                                           const std::string& meetingId) {
  return initWithCommand(command, value, meetingId);
}

// ---- Initialisers ----

std::shared_ptr<NgnSMS> NgnSMS::initWithKind(NgnSMSKind kind, const std::string& parameter, const std::string& content,
                                             const std::string& caption, const std::string& mapUrl) {
  auto sms = std::make_shared<NgnSMS>();
  sms->smsKind_ = kind;
  sms->stringToParse_ = content;
  // Kinds without a branch of their own, such as plain text (0), put the parameter in text_.
  if (kind & (NgnSMSKindAudio | NgnSMSKindVideo)) {
    sms->url_ = parameter;
  } else if (kind & NgnSMSKindImage) {
    sms->image_ = parameter;
  } else if (kind & NgnSMSKindLocation) {
    sms->location_ = parameter;
    sms->image_ = mapUrl;
  } else if (kind & NgnSMSKindVCard) {
    sms->url_ = parameter;
  } else {
    sms->text_ = parameter;
  }
  // Comes after the branches so that a caption wins over a parameter stored as text.
  if (!caption.empty()) sms->text_ = caption;
  return sms;
}

std::shared_ptr<NgnSMS> NgnSMS::initWithPresentation(const std::string& command, const std::string& value,
                                                     const std::string& meetingId) {
  auto sms = std::make_shared<NgnSMS>();
  sms->smsKind_ = NgnSMSKindPresentation;
  sms->cmdKey_ = command;
  sms->cmdValue_ = value;
  sms->meetingId_ = meetingId;
  sms->contentType_ = "application/presentation+xml";
  sms->stringToParse_ = std::string(kProlog) + "<DF><CMD>" + elementText(command) + "</CMD><VALUE>" +
                        elementText(value) + "</VALUE><MID>" + elementText(meetingId) + "</MID></DF>";
  return sms;
}

std::shared_ptr<NgnSMS> NgnSMS::initWithCommand(const std::string& command, const std::string& value,
                                                const std::string& meetingId) {
  auto sms = std::make_shared<NgnSMS>();
  sms->smsKind_ = NgnSMSKindCommand;
  sms->cmdKey_ = command;
  sms->cmdValue_ = value;
  sms->meetingId_ = meetingId;
  sms->contentType_ = "application/cmd+xml";
  sms->stringToParse_ = std::string(kProlog) + "<command cmd=\"" + attributeUrl(command) + "\" value=\"" +
                        attributeUrl(value) + "\" mid=\"" + attributeUrl(meetingId) + "\" />";
  return sms;
}

std::shared_ptr<NgnSMS> NgnSMS::initWithString(const std::string& text, const std::string& contentType) {
  auto sms = std::make_shared<NgnSMS>();
  sms->parse(text, contentType);
  return sms;
}

// ---- Receive steps ----

void NgnSMS::parse(const std::string& received, const std::string& contentType) {
  std::lock_guard lock(mutex_);
  contentType_ = contentType;
  std::string s = received;

  // A group message carries its sender after the body.
  std::string senderSuffix;
  // Left in place, the suffix would follow the root element and make the markup malformed. It is
  // put back only where the body is kept as plain text below.
  if (auto at = s.find("<sender>"); at != std::string::npos) {
    senderSuffix = s.substr(at);
    s.erase(at);
  }

  // "[Offline message - <seconds>]" in front of a message stored by the server.
  // Only in front: the same words inside a text or a caption are the
  // sender's, and reading them as the notice would cut the body.
  static const std::string kOffline = "[Offline message - ";
  if (auto at = s.find_first_not_of(" \t"); at != std::string::npos && s.compare(at, kOffline.size(), kOffline) == 0) {
    auto close = s.find(']', at);
    if (close != std::string::npos) {
      std::string number = s.substr(at + kOffline.size(), close - at - kOffline.size());
      char* end = nullptr;
      double seconds = std::strtod(number.c_str(), &end);
      // For "[Offline message - 120]hi" the number is "120", the date becomes 120 and "hi"
      // remains. If no number can be read the date stays unset, but the notice is still removed.
      if (end != number.c_str()) contentDate_ = seconds;
      s = s.substr(close + 1);
    }
  }

  // "*** User <name> is offline!" notices of the server.
  static const std::string kUser = "*** User";
  static const std::string kIsOffline = "is offline!";
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test.
  if (s.rfind(kUser, 0) == 0) {
    if (auto at = s.find(kIsOffline, kUser.size()); at != std::string::npos) {
      std::string user = s.substr(kUser.size(), at - kUser.size());
      s = replaceAll(localized("User %@ is offline!"), "%@", user);
    }
  }

  if (auto open = s.find("<filename>"); open != std::string::npos) {
    auto from = open + 10;
    if (auto close = s.find("</filename>", from); close != std::string::npos) {
      suggestionFileName_ = ngnsms::trim(s.substr(from, close - from), " \"");
    }
  }

  // Must be set before parseXml runs, which falls back on it when a body is too large or nested
  // too deeply. It keeps "<br>" as received; only the working copy is changed, since an unclosed
  // "<br>" would break the markup.
  stringToParse_ = ngnsms::trim(s, " \t");
  std::string w = replaceAll(stringToParse_, "<br>", "\r\n");

  if (containsNoCase(w, "<?xml")) {
    // Escaping every "&" lets entities XML does not define, such as "&nbsp;", pass through libxml2
    // as ordinary characters. The caption "a&nbsp;b" goes in as "a&amp;nbsp;b", comes out as
    // "a&nbsp;b" and is decoded to "a b".
    if (!parseXml(replaceAll(w, "&", "&amp;"))) text_ = w + senderSuffix;
  } else if (containsNoCase(w, "<html")) {
    // "&nbsp;" has to be replaced first; once "&" is escaped the pattern no longer matches.
    std::string html = replaceAll(replaceAll(w, "&nbsp;", " "), "&", "&amp;");
    if (!parseXml("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n" + html)) text_ = w + senderSuffix;
  } else if (w.rfind("http://", 0) == 0 || w.rfind("https://", 0) == 0) {
    checkUrlTypeLocked(w);
  } else {
    text_ = w + senderSuffix;
  }

  // Runs last because the steps above set the kind from the content. A link ending in "clip.amr"
  // is first classed as audio, then becomes PTT here and keeps its url_.
  if (contentType_ == "application/ptt") {
    smsKind_ = NgnSMSKindPTT;
  } else if (contentType_ == "application/presentation+xml") {
    smsKind_ = NgnSMSKindPresentation;
  }
}

void NgnSMS::checkUrlType(const std::string& url) {
  std::lock_guard lock(mutex_);
  checkUrlTypeLocked(url);
}

// The caller must hold the lock. The kind is replaced, not combined with earlier bits; when the
// link becomes the text, the kind is left alone. The parser uses the result to keep its raw text
// in step with text_.
bool NgnSMS::checkUrlTypeLocked(const std::string& url) {
  std::string ext = ngnsms::lowercase(ngnsms::urlPathExtension(url));
  if (ext == "mp4" || ext == "3gp" || ext == "mov") {
    smsKind_ = NgnSMSKindVideo;
    url_ = url;
  } else if (ext == "m4a" || ext == "amr" || ext == "mp3") {
    smsKind_ = NgnSMSKindAudio;
    url_ = url;
  } else if (ext == "jpg" || ext == "png" || ext == "bmp" || ext == "jpeg" || ext == "gif") {
    smsKind_ = NgnSMSKindImage;
    image_ = url;
  } else if (ext == "vcf") {
    smsKind_ = NgnSMSKindVCard;
    url_ = url;
  } else {
    text_ = url;
    return true;
  }
  return false;
}

// ---- Other operations ----

std::string NgnSMS::contentType() const {
  std::lock_guard lock(mutex_);
  if (!contentType_.empty()) return contentType_;
  // 0x19F is location, image, audio, video and contact card (0x1F) plus the two whiteboard bits
  // (0x80 and 0x100). Kinds matched by no test here, such as group chat, end as "text/plain".
  if (smsKind_ & 0x19F) return "text/html";
  if (smsKind_ & NgnSMSKindCommand) return "application/cmd+xml";
  if (smsKind_ & NgnSMSKindPresentation) return "application/presentation+xml";
  if (smsKind_ & NgnSMSKindPTT) return "application/ptt";
  return "text/plain";
}

std::string NgnSMS::getDescription() const {
  std::lock_guard lock(mutex_);
  // A parsed body may carry several bits, so the order of these tests decides: a picture together
  // with a video reads "[Image]".
  if (smsKind_ & NgnSMSKindLocation) return localized("[Location]");
  if (smsKind_ & NgnSMSKindImage) return localized("[Image]");
  if (smsKind_ & NgnSMSKindAudio) return localized("[Audio]");
  if (smsKind_ & NgnSMSKindVideo) return localized("[Video]");
  if (smsKind_ & NgnSMSKindVCard) return localized("[VCard]");
  if (smsKind_ & NgnSMSKindCommand) {
    if (equalsNoCase(cmdKey_, "friend") && equalsNoCase(cmdValue_, "invite")) {
      return replaceAll(localized("%@ request as your friend. "), "%@", "");
    }
    if (cmdValue_ == "accept") return localized("I've accepted your friend request. Now let's chat!");
    return localized("[Command]");
  }
  if (smsKind_ & NgnSMSKindPresentation) return localized("[Presentation]");
  if (smsKind_ & (NgnSMSKindWhiteBoard | NgnSMSKindWhiteBoardOpen)) return localized("[WhiteBoard]");
  return text_;
}

void NgnSMS::resetContent() {
  std::lock_guard lock(mutex_);
  if (urlLocal_.empty() || url_.empty()) return;
  // Only the stored text changes, so url_ must already hold the uploaded address when this is
  // called.
  stringToParse_ = replaceAll(stringToParse_, urlLocal_, url_);
}

std::string NgnSMS::makeValidAttributeUrl(const std::string& url) {
  std::string out;
  out.reserve(url.size());
  for (char c : url) {
    switch (c) {
      case '"':
        out += "%22";
        break;
      case '<':
        out += "%3C";
        break;
      case '>':
        out += "%3E";
        break;
      // "&" stays bare: parse escapes it before libxml2 sees it, and the parser's attribute reader
      // gives it back.
      default:
        out += c;
    }
  }
  return out;
}

std::string NgnSMS::makeValidXMLString(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 16);
  // Each input character is looked at once, so the "&" of an entity just written is not escaped
  // again: "a <b" becomes "a&nbsp;&lt;b".
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case ' ':
        out += "&nbsp;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string NgnSMS::decodeXMLString(const std::string& text) {
  // Each length must equal that of its entity, or the comparison below never matches.
  static const struct {
    const char* entity;
    size_t length;
    char replacement;
  } kEntities[] = {{"&quot;", 6, '"'}, {"&amp;", 5, '&'},   {"&lt;", 4, '<'},   {"&gt;", 4, '>'},
                   {"&nbsp;", 6, ' '}, {"&apos;", 6, '\''}, {"&#039;", 6, '\''}};
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    bool matched = false;
    if (text[i] == '&') {
      for (const auto& e : kEntities) {
        if (text.compare(i, e.length, e.entity) == 0) {
          out += e.replacement;
          // Skipping the whole entity prevents a second decoding: "&amp;lt;" yields "&" and then
          // copies "lt;", giving "&lt;" and not "<".
          i += e.length;
          matched = true;
          break;
        }
      }
    }
    // An "&" that starts no listed entity, or one cut short at the end of the text, is copied as
    // it stands.
    if (!matched) out += text[i++];
  }
  return out;
}
