// A chat-message entry of the history: its body (bytes and parsed NgnSMS),
// its media file in the media folder and the file's thumbnail.
//
// Threads: as NgnHistoryEvent. The body, its parsed form and the media
// helpers are guarded by the entry's own lock, so screens and the attachment
// threads may use them at once. getImage and keepLocalFileExist may fetch
// over the network and block: call them off the main thread.
// Ownership: as NgnHistoryEvent: shared by the history's table, the message
// manager, the screens and a running transfer; owns its parsed body and cached
// thumbnail.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "engine/services/impl/NgnHistoryEvent.h"

class NgnImage;
class NgnSMS;

// Delivery states of a chat message (messageStatus; kept in memory only).
enum NgnMessageStatus : int {
  MessageStatus_None = 0,
  MessageStatus_UploadWaiting = 1,  // attachment queued for its upload
  MessageStatus_UploadFailed = 3,
  MessageStatus_SentToServer = 4,  // handed to the chat server, no receipt yet
  MessageStatus_StoredByServer = 5,
  MessageStatus_Done = 6,
  MessageStatus_Failed = 8,
};

class NgnHistorySMSEvent : public NgnHistoryEvent {
 public:
  // Fetches a URL's bytes, blocking; nullopt on failure.
  using MediaFetcher = std::function<std::optional<std::string>(const std::string& url)>;

  static std::shared_ptr<NgnHistorySMSEvent> initWithStatus(int status, const std::string& party);
  // Stores the body's bytes and parses them (with the content type when
  // given). An offline message takes its start and end from the body.
  static std::shared_ptr<NgnHistorySMSEvent> initWithStatus(int status, const std::string& party,
                                                            const std::string& content,
                                                            const std::optional<std::string>& contentType);
  // Keeps the parsed body; its full text becomes the content.
  static std::shared_ptr<NgnHistorySMSEvent> initWithStatus(int status, const std::string& party,
                                                            std::shared_ptr<NgnSMS> sms);

  // The body's bytes (UTF-8 text).
  std::string content() const;
  void setContent(std::string content);
  std::string getContentAsString() const { return content(); }
  // The parsed body, made on first use and kept.
  std::shared_ptr<NgnSMS> getSMSParser();

  int messageStatus() const;
  void setMessageStatus(int status);
  bool showDate() const;
  void setShowDate(bool show);

  // The picture URL of image and location messages; the URL of audio,
  // video, contact-card and file messages; else nullopt.
  std::optional<std::string> getMediaUrl();
  // Where the media file lives: the media folder and a file name taken from
  // the URL. The name is always a plain file name inside the media folder.
  std::optional<std::filesystem::path> getLocalMediaFile();
  std::optional<std::filesystem::path> getLocalThumbnailsMediaFile();
  // The picture of an image or location message: the local file, or the
  // fetched URL (then kept as the local file).
  std::shared_ptr<NgnImage> getImage();
  // The thumbnail file; made (120 rows high at most) from the local picture
  // when missing.
  std::shared_ptr<NgnImage> getThumbnailsImage();
  // Writes the thumbnail as PNG; null removes it. False when writing failed.
  bool setThumbnailsImage(const NgnImage* image);
  // Fetches the media when its local file is missing, then makes the
  // thumbnail of a picture. False when a fetch or a write failed.
  bool keepLocalFileExist();
  // After the upload: the body's local URL becomes the final one.
  void resetContent();
  // Sets the parsed body's suggested file name and appends it to the body;
  // false when the body already has one.
  bool setSuggestFileName(const std::string& name);

  // The fetcher for getImage and keepLocalFileExist (an HTTP GET by
  // default). Tests install their own; null restores the default.
  static void setMediaFetcher(MediaFetcher fetcher);
  // "Vantrelmore/root/media/" under the documents folder.
  static std::filesystem::path mediaFolder();

  NgnHistorySMSEvent(int status, std::string party);
  // An entry loaded from the table: its body is parsed on first use.
  NgnHistorySMSEvent(FromRow key, int mediaType, std::string content);

 private:
  void refineFromBody(bool takeDate);
  std::shared_ptr<NgnSMS> parserLocked();
  std::optional<std::string> mediaUrlLocked();
  std::optional<std::filesystem::path> localMediaFileLocked();
  std::optional<std::filesystem::path> thumbnailFileLocked();
  std::shared_ptr<NgnImage> makeThumbnailLocked();

  mutable std::recursive_mutex mutex_;
  std::string content_;
  std::optional<std::string> contentType_;
  std::shared_ptr<NgnSMS> smsParser_;
  int messageStatus_ = MessageStatus_None;
  bool showDate_ = false;
};
