// One favourite: a number (user id or phone number) for a media type (1
// audio, 3 audio and video, 4 chat), stored in the table "favorites".
//
// Threads: the number and media type never change; the id is set once by the
// storage service when it stores the favourite. The cached contact name and
// the opaque object are guarded, so any thread may read them.
// Ownership: shared; held by the storage service's list and by the screens that
// show it; it keeps its cached contact.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/Object.h"

class NgnContact;

class NgnFavorite {
 public:
  NgnFavorite(int64_t id, std::string number, int mediaType);

  static std::shared_ptr<NgnFavorite> initWithId(int64_t id, const std::string& number, int mediaType);
  // A favourite not stored yet (id 0).
  static std::shared_ptr<NgnFavorite> initWithNumber(const std::string& number, int mediaType);

  int64_t id1() const;
  void setId1(int64_t id);
  const std::string& number() const { return number_; }
  int mediaType() const { return mediaType_; }
  std::shared_ptr<platform::Object> opaque() const;
  void setOpaque(std::shared_ptr<platform::Object> opaque);

  // The contact known for the number, looked up once (a lookup that finds
  // nothing is not repeated until reload); null when there is none.
  std::shared_ptr<NgnContact> contact();
  bool contactAlreadyChecked() const;
  // Drops the cached contact and looks it up again at once.
  void reload();
  // The contact's display name, or the number when no contact (or no name)
  // is known.
  std::string displayName();

  // Three-way comparison of the display names (-1, 0, 1).
  static int compareFavoriteByDisplayName(NgnFavorite& a, NgnFavorite& b);

 private:
  mutable std::mutex mutex_;
  int64_t id1_;
  const std::string number_;
  const int mediaType_;
  bool contactAlreadyChecked_ = false;
  std::shared_ptr<NgnContact> contact_;
  std::shared_ptr<platform::Object> opaque_;
};
