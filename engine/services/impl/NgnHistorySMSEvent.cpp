/*
 * Holds a chat message of the history: its body, the parser made from that body, and the local
 * copies of its media. The parsed kind decides the media type and which URL counts as the media.
 * From that URL come the local file's path and, beside it, the thumbnail's. Pictures are fetched
 * when first needed and then read from disk. mutex_ guards the body, the parser and the display
 * flags; methods ending in Locked expect it to be held already, and downloads run without it.
 */
#include "engine/services/impl/NgnHistorySMSEvent.h"

#include <system_error>
#include <vector>

#include "engine/services/impl/NgnFileUtils.h"
#include "engine/services/impl/NgnImage.h"
#include "engine/services/impl/NgnMediaFetch.h"
#include "messaging/NgnSMS.h"
#include "messaging/NgnSMSText.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/Paths.h"

namespace fs = std::filesystem;

namespace {

constexpr int kThumbnailHeight = 120;

std::mutex g_fetcherMutex;
NgnHistorySMSEvent::MediaFetcher g_fetcher;

// The fetcher is copied out, so a slow download does not hold g_fetcherMutex and setMediaFetcher
// can swap it meanwhile.
std::optional<std::string> fetch(const std::string& url) {
  NgnHistorySMSEvent::MediaFetcher fetcher;
  {
    std::lock_guard lock(g_fetcherMutex);
    fetcher = g_fetcher;
  }
  return fetcher ? fetcher(url) : NgnMediaFetch::get(url);
}

// Empty parts are kept: "a=1&&b=2" gives "a=1", "" and "b=2". Empty text gives one empty part.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t from = 0;
  while (true) {
    auto at = text.find(separator, from);
    parts.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) break;
    from = at + 1;
  }
  return parts;
}

// A name from a message must stay one file inside the media folder.
std::string plainFileName(std::string name) {
  // Both kinds of slash count, whatever the platform: "../x\\a.png" leaves "a.png".
  auto slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name = name.substr(slash + 1);
  std::string out;
  for (char c : name) {
    if (c != '\0') out += c;
  }
  // These two names would mean a folder. The empty result becomes "tmp" in localMediaFileLocked.
  if (out == "." || out == "..") out.clear();
  return out;
}

bool isPicture(NgnSMSKind kind) { return kind & (NgnSMSKindImage | NgnSMSKindLocation); }

}  // namespace

NgnHistorySMSEvent::NgnHistorySMSEvent(int status, std::string party)
    : NgnHistoryEvent(MediaType_SMS, std::move(party)) {
  setSchedule(0);
  setStatus(status);
  // The whole status is compared, not its bits: 1 or 8 marks the entry as seen, while 33 (outgoing
  // and delivered) does not.
  if (status == HistoryEventStatus_Outgoing || status == HistoryEventStatus_Failed) setSeen(true);
}

// The body is not parsed here, and the media type stays as stored. parserLocked parses on first
// use, with an empty content type.
NgnHistorySMSEvent::NgnHistorySMSEvent(FromRow key, int mediaType, std::string content)
    : NgnHistoryEvent(key, mediaType), content_(std::move(content)) {}

std::shared_ptr<NgnHistorySMSEvent> NgnHistorySMSEvent::initWithStatus(int status, const std::string& party) {
  return std::make_shared<NgnHistorySMSEvent>(status, party);
}

std::shared_ptr<NgnHistorySMSEvent> NgnHistorySMSEvent::initWithStatus(int status, const std::string& party,
                                                                       const std::string& content,
                                                                       const std::optional<std::string>& contentType) {
  auto event = std::make_shared<NgnHistorySMSEvent>(status, party);
  event->content_ = content;
  event->contentType_ = contentType;
  event->smsParser_ = NgnSMS::initWithString(content, contentType.value_or(""));
  // The body is given as received, so a date inside it replaces the creation time as start and
  // end.
  event->refineFromBody(true);
  return event;
}

