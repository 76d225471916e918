// The body of one chat message of any kind: builds the text sent for each
// kind and parses a received or stored text back into its kind and fields.
//
// Threads: any thread. A body is built or parsed by one thread; once handed
// out (a history entry shares its body with the screens and the attachment
// threads) every accessor and setter takes the body's lock, and getters
// return copies.
// Ownership: shared; lives while the history entry, a screen or a transfer
// holds it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "messaging/NgnSMSKind.h"

class NgnSMS {
 public:
  NgnSMS() = default;

  // ---- Builders: each returns a new body holding the text to send. ----
  // A captioned builder given an empty caption returns the uncaptioned form.
  static std::shared_ptr<NgnSMS> textSMS(const std::string& text);
  static std::shared_ptr<NgnSMS> imageSMS(const std::string& url, const std::string& caption = {});
  static std::shared_ptr<NgnSMS> audioSMS(const std::string& url, const std::string& caption = {});
  static std::shared_ptr<NgnSMS> videoSMS(const std::string& url, const std::string& caption = {});
  // `value` is "latitude,longitude"; `mapUrl` the URL of a map picture.
  static std::shared_ptr<NgnSMS> locationSMS(const std::string& value, const std::string& mapUrl);
  static std::shared_ptr<NgnSMS> locationSMS(double latitude, double longitude, const std::string& mapUrl);
  static std::shared_ptr<NgnSMS> VCardSMS(const std::string& url, const std::string& caption = {});
  // The name is spelled so on purpose (it is the operation's known name).
  static std::shared_ptr<NgnSMS> presentaionSMS(const std::string& command, const std::string& value,
                                                const std::string& meetingId);
  // A shared document ("DL"): its address goes in the URL element, where
  // every receiver reads a "DL" value from.
  static std::shared_ptr<NgnSMS> presentationDocumentSMS(const std::string& url, const std::string& meetingId);
  static std::shared_ptr<NgnSMS> commandSMS(const std::string& command, const std::string& value = {},
                                            const std::string& meetingId = {});

  // ---- Initialisers ----
  // A body of `kind` whose text is `content`. `parameter` goes to url (audio,
  // video), image (picture), location (then `mapUrl` to image), url (contact
  // card) or text. A non-empty caption becomes the text for every kind.
  static std::shared_ptr<NgnSMS> initWithKind(NgnSMSKind kind, const std::string& parameter, const std::string& content,
                                              const std::string& caption = {}, const std::string& mapUrl = {});
  static std::shared_ptr<NgnSMS> initWithPresentation(const std::string& command, const std::string& value,
                                                      const std::string& meetingId);
  static std::shared_ptr<NgnSMS> initWithCommand(const std::string& command, const std::string& value,
                                                 const std::string& meetingId);
  // Parses a received or stored body. Never fails: what cannot be parsed is
  // kept as plain text, or as the fields collected before a parse error.
  static std::shared_ptr<NgnSMS> initWithString(const std::string& text, const std::string& contentType = {});

  // ---- Fields ----
  // The whole body as sent or stored.
  std::string fullString() const {
    std::lock_guard lock(mutex_);
    return stringToParse_;
  }
  std::string text() const {
    std::lock_guard lock(mutex_);
    return text_;
  }
  std::string image() const {
    std::lock_guard lock(mutex_);
    return image_;
  }
  std::string url() const {
    std::lock_guard lock(mutex_);
    return url_;
  }
  std::string location() const {
    std::lock_guard lock(mutex_);
    return location_;
  }
  NgnSMSKind smsKind() const {
    std::lock_guard lock(mutex_);
    return smsKind_;
  }
  std::string cmdKey() const {
    std::lock_guard lock(mutex_);
    return cmdKey_;
  }
  std::string cmdValue() const {
    std::lock_guard lock(mutex_);
    return cmdValue_;
  }
  std::string meetingId() const {
    std::lock_guard lock(mutex_);
    return meetingId_;
  }
  // The stored type when set; else derived from the kind.
  std::string contentType() const;
  // Send time of an offline message, seconds since 1970.
  std::optional<double> contentDate() const {
    std::lock_guard lock(mutex_);
    return contentDate_;
  }
  std::string urlLocal() const {
    std::lock_guard lock(mutex_);
    return urlLocal_;
  }
  std::string suggestionFileName() const {
    std::lock_guard lock(mutex_);
    return suggestionFileName_;
  }

  void setImage(std::string image) {
    std::lock_guard lock(mutex_);
    image_ = std::move(image);
  }
  void setUrl(std::string url) {
    std::lock_guard lock(mutex_);
    url_ = std::move(url);
  }
  void setContentType(std::string type) {
    std::lock_guard lock(mutex_);
    contentType_ = std::move(type);
  }
  void setContentDate(std::optional<double> date) {
    std::lock_guard lock(mutex_);
    contentDate_ = date;
  }
  void setUrlLocal(std::string url) {
    std::lock_guard lock(mutex_);
    urlLocal_ = std::move(url);
  }
  void setSuggestionFileName(std::string name) {
    std::lock_guard lock(mutex_);
    suggestionFileName_ = std::move(name);
  }

  // The one-line text for lists and banners (localised).
  std::string getDescription() const;
  // After an upload: replaces every occurrence of urlLocal in the body by url
  // (when both are non-empty).
  void resetContent();
  // Classifies a bare URL by its path extension: video, audio, picture or
  // contact card (the kind is replaced), else the URL becomes the text.
  void checkUrlType(const std::string& url);
  // A URL for an attribute of the body: unchanged except the three
  // characters that would break the element (none of them may appear
  // unencoded in a URL anyway), which are percent-encoded.
  static std::string makeValidAttributeUrl(const std::string& url);
  // Escapes a caption for the body: "&" first, then quote, "<", ">", blank
  // and apostrophe.
  static std::string makeValidXMLString(const std::string& text);
  // Reverses the escapes of a caption in one pass (so an escaped "&lt;"
  // typed by the user comes back as typed).
  static std::string decodeXMLString(const std::string& text);

 private:
  friend struct NgnSMSParser;
  void parse(const std::string& text, const std::string& contentType);
  // False when the text holds no element at all (it is not markup, though
  // it mentions some): the caller keeps it as plain text.
  bool parseXml(const std::string& xml);
  // True when the link is no media and became the text.
  bool checkUrlTypeLocked(const std::string& url);

  mutable std::mutex mutex_;
  std::string stringToParse_;
  std::string text_;
  std::string image_;
  std::string url_;
  std::string location_;
  NgnSMSKind smsKind_ = NgnSMSKindText;
  std::string cmdKey_;
  std::string cmdValue_;
  std::string meetingId_;
  std::string contentType_;
  std::optional<double> contentDate_;
  std::string urlLocal_;
  std::string suggestionFileName_;
};
