// One stored video report as the lists show it: its file name, and once
// described, its length, size, first picture and when it was recorded.
//
// The store is two folders under the documents folder: "app/video/" holds
// what has not been uploaded, "uploaded/" what the report server accepted.
// A video is known everywhere by its file name alone.
//
// Threads: start() describes the video on a worker of the global pool and
// posts "FinishThumNail" (object: the record) there. The describing thread
// writes the described fields and `status` (last) under lock(); readers on
// the main thread take the same lock. Everything else: main thread.
// Ownership: shared; the lists keep their records, and a description under
// way keeps its record alive until it has posted.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "platform/Object.h"
#include "platform/ui/Image.h"

class MVideoInfo : public platform::Object, public std::enable_shared_from_this<MVideoInfo> {
 public:
  static constexpr const char* kPendingFolder = "app/video/";
  static constexpr const char* kUploadedFolder = "uploaded/";
  static constexpr const char* kFinishThumNail = "FinishThumNail";
  enum Status { kNotDescribed = 0, kDescribing = 1, kDescribed = 3 };

  // A record with status 0 and nothing described yet.
  static std::shared_ptr<MVideoInfo> initWithName(const std::string& name);
  explicit MVideoInfo(std::string name) : _name(std::move(name)) {}

  // Status 1, then the description on a worker.
  void start();
  // Describes the video now (on the calling thread), copies the facts in,
  // sets status 3 and posts "FinishThumNail".
  void getThumbnail();
  // A new described record for `name`; marks this record `isUploaded` when
  // the file is not among the pending ones.
  std::shared_ptr<MVideoInfo> getVideoInfomation(const std::string& name);

  // "%d:%02d" of whole minutes and the remaining whole seconds.
  static std::string formatDuration(double seconds);
  // "%d.%03d" of whole megabytes and thousandths (1 MB = 1,048,576 bytes).
  static std::string formatSize(uint64_t bytes);
  // Where the file of `name` is: the pending folder, else the uploaded one.
  static std::filesystem::path pathOf(const std::string& name, bool* uploaded = nullptr);

  std::mutex& lock() const { return mutex_; }
  // Under lock() when a description may run.
  std::string _name;
  std::string _duration;
  std::string _size;
  platform::ui::ImagePtr _thumb;
  double _lastTime = 0;
  double _recordTime = 0;
  int status = kNotDescribed;
  bool isUploaded = false;

 private:
  mutable std::mutex mutex_;
};