std::shared_ptr<NgnHistorySMSEvent> NgnHistorySMSEvent::initWithStatus(int status, const std::string& party,
                                                                       std::shared_ptr<NgnSMS> sms) {
  auto event = std::make_shared<NgnHistorySMSEvent>(status, party);
  // refineFromBody uses the parser without a check, so a missing message becomes an empty one.
  if (!sms) sms = std::make_shared<NgnSMS>();
  event->content_ = sms->fullString();
  event->smsParser_ = std::move(sms);
  // A date inside the message is not taken over here; the entry keeps its creation time.
  event->refineFromBody(false);
  return event;
}

// Needs smsParser_ to be set and takes no lock, as it runs before the new entry is handed out.
// Later tests override earlier ones: a kind with both the presentation and the document-open bit
// ends as 64. A whiteboard becomes 128 without a meeting id and 64 with one.
void NgnHistorySMSEvent::refineFromBody(bool takeDate) {
  NgnSMSKind kind = smsParser_->smsKind();
  if (kind & NgnSMSKindPresentation) setMediaType(MediaType_Presentation);
  if (kind & (NgnSMSKindWhiteBoard | NgnSMSKindWhiteBoardOpen)) {
    setMediaType(smsParser_->meetingId().empty() ? MediaType_WhiteBoard : MediaType_MeetingWhiteBoard);
  }
  if (kind & NgnSMSKindDocumentOpen) setMediaType(MediaType_MeetingWhiteBoard);
  if (takeDate && smsParser_->contentDate()) {
    setStart(*smsParser_->contentDate());
    setEnd(*smsParser_->contentDate());
  }
  // Has to follow the date change: the base constructor made the id from the creation time, and it
  // must match the final start.
  setMsgId(msgIdForStart(start()));
}

std::string NgnHistorySMSEvent::content() const {
  std::lock_guard lock(mutex_);
  return content_;
}

void NgnHistorySMSEvent::setContent(std::string content) {
  std::lock_guard lock(mutex_);
  content_ = std::move(content);
  // The old parser describes the old body; the next use parses the new one. A caller that already
  // holds the old parser keeps it alive.
  smsParser_.reset();
}

// Hands out the entry's own parser, not a copy. The lock covers making it, not what the caller
// does with it later, and changes made through it do not reach content_ by themselves.
std::shared_ptr<NgnSMS> NgnHistorySMSEvent::getSMSParser() {
  std::lock_guard lock(mutex_);
  return parserLocked();
}

std::shared_ptr<NgnSMS> NgnHistorySMSEvent::parserLocked() {
  if (!smsParser_) smsParser_ = NgnSMS::initWithString(content_, contentType_.value_or(""));
  return smsParser_;
}

int NgnHistorySMSEvent::messageStatus() const {
  std::lock_guard lock(mutex_);
  return messageStatus_;
}

void NgnHistorySMSEvent::setMessageStatus(int status) {
  std::lock_guard lock(mutex_);
  messageStatus_ = status;
}

bool NgnHistorySMSEvent::showDate() const {
  std::lock_guard lock(mutex_);
  return showDate_;
}

void NgnHistorySMSEvent::setShowDate(bool show) {
  std::lock_guard lock(mutex_);
  showDate_ = show;
}

// ---- Media ----

void NgnHistorySMSEvent::setMediaFetcher(MediaFetcher fetcher) {
  // An empty function brings back the default, NgnMediaFetch::get.
  std::lock_guard lock(g_fetcherMutex);
  g_fetcher = std::move(fetcher);
}

fs::path NgnHistorySMSEvent::mediaFolder() { return platform::paths::documents() / "Vantrelmore/root/media"; }

std::optional<std::string> NgnHistorySMSEvent::getMediaUrl() {
  std::lock_guard lock(mutex_);
  return mediaUrlLocked();
}

// Pictures and locations use the image URL, even if a file bit is set as well; the other media
// kinds use the plain URL. A text message, or an empty URL, gives nothing.
std::optional<std::string> NgnHistorySMSEvent::mediaUrlLocked() {
  auto sms = parserLocked();
  NgnSMSKind kind = sms->smsKind();
  std::string url;
  if (isPicture(kind)) {
    url = sms->image();
  } else if (kind & (NgnSMSKindAudio | NgnSMSKindVideo | NgnSMSKindVCard | NgnSMSKindFile)) {
    url = sms->url();
  }
  if (url.empty()) return std::nullopt;
  return url;
}

