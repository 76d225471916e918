// Shared set-up of the storage and history tests: the platform test
// environment (a temporary home, so the documents and media folders are
// private to the test, and a main loop the test drives) and recorders of the
// history and favourite notifications.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "engine/services/impl/NgnFavoriteEventArgs.h"
#include "engine/services/impl/NgnHistoryEventArgs.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/RunLoop.h"
#include "tests/support/PlatformTestEnv.h"

namespace storage_test {

// (id, type, media type) of one posted event.
using Posted = std::tuple<int64_t, int, int>;

class Env : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.echoLog(false);
    home_ = env_.home();
    auto& center = platform::NotificationCenter::defaultCenter();
    center.addObserver(this, kNgnHistoryEventArgs_Name, [this](const platform::Notification& n) {
      auto args = n.objectAs<NgnHistoryEventArgs>();
      ASSERT_TRUE(args);
      history_.emplace_back(args->eventId(), args->eventType(), args->mediaType());
    });
    center.addObserver(this, kNgnFavoriteEventArgs_Name, [this](const platform::Notification& n) {
      auto args = n.objectAs<NgnFavoriteEventArgs>();
      ASSERT_TRUE(args);
      favorites_.emplace_back(args->favoriteId(), args->eventType(), args->mediaType());
    });
  }

  void TearDown() override { platform::NotificationCenter::defaultCenter().removeObserver(this); }

  std::filesystem::path documents() const { return platform::paths::documents(); }

  // Delivers what was posted and returns it, forgetting it for the next call.
  std::vector<Posted> historyEvents() {
    env_.runUntilIdle();
    return std::exchange(history_, {});
  }
  std::vector<Posted> favoriteEvents() {
    env_.runUntilIdle();
    return std::exchange(favorites_, {});
  }

  // Runs SQL on a file outside the services (fixtures and checks).
  static void sql(const std::filesystem::path& file, const std::string& statements) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    int rc = sqlite3_exec(db, statements.c_str(), nullptr, nullptr, &error);
    std::string message = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << message;
  }
  static int64_t scalar(const std::filesystem::path& file, const std::string& query) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    int64_t value = -1;
    if (sqlite3_prepare_v2(db, query.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
      value = sqlite3_column_int64(st, 0);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return value;
  }

  platform::test::PlatformTestEnv env_;
  std::filesystem::path home_;
  std::vector<Posted> history_;
  std::vector<Posted> favorites_;
};

}  // namespace storage_test
