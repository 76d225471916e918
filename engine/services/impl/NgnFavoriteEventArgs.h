// Event of "NgnFavoriteEventArgs_Name": a favourite was added (0) or removed
// (1), or the list was reset (4, media type 511). Immutable once posted.
// Ownership: made by the poster (shared), carried by the notification and kept
// by observers as long as they like; immutable once posted.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/services/impl/NgnEventArgs.h"

inline constexpr char kNgnFavoriteEventArgs_Name[] = "NgnFavoriteEventArgs_Name";

enum NgnFavoriteEventTypes : int {
  FAVORITE_ITEM_ADDED = 0,
  FAVORITE_ITEM_REMOVED = 1,
  FAVORITE_RESET = 4,
};

class NgnFavoriteEventArgs : public NgnEventArgs {
 public:
  NgnFavoriteEventArgs(int64_t favoriteId, int eventType, int mediaType)
      : favoriteId_(favoriteId), eventType_(eventType), mediaType_(mediaType) {}

  static std::shared_ptr<NgnFavoriteEventArgs> initWithFavoriteId(int64_t id, int eventType, int mediaType) {
    return std::make_shared<NgnFavoriteEventArgs>(id, eventType, mediaType);
  }
  static std::shared_ptr<NgnFavoriteEventArgs> initWithType(int eventType, int mediaType) {
    return std::make_shared<NgnFavoriteEventArgs>(0, eventType, mediaType);
  }

  int64_t favoriteId() const { return favoriteId_; }
  int eventType() const { return eventType_; }
  int mediaType() const { return mediaType_; }

 private:
  int64_t favoriteId_;
  int eventType_;
  int mediaType_;
};