std::optional<fs::path> NgnHistorySMSEvent::getLocalMediaFile() {
  std::lock_guard lock(mutex_);
  return localMediaFileLocked();
}

// Works the path out anew on each call: choose the URL, derive a name, clean it, place it under
// the media folder. It may also store a name found in the URL in the parser, which
// setSuggestFileName then treats as already given.
std::optional<fs::path> NgnHistorySMSEvent::localMediaFileLocked() {
  auto sms = parserLocked();
  std::optional<std::string> url;
  // A local URL wins over the one in the message, both for the name and for the folder.
  if (!sms->urlLocal().empty()) {
    url = sms->urlLocal();
  } else {
    url = mediaUrlLocked();
  }
  if (!url) return std::nullopt;

  std::string name = ngnsms::urlLastPathComponent(*url);
  platform::log::line("getLocalMediaFile " + *url + ", " + name);

  // The last path component of such a URL names the script, not the file, so the name has to come
  // from the query.
  if (ngnsms::urlPathExtension(*url) == "php") {
    std::vector<std::string> parts = split(ngnsms::urlQuery(*url), '&');
    bool named = false;
    for (const auto& part : parts) {
      if (part.rfind("filename=", 0) == 0) {
        // Skips the 9 characters of "filename=". With "filename=a%2Fb.mp3" the name is "a/b.mp3"
        // here, "b.mp3" after plainFileName and "b.m4a" at the end, if the sanitizer leaves it
        // alone. If the parameter occurs twice, the last one wins.
        name = ngnsms::percentDecode(part.substr(9));
        sms->setSuggestionFileName(name);
        named = true;
      }
    }
    // Next in line are a name suggested earlier, then "f=" with an extension chosen by kind:
    // "f=12" in an audio message gives "12.m4a". With neither, the name is empty and becomes
    // "tmp".
    if (!named) {
      name = sms->suggestionFileName();
      if (name.empty()) {
        for (const auto& part : parts) {
          if (part.rfind("f=", 0) != 0) continue;
          NgnSMSKind kind = sms->smsKind();
          const char* ext = (kind & NgnSMSKindAudio)   ? ".m4a"
                            : (kind & NgnSMSKindVideo) ? ".3gp"
                            : (kind & NgnSMSKindVCard) ? ".vcf"
                                                       : ".png";
          name = ngnsms::percentDecode(part.substr(2)) + ext;
          break;
        }
      }
    }
  }
  // Cleaning has to come after percent-decoding, or a slash written as %2F would get through.
  name = NgnFileUtils::sanitizeNetworkFileName(plainFileName(name));
  if (name.empty()) name = "tmp";
  name = ngnsms::replaceAll(name, ".mp3", ".m4a");
  // Each message's file in a folder of its own (NgnFileUtils::attachmentFile).
  return NgnFileUtils::attachmentFile(mediaFolder(), *url, name, start());
}

std::optional<fs::path> NgnHistorySMSEvent::getLocalThumbnailsMediaFile() {
  std::lock_guard lock(mutex_);
  return thumbnailFileLocked();
}

std::optional<fs::path> NgnHistorySMSEvent::thumbnailFileLocked() {
  auto local = localMediaFileLocked();
  if (!local) return std::nullopt;
  std::string last = local->filename().string();
  if (last.empty()) last = "tmp";
  // The suffix goes after the full name, so "a.png" gets "a.png_thumb.png" in the same folder.
  fs::path thumb = local->parent_path() / (last + "_thumb.png");
  platform::log::line("getLocalThumbnailsMediaFile = " + thumb.string());
  return thumb;
}

// Blocks while it downloads if the file is not on disk yet. Returns null for kinds that are not
// pictures and when the fetch fails.
std::shared_ptr<NgnImage> NgnHistorySMSEvent::getImage() {
  std::unique_lock lock(mutex_);
  if (!isPicture(parserLocked()->smsKind())) return nullptr;
  auto local = localMediaFileLocked();
  auto url = mediaUrlLocked();
  std::error_code ec;
  if (local && fs::exists(*local, ec)) return NgnImage::imageWithContentsOfFile(*local);
  if (!url) return nullptr;
  lock.unlock();  // the fetch blocks: do not hold the entry meanwhile
  auto bytes = fetch(*url);
  if (!bytes) return nullptr;
  // A failed write is only logged: the caller still gets the picture from the bytes, and the next
  // call downloads it again.
  if (local && !platform::files::writeAtomically(*local, *bytes)) {
    platform::log::line("getImage: cannot write " + local->string());
  }
  return NgnImage::imageWithData(*bytes);
}

