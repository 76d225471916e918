// Where a received message's attachment is kept: the body comes from another
// party (a link, a "filename=" in its query, a suggested name), and the file
// it names must stay one file of one attachment folder inside the media
// folder, with a name the file system takes (its thumbnail's too). Input: one
// byte choosing the content type, then the body.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "engine/services/impl/NgnHistoryEvent.h"
#include "engine/services/impl/NgnHistorySMSEvent.h"
#include "platform/Log.h"

namespace {

namespace fs = std::filesystem;

// Longest name a Linux file system takes, in bytes.
constexpr size_t kNameMax = 255;

void expect(bool ok) {
  if (!ok) __builtin_trap();
}

// A scratch home (the media folder lies under it). The target only asks
// whether files exist; the folders the paths make on the way are removed
// after each input, as libFuzzer may end the process without running exit
// handlers.
const fs::path& scratchHome() {
  static const fs::path home = [] {
    char pattern[] = "/tmp/fuzz-history-media-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (!made) __builtin_trap();
    setenv("ITULVEX_HOME", made, 1);
    return fs::path(made);
  }();
  return home;
}

struct RemoveHome {
  ~RemoveHome() {
    std::error_code ignored;
    fs::remove_all(scratchHome(), ignored);
  }
};

void expectInside(const fs::path& file, const fs::path& folder) {
  expect(file.is_absolute());
  const fs::path relative = file.lexically_relative(folder);
  size_t depth = 0;
  for (const auto& part : relative) {
    const std::string name = part.string();
    expect(!name.empty() && name != "." && name != "..");
    expect(name.size() <= kNameMax);
    ++depth;
  }
  // The attachment's own folder and its file (an older flat file lies
  // directly in the media folder).
  expect(depth == 1 || depth == 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    scratchHome();
    platform::log::setSink([](std::string_view) {});
    return true;
  }();
  (void)quiet;
  RemoveHome removeHome;
  if (size < 1) return 0;
  static const char* const kTypes[] = {"", "text/html", "text/plain", "application/ptt",
                                       "application/presentation+xml"};
  const std::string type = kTypes[data[0] % 5];
  const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
  auto entry = NgnHistoryEvent::createSMSEventWithStatus(HistoryEventStatus_Incoming, "peer", body, type);
  const fs::path media = NgnHistorySMSEvent::mediaFolder();
  auto local = entry->getLocalMediaFile();
  if (!local) return 0;
  expectInside(*local, media);
  auto thumb = entry->getLocalThumbnailsMediaFile();
  expect(thumb.has_value());
  expectInside(*thumb, media);
  expect(thumb->parent_path() == local->parent_path());
  return 0;
}
