/*
 * Looks up, adds and removes favourites by number and media type in the storage service, and
 * builds the sheet that asks for the type. The sheet stores nothing itself: it hands the picked
 * type, or 0 for removal, to its callback, which can then use the add and remove functions.
 * Without a storage service or a number, the lookups come back empty and nothing is changed.
 */
#include "iPad/UI/contacts/FavoriteKinds.h"

#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnFavorite.h"
#include "engine/services/impl/NgnStorageService.h"
#include "iPad/UI/contacts/ContactPresence.h"

namespace contacts {

namespace {
NgnStorageService* favoriteStorage() {
  auto* engine = NgnEngine::getInstance();
  return engine ? engine->getStorageService() : nullptr;
}
}  // namespace

// The order must match the titles in favoriteKindSheet, which turns a button position into an
// entry here.
const std::vector<int>& favoriteKindMediaTypes() {
  static const std::vector<int> kinds{1, 3, 4};
  return kinds;
}

// The kinds come in ascending order: a number stored as 2 and 4 gives {2, 4}.
std::vector<int> favoriteKindsOf(const std::string& number) {
  std::vector<int> kinds;
  auto* storage = favoriteStorage();
  if (!storage || number.empty()) return kinds;
  // 2 is an older spelling of the video kind.
  for (int type : {1, 2, 3, 4})
    if (storage->favoriteWithNumber(number, type)) kinds.push_back(type);
  return kinds;
}

std::shared_ptr<platform::ui::ActionSheet> favoriteKindSheet(const std::string& number, bool offerRemove,
                                                              std::function<void(int)> chosen) {
  std::vector<std::string> titles{L("Voice call"), L("Video call"), L("Messages")};
  auto sheet = std::make_shared<platform::ui::ActionSheet>(L("Add") + " " + number + " " + L("to Favorites as") + ":",
                                                           nullptr, L("Cancel"),
                                                           offerRemove ? L("Remove from Favorites") : "", titles);
  sheet->actionSheetStyle = platform::ui::ActionSheet::Style::BlackTranslucent;
  sheet->setCallback([chosen = std::move(chosen)](platform::ui::ActionSheet& s, int index) {
    if (index < 0 || index == s.cancelButtonIndex() || !chosen) return;
    if (s.destructiveButtonIndex() >= 0 && index == s.destructiveButtonIndex()) return chosen(0);
    // Counts from the first ordinary button: if that is index 1, a tap on index 2 gives position
    // 1, which is media type 3, the video call.
    int kind = index - s.firstOtherButtonIndex();
    const auto& kinds = favoriteKindMediaTypes();
    if (kind >= 0 && kind < int(kinds.size())) chosen(kinds[size_t(kind)]);
  });
  return sheet;
}

// False also covers a missing store, an empty number and a store that refuses the addition.
bool addFavoriteOfKind(const std::string& number, int mediaType) {
  auto* storage = favoriteStorage();
  if (!storage || number.empty() || storage->favoriteWithNumber(number, mediaType)) return false;
  return storage->addFavorite(NgnFavorite::initWithNumber(number, mediaType));
}

// Covers all kinds of the number, and counts only deletions the store confirmed.
int removeFavoritesOf(const std::string& number) {
  auto* storage = favoriteStorage();
  if (!storage || number.empty()) return 0;
  int removed = 0;
  for (const auto& [id, favorite] : storage->favorites())
    if (favorite && favorite->number() == number && storage->deleteFavorite(favorite)) ++removed;
  return removed;
}

}  // namespace contacts
