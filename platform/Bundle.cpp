/*
 * Finds resource files under a root folder and answers info values and localized strings from
 * files there. Info values and string tables load on first use and then stay in memory, so one
 * Bundle does not see later edits to them. A strings table goes from pathForResource through
 * toUtf8 to the property list parser or parseStrings, and its entries land in tables_. mutex_
 * guards info_ and tables_, and lprojsMutex_ guards the folder list; localizedString takes the
 * second while holding the first, so pathForResource must not take mutex_.
 */
#include "platform/Bundle.h"

#include <algorithm>
#include <chrono>
#include <cctype>
#include <memory>
#include <system_error>
#include <vector>

#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

Dictionary builtInInfo() {
  return Dictionary{
      {"CFBundleIdentifier", "com.itulvex.client"}, {"CFBundleName", "iTulvex"}, {"CFBundleDisplayName", "iTulvex"},
      {"CFBundleShortVersionString", "1.0.0"},      {"CFBundleVersion", "1"},
  };
}

// Appends `cp` to `out` as UTF-8.
void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    // Two bytes carry 5 + 6 bits: U+00E9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Strings tables are often stored as UTF-16 with a byte-order mark.
std::string toUtf8(const std::string& bytes) {
  auto u8 = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
  if (bytes.size() >= 3 && u8(0) == 0xEF && u8(1) == 0xBB && u8(2) == 0xBF) return bytes.substr(3);
  if (bytes.size() < 2) return bytes;
  bool le = u8(0) == 0xFF && u8(1) == 0xFE;
  bool be = u8(0) == 0xFE && u8(1) == 0xFF;
  if (!le && !be) return bytes;
  std::string out;
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
    uint32_t unit = le ? (u8(i) | (u8(i + 1) << 8)) : ((u8(i) << 8) | u8(i + 1));
    // A high surrogate followed by a low one forms one code point above 0xFFFF. For example D83D
    // DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and the extra step of 2 skips the low
    // half.
    if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < bytes.size()) {
      uint32_t low = le ? (u8(i + 2) | (u8(i + 3) << 8)) : ((u8(i + 2) << 8) | u8(i + 3));
      if (low >= 0xDC00 && low < 0xE000) {
        appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    appendUtf8(out, unit);
  }
  return out;
}

// Reads the text form of a strings table: "key" = "value"; pairs with C and
// C++ comments. Unquoted keys and values (letters, digits, _ . -) are taken
// too. Stops at the first malformed entry, keeping what came before.
std::map<std::string, std::string> parseStrings(const std::string& text, std::string* error) {
  std::map<std::string, std::string> out;
  size_t i = 0;
  const size_t n = text.size();
  // Moves i past white space and comments in any mix. An unclosed block comment moves i to the end
  // of the text.
  auto skip = [&] {
    while (i < n) {
      if (std::isspace(static_cast<unsigned char>(text[i]))) {
        ++i;
      } else if (text.compare(i, 2, "//") == 0) {
        while (i < n && text[i] != '\n') ++i;
      } else if (text.compare(i, 2, "/*") == 0) {
        size_t end = text.find("*/", i + 2);
        i = end == std::string::npos ? n : end + 2;
      } else {
        break;
      }
    }
  };
  // Reads one quoted or bare token at i into s and leaves i just after it. A quoted token may be
  // empty, a bare one may not, and a missing closing quote gives false.
  auto token = [&](std::string& s) -> bool {
    s.clear();
    if (i < n && text[i] == '"') {
      ++i;
      while (i < n && text[i] != '"') {
        char c = text[i++];
        if (c != '\\' || i >= n) {
          s += c;
          continue;
        }
        char e = text[i++];
        switch (e) {
          case 'n':
            s += '\n';
            break;
          case 't':
            s += '\t';
            break;
          case 'r':
            s += '\r';
            break;
          case '0':
            s += '\0';
            break;
          case 'U':
          case 'u': {
            uint32_t cp = 0;
            int digits = 0;
            while (digits < 4 && i < n && std::isxdigit(static_cast<unsigned char>(text[i]))) {
              cp = cp * 16 + static_cast<uint32_t>(std::stoi(std::string(1, text[i]), nullptr, 16));
              ++i;
              ++digits;
            }
            appendUtf8(s, cp);
            break;
          }
          default:
            s += e;  // \" \\ \' and anything else stand for themselves
        }
      }
      if (i >= n) return false;
      ++i;
      return true;
    }
    size_t start = i;
    while (i < n && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '_' || text[i] == '.' ||
                     text[i] == '-' || text[i] == '$' || text[i] == '/')) {
      ++i;
    }
    s = text.substr(start, i - start);
    return !s.empty();
  };
  while (true) {
    skip();
    if (i >= n) break;
    std::string key, value;
    size_t entryStart = i;
    bool ok = token(key);
    if (ok) {
      skip();
      // i stays on the semicolon here, because the shared check after this block expects to find
      // it.
      if (i < n && text[i] == ';') {
        value = key;  // "key"; alone maps to itself
      } else if (i < n && text[i] == '=') {
        ++i;
        skip();
        ok = token(value);
        skip();
      } else {
        ok = false;
      }
    }
    if (!ok || i >= n || text[i] != ';') {
      // The offset is where the entry's key begins, not where parsing stopped.
      if (error) *error = "malformed entry at offset " + std::to_string(entryStart);
      break;
    }
    ++i;
    // A repeated key keeps its last value.
    out[key] = value;
  }
  return out;
}