// Does not download: without a thumbnail or a local picture the result is null. getImage or
// keepLocalFileExist brings the picture in first.
std::shared_ptr<NgnImage> NgnHistorySMSEvent::getThumbnailsImage() {
  std::lock_guard lock(mutex_);
  auto thumb = thumbnailFileLocked();
  std::error_code ec;
  if (thumb && fs::exists(*thumb, ec)) return NgnImage::imageWithContentsOfFile(*thumb);
  return makeThumbnailLocked();
}

std::shared_ptr<NgnImage> NgnHistorySMSEvent::makeThumbnailLocked() {
  if (!isPicture(parserLocked()->smsKind())) return nullptr;
  auto local = localMediaFileLocked();
  auto thumb = thumbnailFileLocked();
  std::error_code ec;
  if (!local || !thumb || !fs::exists(*local, ec)) return nullptr;
  auto image = NgnImage::imageWithContentsOfFile(*local);
  if (!image) return nullptr;
  // Only shrinks: a picture 480 high becomes 120, one 90 high keeps its size.
  if (image->height() > kThumbnailHeight) image = image->scaledToHeight(kThumbnailHeight);
  if (!image->writePNG(*thumb)) platform::log::line("getThumbnailsImage: cannot write " + thumb->string());
  return image;
}

bool NgnHistorySMSEvent::setThumbnailsImage(const NgnImage* image) {
  std::lock_guard lock(mutex_);
  auto thumb = thumbnailFileLocked();
  if (!thumb) return false;
  // Null deletes the thumbnail. A file that is already absent is no error for fs::remove, so that
  // gives true as well. getThumbnailsImage can make it again from the local picture.
  if (!image) {
    std::error_code ec;
    fs::remove(*thumb, ec);
    return !ec;
  }
  return image->writePNG(*thumb);
}

// Makes sure the media file and, for pictures, the thumbnail are on disk. A message without media
// has nothing to keep and gives true.
bool NgnHistorySMSEvent::keepLocalFileExist() {
  std::unique_lock lock(mutex_);
  auto url = mediaUrlLocked();
  auto local = localMediaFileLocked();
  std::error_code ec;
  if (url && local && !fs::exists(*local, ec)) {
    lock.unlock();
    auto bytes = fetch(*url);
    if (!bytes || !platform::files::writeAtomically(*local, *bytes)) return false;
    // The Locked methods below need the mutex again. The body may have changed during the
    // download, so the kind and the thumbnail path are asked for afresh.
    lock.lock();
  }
  if (isPicture(parserLocked()->smsKind())) {
    auto thumb = thumbnailFileLocked();
    if (thumb && !fs::exists(*thumb, ec)) return makeThumbnailLocked() != nullptr;
  }
  return true;
}

void NgnHistorySMSEvent::resetContent() {
  std::lock_guard lock(mutex_);
  auto sms = parserLocked();
  sms->resetContent();
  std::string full = sms->fullString();
  // A suggested name appended to the stored body must survive the swap.
  const std::string suggested = sms->suggestionFileName();
  // The tag is added only if the old body had it and the new one lacks it, so it is neither lost
  // nor doubled.
  if (!suggested.empty() && content_.find("<filename>") != std::string::npos &&
      full.find("<filename>") == std::string::npos) {
    full += "<filename>" + suggested + "</filename>";
  }
  content_ = std::move(full);
}

bool NgnHistorySMSEvent::setSuggestFileName(const std::string& name) {
  std::lock_guard lock(mutex_);
  auto sms = parserLocked();
  // The first name stays; a later one is turned down and the body is left unchanged.
  if (!sms->suggestionFileName().empty()) return false;
  sms->setSuggestionFileName(name);
  // The name goes into the body as well as the parser, since setContent discards the parser and a
  // reloaded entry starts without one.
  content_ = sms->fullString() + "<filename>" + name + "</filename>";
  return true;
}
