/*
 * Finds out the facts of one video file and copies them into its record. start marks the record
 * and sends getThumbnail to a worker; that asks getVideoInfomation for a separate, filled record
 * and copies it over in one locked step. The slow file and movie reading thus happens without the
 * lock, and a reader sees either the old facts or the whole new set.
 */
#include "iPad/UI/reports/MVideoInfo.h"

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/RunLoop.h"
#include "platform/video/MovieAsset.h"

std::shared_ptr<MVideoInfo> MVideoInfo::initWithName(const std::string& name) {
  return std::make_shared<MVideoInfo>(name);
}

std::string MVideoInfo::formatDuration(double seconds) {
  // A negative length or NaN fails the test and counts as 0; 125.9 becomes 125 and prints as
  // "2:05".
  long whole = seconds > 0 ? long(std::floor(seconds)) : 0;
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
  return text;
}

std::string MVideoInfo::formatSize(uint64_t bytes) {
  constexpr uint64_t kMegabyte = 1048576;
  char text[48];
  // The remainder is cut, not rounded: 1,572,864 bytes leave 524,288 over one megabyte, and
  // 524,288 * 1000 / 1,048,576 gives "1.500".
  std::snprintf(text, sizeof text, "%llu.%03llu", static_cast<unsigned long long>(bytes / kMegabyte),
                static_cast<unsigned long long>((bytes % kMegabyte) * 1000 / kMegabyte));
  return text;
}

std::filesystem::path MVideoInfo::pathOf(const std::string& name, bool* uploaded) {
  auto pending = platform::paths::documents() / kPendingFolder / name;
  std::error_code ec;
  bool there = std::filesystem::exists(pending, ec);
  if (uploaded) *uploaded = !there;
  return there ? pending : platform::paths::documents() / kUploadedFolder / name;
}

void MVideoInfo::start() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    status = kDescribing;
  }
  auto self = shared_from_this();
  platform::dispatch::globalAsync([self] { self->getThumbnail(); });
}

std::shared_ptr<MVideoInfo> MVideoInfo::getVideoInfomation(const std::string& name) {
  auto info = std::make_shared<MVideoInfo>(name);
  bool uploaded = false;
  auto path = pathOf(name, &uploaded);
  if (uploaded) {
    // Takes this record's lock, which is not recursive, so a caller must not hold it; getThumbnail
    // lets go of it first.
    std::lock_guard<std::mutex> guard(mutex_);
    isUploaded = true;
  }
  info->isUploaded = uploaded;
  std::error_code ec;
  struct stat facts {};
  if (::stat(path.c_str(), &facts) != 0) {
    ec = std::make_error_code(std::errc::no_such_file_or_directory);
    // With no file to ask, the time is the present and the size below becomes 0.
    info->_lastTime =
        std::chrono::duration<double>(platform::RunLoop::main().clock().wallNow().time_since_epoch()).count();
  } else {
    info->_lastTime = double(facts.st_mtim.tv_sec) + double(facts.st_mtim.tv_nsec) / 1e9;
  }
  platform::log::linef("timeStamp %f", info->_lastTime);
  double seconds = 0;
  if (auto facts = platform::video::describeMovie(path)) {
    seconds = std::floor(facts->durationSeconds);
    info->_thumb = facts->firstFrame;
  }
  info->_duration = formatDuration(seconds);
  uint64_t bytes = ec ? 0 : std::filesystem::file_size(path, ec);
  info->_size = formatSize(ec ? 0 : bytes);
  // The file's last change is taken as the end of the recording, so its start lies the whole
  // seconds of the length earlier.
  info->_recordTime = info->_lastTime - seconds;
  return info;
}

void MVideoInfo::getThumbnail() {
  std::string name;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    name = _name;
  }
  auto described = getVideoInfomation(name);
  {
    std::lock_guard<std::mutex> guard(mutex_);
    _duration = described->_duration;
    _size = described->_size;
    _thumb = described->_thumb;
    _lastTime = described->_lastTime;
    _recordTime = described->_recordTime;
    isUploaded = described->isUploaded;
    status = kDescribed;
  }
  // Posted after the lock is released, so an observer running inside post can take it.
  platform::NotificationCenter::defaultCenter().post(kFinishThumNail, this, shared_from_this());
}
