// File helpers shared by every store that must not lose data on a crash.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform::files {

// Writes `bytes` to a temporary file beside `path`, fsyncs it, renames it over
// `path` and fsyncs the folder. Creates missing parent folders. A new file
// is readable by its owner only; a replaced one keeps its mode. On failure
// the old file is untouched, the temporary removed, and `error` set.
bool writeAtomically(const std::filesystem::path& path, std::string_view bytes, std::string* error = nullptr);
std::optional<std::string> readAll(const std::filesystem::path& path, std::string* error = nullptr);

// Creates `path` and its missing parents; every folder it creates, and
// `path` itself, is for the owner only (0700). False with `error` set when
// a folder cannot be made.
bool createPrivateFolders(const std::filesystem::path& path, std::string* error = nullptr);

// Takes the group's and others' permissions off `root` and everything
// below it: folders become 0700, files 0600 (an owner's execute bit
// stays). Symbolic links are neither followed nor changed. Returns false,
// with `error` naming the first failure, when something could not be
// changed; the rest is still done.
bool makeTreePrivate(const std::filesystem::path& root, std::string* error = nullptr);

// Tests only: called (on the writer's thread) once the temporary file is
// complete and synced, just before the rename; lets a test kill the process
// there. An empty hook removes it.
void setBeforeRenameHookForTesting(std::function<void(const std::filesystem::path& temporary)> hook);

}  // namespace platform::files
