// One entry of the history: a call (NgnHistoryAVCallEvent) or a chat message
// of any kind (NgnHistorySMSEvent), mirrored in the table "hist_event".
//
// Threads: an entry is changed by its owner (the session or the message
// manager that made it) and written back through NgnHistoryService; one
// thread at a time changes an entry. Its numbers are atomic: a call's state
// changes them on the SIP thread while the history writes them out or a
// screen reads them on the main thread. Readers on other threads see whole
// values (strings are copied out).
// Ownership: shared; made by its owner (the call session or the message
// manager), held by NgnHistoryService's table once stored and by screens and
// transfers; lives until the last holder lets go.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class NgnHistoryAVCallEvent;
class NgnHistorySMSEvent;
class NgnSMS;

// Media types of entries; masks combine them (511 takes every type).
enum NgnMediaType : int {
  MediaType_None = 0,
  MediaType_Audio = 1,
  MediaType_Video = 2,  // stored by old versions; loaded back as 3
  MediaType_AudioVideo = 3,
  MediaType_SMS = 4,
  MediaType_Chat = 8,  // 8, 16, 24: covered by masks, never stored
  MediaType_File = 16,
  MediaType_FileTransfer = 24,
  MediaType_Presentation = 32,
  MediaType_MeetingWhiteBoard = 64,
  MediaType_WhiteBoard = 128,
  MediaType_All = 511,
};

// Status bits: calls use 1, 2, 4; messages 1, 2 and 8 to 128.
enum NgnHistoryEventStatus : int {
  HistoryEventStatus_Outgoing = 1,
  HistoryEventStatus_Incoming = 2,
  HistoryEventStatus_Missed = 4,
  HistoryEventStatus_Failed = 8,
  HistoryEventStatus_Stored = 16,
  HistoryEventStatus_Delivered = 32,
  HistoryEventStatus_DownloadFailed = 64,
  HistoryEventStatus_Read = 128,
};

class NgnHistoryEvent {
 public:
  virtual ~NgnHistoryEvent() = default;

  // ---- Factories ----
  static std::shared_ptr<NgnHistoryAVCallEvent> createAudioVideoEventWithRemoteParty(const std::string& party,
                                                                                     bool video);
  static std::shared_ptr<NgnHistorySMSEvent> createSMSEventWithStatus(int status, const std::string& party);
  // `content` is the body's bytes (UTF-8 text).
  static std::shared_ptr<NgnHistorySMSEvent> createSMSEventWithStatus(int status, const std::string& party,
                                                                      const std::string& content);
  static std::shared_ptr<NgnHistorySMSEvent> createSMSEventWithStatus(int status, const std::string& party,
                                                                      std::shared_ptr<NgnSMS> sms);
  static std::shared_ptr<NgnHistorySMSEvent> createSMSEventWithStatus(int status, const std::string& party,
                                                                      const std::string& content,
                                                                      const std::string& contentType);

  // ---- Fields ----
  int64_t id() const { return id_; }
  void setId(int64_t id) { id_ = id; }
  int mediaType() const { return mediaType_; }
  void setMediaType(int mediaType) { mediaType_ = mediaType; }
  const std::string& remoteParty() const { return remoteParty_; }
  void setRemoteParty(std::string party);
  // Stores the user part of a SIP URI (or the URI itself when it has none).
  void setRemotePartyWithValidUri(const std::string& uri);
  // The contact's display name, else the remote party, else "(null)";
  // worked out on first use and kept.
  std::string remotePartyDisplayName();
  double start() const { return start_; }
  void setStart(double start) { start_ = start; }
  double end() const { return end_; }
  void setEnd(double end) { end_ = end; }
  int status() const { return status_; }
  void setStatus(int status) { status_ = status; }
  bool seen() const { return seen_; }
  void setSeen(bool seen) { seen_ = seen; }
  const std::string& msgId() const { return msgId_; }
  void setMsgId(std::string msgId) { msgId_ = std::move(msgId); }
  double schedule() const { return schedule_; }
  void setSchedule(double schedule) { schedule_ = schedule; }
  const std::string& sender() const { return sender_; }
  void setSender(std::string sender) { sender_ = std::move(sender); }
  const std::string& senderDisplay() const { return senderDisplay_; }
  void setSenderDisplay(std::string senderDisplay) { senderDisplay_ = std::move(senderDisplay); }
  const std::string& mcuRemoteParty() const { return mcuRemoteParty_; }
  void setMcuRemoteParty(std::string party) { mcuRemoteParty_ = std::move(party); }

  // ---- Sort orders (three-way: -1 first argument first, 0 same, 1 after) ----
  // Larger id first.
  static int compare(const NgnHistoryEvent& a, const NgnHistoryEvent& b);
  // Newest first.
  static int compareHistoryEventByDateASC(const NgnHistoryEvent& a, const NgnHistoryEvent& b);
  // Oldest first.
  static int compareHistoryEventByDateDESC(const NgnHistoryEvent& a, const NgnHistoryEvent& b);

  // "%.2f" of a start time: the message id of an entry that has none.
  static std::string msgIdForStart(double start);

  // A key only the history service can make: it builds entries from stored
  // rows and fills their fields itself.
  class FromRow {
    FromRow() = default;
    friend class NgnHistoryService;
  };

 protected:
  // Start = end = now, status 4 (missed), not seen, msgId from the start.
  NgnHistoryEvent(int mediaType, std::string party);
  // An entry about to be filled from a stored row.
  NgnHistoryEvent(FromRow, int mediaType) : mediaType_(mediaType) {}

 private:
  friend class NgnHistoryService;

  std::atomic<int64_t> id_ = 0;
  std::atomic<int> mediaType_ = MediaType_None;
  std::string remoteParty_;
  std::atomic<double> start_ = 0;
  std::atomic<double> end_ = 0;
  std::atomic<int> status_ = HistoryEventStatus_Missed;
  std::atomic<bool> seen_ = false;
  std::string msgId_;
  std::atomic<double> schedule_ = 0;
  std::string sender_;
  std::string senderDisplay_;
  std::string mcuRemoteParty_;

  std::mutex displayNameMutex_;
  std::optional<std::string> remotePartyDisplayName_;
};