std::string stripDot(const std::string& ext) { return !ext.empty() && ext[0] == '.' ? ext.substr(1) : ext; }

}  // namespace

Bundle& Bundle::main() {
  // One bundle per resources folder, kept for the process, so references
  // stay valid when tests point the resources elsewhere.
  static std::mutex mutex;
  static auto* bundles = new std::map<fs::path, std::unique_ptr<Bundle>>;
  fs::path root = paths::resources();
  std::lock_guard<std::mutex> lock(mutex);
  auto& slot = (*bundles)[root];
  if (!slot) slot = std::make_unique<Bundle>(root);
  return *slot;
}

Bundle::Bundle(fs::path root) : root_(std::move(root)) {}

// Tries the root first, then en.lproj, Base.lproj and the listed folders, and returns the first
// regular file. The extension may come with or without its dot: ("a", "png") and ("a", ".png")
// both look for a.png. An empty name gives nullopt.
std::optional<fs::path> Bundle::pathForResource(const std::string& name, const std::string& ext) const {
  if (name.empty()) return std::nullopt;
  std::string e = stripDot(ext);
  fs::path file = e.empty() ? fs::path(name) : fs::path(name + "." + e);
  std::error_code ec;
  std::vector<fs::path> dirs{root_, root_ / "en.lproj", root_ / "Base.lproj"};
  {
    std::lock_guard<std::mutex> lock(lprojsMutex_);
    auto stamp = fs::last_write_time(root_, ec);
    if (ec || !lprojsStamp_ || *lprojsStamp_ != stamp) {
      lprojs_.clear();
      for (fs::directory_iterator it(root_, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() == ".lproj" && it->is_directory(ec)) lprojs_.push_back(it->path());
      }
      // Directory order is unspecified, so sorting keeps the choice the same when several folders
      // hold the file.
      std::sort(lprojs_.begin(), lprojs_.end());
      // File times tick in coarse steps: a folder changed within the last
      // moments may change again under the same time, so it is listed again.
      lprojsStamp_.reset();
      // A folder changed at second 10 and listed at 11 leaves no stamp, so the next lookup lists
      // it again; listed at 13, it is remembered until its time changes.
      if (!ec && fs::file_time_type::clock::now() - stamp > std::chrono::seconds(2)) lprojsStamp_ = stamp;
    }
    dirs.insert(dirs.end(), lprojs_.begin(), lprojs_.end());
  }
  for (const fs::path& d : dirs) {
    fs::path candidate = d / file;
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

// Loads the info dictionary on the first call, with file entries replacing built-in ones. If the
// file is missing or unusable the built-in values stand, and a key found in neither gives a
// default Value.
Value Bundle::infoValue(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!info_) {
    info_ = builtInInfo();
    fs::path file = root_ / "Info.plist";
    std::error_code ec;
    if (fs::exists(file, ec)) {
      std::string error;
      auto v = plist::readFile(file, &error);
      if (v && v->isDictionary()) {
        for (auto& [k, val] : *v->dictionary()) (*info_)[k] = val;
      } else {
        log::line("Bundle: ignoring " + file.string() + ": " + (v ? std::string("root is not a dictionary") : error));
      }
    }
  }
  auto it = info_->find(key);
  return it == info_->end() ? Value() : it->second;
}

std::string Bundle::shortVersionString() const { return infoValue("CFBundleShortVersionString").asString(); }

void Bundle::setInfoValue(const std::string& key, Value value) {
  // This comes before the lock because infoValue takes mutex_ itself, and one thread cannot lock a
  // std::mutex twice.
  infoValue(key);  // loads the file first so the override is not lost
  std::lock_guard<std::mutex> lock(mutex_);
  // A null value removes the key, built-in or not, and later reads do not bring it back because
  // info_ stays loaded.
  if (value.isNull()) {
    info_->erase(key);
  } else {
    (*info_)[key] = std::move(value);
  }
}

std::string Bundle::localizedString(const std::string& key, const std::string& table) const {
  const std::string name = table.empty() ? "Localizable" : table;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = tables_.find(name);
  if (it == tables_.end()) {
    std::map<std::string, std::string> entries;
    if (auto path = pathForResource(name, "strings")) {
      std::string error;
      auto bytes = files::readAll(*path, &error);
      if (bytes) {
        std::string text = toUtf8(*bytes);
        // The format is told from the first bytes, since both forms share the .strings extension.
        if (text.compare(0, 6, "bplist") == 0 || text.compare(0, 5, "<?xml") == 0) {
          auto v = plist::parse(text, &error);
          if (v && v->isDictionary()) {
            for (const auto& [k, val] : *v->dictionary()) entries[k] = val.asString(k);
          }
        } else {
          entries = parseStrings(text, &error);
        }
      }
      if (!error.empty()) log::line("Bundle: strings table " + path->string() + ": " + error);
    }
    // Stored even when empty, so a table that is missing or fails to load is searched for once,
    // not at every lookup.
    it = tables_.emplace(name, std::move(entries)).first;
  }
  auto found = it->second.find(key);
  return found == it->second.end() ? key : found->second;
}

}  // namespace platform
