// The local meeting database ("meetingMCU.db" in the documents folder,
// copied from the resources when missing; table meetingList) and the
// per-account invitation counters. CreateMeeting offers the same operations
// to the screens; the meetings tab's reload thread uses this class directly.
//
// Threads: any thread; an object opens and closes its own connection per
// operation, so objects on different threads do not share one.
// Ownership: plain value-like object; any instance serves.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "iPad/UI/app/shared/MCUdata.h"
#include "iPad/UI/app/shared/MeetingInfo.h"

struct sqlite3;

class MeetingDatabase {
 public:
  MeetingDatabase();
  ~MeetingDatabase();
  MeetingDatabase(const MeetingDatabase&) = delete;
  MeetingDatabase& operator=(const MeetingDatabase&) = delete;

  bool databaseCheckAndCopy();
  bool databaseOpen();
  void databaseClose();
  // Writes one row (status "2") from the record; from the shared one
  // without an argument.
  void insertToDatabase();
  void insertToDatabase(const MCUdata& data);
  bool checkMeetingExists(const std::string& meetingId);
  // The stored meeting's topic; none without a row (or a database).
  std::optional<std::string> topicOf(const std::string& meetingId);
  // The stored meeting's description (its maker's device holds it; the
  // service's replies do not carry it); none without a row.
  std::optional<std::string> descriptionOf(const std::string& meetingId);
  void updateStatusforMeetingid(const std::string& meetingId);
  void deleteHitory(const std::string& meetingId);
  // None when the database is unavailable.
  std::optional<std::vector<MeetingInfoPtr>> loadHistoryData(const std::vector<MeetingInfoPtr>& ongoing,
                                                             const std::vector<MeetingInfoPtr>& upcoming);
  std::optional<std::vector<MeetingInfoPtr>> loadHistoryDataBuddy();
  // The participant texts ("id,role,id,role...") of the stored meetings,
  // newest first, each text once, at most `limit`; empty when the database
  // is unavailable.
  std::vector<std::string> recentParticipantTexts(size_t limit);
  void getDataforMeetingid(const std::string& meetingId);

  const std::filesystem::path& tmpCountNodeFile() const { return countFile_; }
  const std::filesystem::path& tmpCount2NodeFile() const { return count2File_; }
  // Adds one submission of `list` to both counter files.
  void countInvitations(const MeetingParticipantList& list);
  static void saveFilePath(const std::filesystem::path& path, const platform::Dictionary& map);

 private:
  // One column (a name of the table's own) of the meeting's row.
  std::optional<std::string> columnOf(const std::string& meetingId, const char* column);
  std::filesystem::path countFile_, count2File_;
  sqlite3* db_ = nullptr;
  std::mutex dbMutex_;
};
