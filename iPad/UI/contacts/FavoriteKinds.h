// The kinds a favourite is kept as (voice call 1, video call 3, messages 4)
// and the sheet that asks which one, shared by the buddy list, the
// favourites screen and the contact card: a favourite is added as the kind
// the person picks, and a tap on it then calls, video-calls or opens the chat.
//
// Threads: main thread (sheets, the storage service's favourites).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Alert.h"

namespace contacts {

// The media types the sheet offers, in its order: "Voice call", "Video
// call", "Messages".
const std::vector<int>& favoriteKindMediaTypes();

// The kinds `number` is a favourite of (none: an empty list).
std::vector<int> favoriteKindsOf(const std::string& number);

// A sheet titled "Add <number> to Favorites as:" offering the three kinds,
// and, when `offerRemove`, "Remove from Favorites" as its destructive button.
// `chosen` gets the media type picked, 0 for the removal; nothing on Cancel.
std::shared_ptr<platform::ui::ActionSheet> favoriteKindSheet(const std::string& number, bool offerRemove,
                                                              std::function<void(int mediaType)> chosen);

// Stores `number` as a favourite of `mediaType`; false (nothing stored) when
// the same favourite exists.
bool addFavoriteOfKind(const std::string& number, int mediaType);

// Removes every favourite of `number`; how many went.
int removeFavoritesOf(const std::string& number);

}  // namespace contacts
