// The application's folders. The roots are settable so tests run in
// temporary folders; by default they lie under $ITULVEX_HOME (or
// ~/.local/share/itulvex) and the resources folder is the source tree's
// resources/ (or $ITULVEX_RESOURCES). The home and the folders made in it
// are for the user only (0700).
//
// Threads: any thread.
#pragma once

#include <filesystem>

namespace platform::paths {

// The user's documents folder (databases, media, "servers.dat").
std::filesystem::path documents();
// Library folder (preferences files live in Library/Preferences).
std::filesystem::path library();
std::filesystem::path caches();
std::filesystem::path temporary();
// Read-only application resources (property lists, images, strings tables).
std::filesystem::path resources();

// Sets the home under which Documents/, Library/ and tmp/ are made.
void setHome(const std::filesystem::path& home);
void setResources(const std::filesystem::path& resources);
std::filesystem::path home();
// Forgets both settings: back to the environment's defaults (tests).
void reset();

}  // namespace platform::paths
