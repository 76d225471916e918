/*
 * Gets H.264 out of a movie writer by reading its file back while it is being written. encodeFrame
 * appends a picture, then readFile and readData find the length-prefixed units in a mapping of the
 * file, and sendData cuts them into payloads for the handler. File 0 only yields the parameter
 * sets; after it, numbers 1 and 2 alternate, with file_ being read while newFile_ waits its turn.
 * offset_ keeps the read position between calls, whereas mappings last for one call only.
 */
#include "engine/media/iOSAssetReader.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "platform/Log.h"
#include "platform/Paths.h"
#include "stack-extensions/media/h264/RotationSei.h"
#include "stack/media/video/codecs/H264Packetizer.h"
#include "platform/LogRateLimit.h"

using platform::video::MovieWriter;
using platform::video::VideoOutputSettings;
using platform::video::WriterStatus;

namespace {

// Box sizes and unit lengths in the file are big-endian: the bytes 00 00 01 10 give 272.
uint32_t be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// The mask drops the reference bits and bit 2 of the type, so types 1 and 5 both match: 0x41 and
// 0x65 give 1, while a parameter set's 0x67 gives 3.
bool isSlice(uint8_t header) { return (header & 0x1B) == 1; }

}  // namespace

// One read-only mapping of a whole file.
struct iOSAssetReader::Mapping {
  const uint8_t* data = nullptr;
  size_t size = 0;
  bool mapped = true;  // false: bytes borrowed from the caller (tests)
  ~Mapping() {
    if (data && mapped) munmap(const_cast<uint8_t*>(data), size);
  }
};

// A frame rate of zero or less becomes 15, which keeps the division here and the modulo in
// encodeFrame off zero. At 15 the duration per picture is 90090 / 15 = 6006.
iOSAssetReader::iOSAssetReader(int width, int height, int bitrate, int framerate, int profile)
    : width_(width),
      height_(height),
      bitrate_(bitrate),
      framerate_(framerate > 0 ? framerate : 15),
      profile_(profile),
      duration_(static_cast<unsigned>(90090 / (framerate > 0 ? framerate : 15))) {
  headerSEI_ = getRotationSEI(0);
  seiRotation_ = 0;
}

iOSAssetReader::~iOSAssetReader() { closeVideoWriter(); }

std::filesystem::path iOSAssetReader::getTempFile(int number) {
  char name[16];
  std::snprintf(name, sizeof name, "part%02d", number);
  return platform::paths::home() / "tmp" / name;
}

// The software encoder writes the same messages: one builder serves both.
std::vector<uint8_t> iOSAssetReader::getSEIBufferForUUID(const uint8_t uuid[16], const uint8_t* data, size_t size) {
  media::h264::Uuid id;
  std::copy(uuid, uuid + 16, id.begin());
  return media::h264::userDataSei(id, data, size);
}

std::vector<uint8_t> iOSAssetReader::getRotationSEI(int degrees) { return media::h264::rotationSei(degrees); }

// Only notes the request. The next encodeFrame rebuilds the message, and the flag lets sendData
// emit it before a picture that is not a key frame.
void iOSAssetReader::setRotation(int degrees) {
  rotation_ = degrees;
  rotationChanged_ = true;
}

// A new file begins with a key frame, so asking for one means asking for a new file. The next
// encodeFrame acts on it.
void iOSAssetReader::forceIFrame() { initFile_ = true; }

namespace {

// Fills in the settings and reports through ok whether the writer accepts them. A bitrate of 128
// becomes 131072 bits per second, and at 15 frames per second a key frame comes at least every 30
// frames. Reordering stays off so that units lie in the file in the order the pictures were
// pushed.
VideoOutputSettings checkProfile(int width, int height, int bitrate, int framerate, const char* candidate, bool* ok) {
  platform::log::linef("Checking for profile and level %s", candidate);
  VideoOutputSettings s;
  s.width = width;
  s.height = height;
  s.averageBitRate = bitrate * 1024;
  s.maxKeyFrameInterval = 2 * framerate;
  s.profileLevel = candidate;
  s.allowFrameReordering = false;
  s.expectedFrameRate = framerate;
  *ok = MovieWriter::canApplyOutputSettings(s);
  return s;
}

}  // namespace

// Candidates are listed by preference and the first one accepted wins, so profile 100 can end up
// as a Main level. A profile other than 100, 77 or 66 gets Baseline 3.0, and nullopt means that no
// candidate was accepted.
std::optional<VideoOutputSettings> iOSAssetReader::getVideoSettings(int width, int height, int bitrate, int framerate,
                                                                    int profile) {
  using namespace platform::video;
  std::vector<const char*> candidates;
  if (profile == 100) {
    candidates = {kProfileLevelH264High40, kProfileLevelH264Main41, kProfileLevelH264Main31};
  } else if (profile == 77) {
    if (height <= 480)
      candidates = {kProfileLevelH264Main30};
    else if (height <= 720)
      candidates = {kProfileLevelH264Main31};
    else
      candidates = {kProfileLevelH264Main41, kProfileLevelH264Main31};
  } else if (profile == 66) {
    if (height <= 480)
      candidates = {kProfileLevelH264Baseline30};
    else if (height <= 720)
      candidates = {kProfileLevelH264Baseline31};
    else
      candidates = {kProfileLevelH264Baseline41, kProfileLevelH264Baseline31};
  } else {
    candidates = {kProfileLevelH264Baseline30};
  }
  for (const char* c : candidates) {
    bool ok = false;
    VideoOutputSettings s = checkProfile(width, height, bitrate, framerate, c, &ok);
    if (ok) {
      platform::log::linef("Profile and level is %s", c);
      return s;
    }
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> iOSAssetReader::initVideoWriter() {
  const auto path = getTempFile(fileNumber_);
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  // The numbers are reused, so an earlier file may still have this name. Errors here are ignored
  // because creating the writer reports an unusable path.
  std::filesystem::remove(path, ec);
  std::string error;
  auto writer = MovieWriter::create(path, &error);
  if (!writer) {
    platform::log::linef("create video error = %s", error.c_str());
    return std::nullopt;
  }
  auto settings = getVideoSettings(width_, height_, bitrate_, framerate_, profile_);
  if (!settings || !writer->addInput(*settings)) {
    platform::log::linef("i can't add this input");
    return std::nullopt;
  }
  if (!writer->startWriting()) {
    platform::log::linef("create video error = %s", writer->error().c_str());
    return std::nullopt;
  }
  // Stored only once writing has started. After any failure above videoWriter_ stays empty, and
  // the next encodeFrame asks for a new file again.
  videoWriter_ = std::move(writer);
  return path;
}

void iOSAssetReader::closeVideoWriter() {
  // Finishing completes the file with its movie header, which readData needs for the parameter
  // sets and for the end of the media data.
  if (videoWriter_) videoWriter_->finishWriting();
  videoWriter_.reset();
}

// Maps the file at its present size. Data appended later lies beyond the mapping, which is why
// encodeFrame drops its mappings at the end and the next call maps afresh. An empty file counts as
// a failure.
bool iOSAssetReader::mapFile(const std::filesystem::path& path) {
  auto m = std::make_unique<Mapping>();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd >= 0 && ::fstat(fd, &st) == 0 && st.st_size > 0) {
    void* p = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
    if (p != MAP_FAILED) {
      m->data = static_cast<const uint8_t*>(p);
      m->size = static_cast<size_t>(st.st_size);
    }
  }
  // The mapping stays valid after the descriptor is closed.
  if (fd >= 0) ::close(fd);
  if (!m->data) {
    platform::log::linef("read error file.");
    return false;
  }
  // Appended, not replaced: a slice held back in encodeFrame may still point into the previous
  // file's mapping.
  mappings_.push_back(std::move(m));
  return true;
}

int iOSAssetReader::encodeFrame(const platform::video::SampleBuffer& sample, const PacketHandler& handler) {
  if (!sample.pixels) return -1;
  bool unreadable = false;
  // 1. Is a new file needed?
  if (!videoWriter_) {
    initFile_ = true;
  } else if (headerSPS_.empty() && fileNumber_ == 0) {
    // File 00 only serves to learn the parameter sets: finish it now.
    initFile_ = true;
    fileNumber_ = 1;
  } else if (initFile_) {
    if (newFile_) {
      platform::log::linef("Force I Frame: Already have new file");
      initFile_ = false;  // the pending new file already begins with a key frame
    } else {
      platform::log::linef("Force I Frame: Create new file");
      // Alternates between 1 and 2, so the writer never reuses the number of the file it has just
      // been writing.
      fileNumber_ = fileNumber_ == 1 ? 2 : 1;
    }
  } else {
    std::error_code ec;
    const auto size = std::filesystem::file_size(videoWriter_->path(), ec);
    if (ec) {
      platform::log::linef("Unable to open video file");
      unreadable = true;
    } else if (size > static_cast<uintmax_t>(bitrate_) * 4096 && frame_ % (2 * framerate_) == 1) {
      if (newFile_) {
        // The other file number is the file still being read: starting a
        // file there would overwrite it under the reader. The pending file
        // began with a key frame not long ago; keep writing it.
        platform::log::linef("Forced to change video file, but already have new file");
      } else {
        platform::log::linef("Forced to change video file, create new file");
        initFile_ = true;
        fileNumber_ = fileNumber_ == 1 ? 2 : 1;
      }
    }
  }
  // 2. Start the new file.
  if (initFile_) {
    initFile_ = false;
    platform::log::linef("switch to new file at frame %d", frame_);
    // readFile measures from here how long the old file may still be read.
    newFileFrame_ = frame_;
    // Completes the old file before the new one starts, so the reader can find where its data
    // ends.
    closeVideoWriter();
    newFile_ = initVideoWriter();
    if (!newFile_) return -1;
    videoWriter_->startSessionAtSourceTime(sample.presentationTimeUs);
  }
  if (unreadable) return -1;
  // 3. Append.
  const WriterStatus status = videoWriter_->status();
  if (status == WriterStatus::Unknown || status == WriterStatus::Writing) {
    // Returns before anything is read back, so a dropped picture also sends nothing in this call.
    if (!videoWriter_->isReadyForMoreMediaData()) return -1;  // dropped
    if (!videoWriter_->appendPixelBuffer(*sample.pixels, sample.presentationTimeUs)) {
      LOG_RATE_LIMITED(platform::log::linef("Unable to write to video input"));
      return -1;
    }
    ++frame_;
  } else {
    LOG_RATE_LIMITED(platform::log::linef("Warning: writer status is %d", static_cast<int>(status)));
    if (status == WriterStatus::Failed)
      LOG_RATE_LIMITED(platform::log::linef("Error: %s", videoWriter_->error().c_str()));
  }
  // 4. Read back one picture.
  if (seiRotation_ != rotation_.load()) {
    seiRotation_ = rotation_.load();
    headerSEI_ = getRotationSEI(seiRotation_);
  }
  // Borrowed from the caller for this call only, and cleared again before returning.
  processPacket_ = &handler;
  int bytes = 0;
  // A slice is held back by one step, since only the following unit shows whether it was the
  // picture's last and must carry the marker. With slices A1, A2 and B1, A1 goes out unmarked when
  // A2 is read, B1 ends the loop, and A2 is sent marked below.
  std::optional<std::pair<const uint8_t*, size_t>> pending;
  for (;;) {
    Range r = readFile();
    if (r.noData || r.length == 0) break;
    const uint8_t* unit = mappings_.back()->data + r.location;
    const uint8_t h = unit[0], s = r.length > 1 ? unit[1] : 0;
    const bool slice = isSlice(h);
    // The top bit after the header is set when the slice begins at macroblock 0, the start of a
    // picture.
    const bool startsPicture = slice && (s & 0x80);
    if (pending) {
      if (startsPicture || !slice) break;  // this unit stays for the next call
      sendData(pending->first, pending->second, false);
    }
    // Moves on only for units taken; after a break the next call reads the same unit again.
    offset_ = r.location + r.length;
    bytes += static_cast<int>(r.length);
    if (slice) {
      pending = std::make_pair(unit, r.length);
    } else {
      pending.reset();
      sendData(unit, r.length, false);
    }
  }
  // 5. The last slice closes the picture.
  if (pending) {
    sendData(pending->first, pending->second, true);
    ++encodedFrame_;
    if (firstAvailableFrame_ < 0) {
      // The lag between pushed and read pictures: if the first comes out at frame_ 3, this is 3 -
      // 1 = 2. It serves the log alone.
      firstAvailableFrame_ = frame_ - encodedFrame_;
      platform::log::linef("first available frame at %d", frame_);
    } else if (frame_ - encodedFrame_ != firstAvailableFrame_) {
      LOG_RATE_LIMITED(platform::log::linef("New offset is %zu pushed %u encoded %u, count=%d", offset_,
                                            static_cast<unsigned>(frame_), static_cast<unsigned>(encodedFrame_),
                                            frame_ - encodedFrame_));
      firstAvailableFrame_ = frame_ - encodedFrame_;
    }
  }
  // 6.
  mappings_.clear();
  processPacket_ = nullptr;
  return bytes;
}

// Returns the next unit and changes files when it is time. A zero length without noData means the
// current file has no more to give, so a waiting new file is taken; noData means wait and try
// again in a later call.
iOSAssetReader::Range iOSAssetReader::readFile() {
  if (!file_) {
    if (!newFile_) return Range{0, 0, true};
    file_ = newFile_;
    newFile_.reset();
    offset_ = 0;
  }
  if (mappings_.empty() && !mapFile(*file_)) return Range{};
  Range r = readData();
  // Gives up on the old file even if it still has units, once more than five frames were appended
  // since the new one: a file started at frame 30 is taken over from frame 36.
  const bool switchDue = newFile_ && frame_ > newFileFrame_ + 5;
  if (r.length != 0 || r.noData) {
    if (!switchDue) return r;
  } else if (!newFile_) {
    return Range{0, 0, true};
  }
  file_ = newFile_;
  newFile_.reset();
  offset_ = 0;
  platform::log::linef("read new file at frame: %d, newFile: %d, %d", encodedFrame_, frame_, newFileFrame_);
  if (!mapFile(*file_)) return Range{};
  return readData();
}

iOSAssetReader::Range iOSAssetReader::readData() {
  const uint8_t* d = mappings_.back()->data;
  const size_t n = mappings_.back()->size;
  // The layout: media data first (growing or finished) or movie header first.
  const bool mdatFirst = n >= 36 && std::memcmp(d + 32, "mdat", 4) == 0;
  size_t end = n;
  std::optional<size_t> header;  // position of the "moov" atom when it is written
  if (mdatFirst) {
    // Zero while the writer is still at work; the mapped size is then the end. A finished size of
    // 1000 puts both the end of the data and the movie header at 28 + 1000 = 1028.
    const uint32_t mdatSize = be32(d + 28);
    if (mdatSize != 0) {
      end = std::min<size_t>(n, 28 + static_cast<size_t>(mdatSize));
      header = 28 + static_cast<size_t>(mdatSize);
    }
    if (offset_ == 0) offset_ = 36;
  } else {
    const bool moovFirst = n >= 28 && std::memcmp(d + 24, "moov", 4) == 0;
    header = 20;
    if (moovFirst && offset_ == 0) {
      // Data follows the movie header: a header of 600 bytes at 20 ends at 620, and skipping the
      // 8-byte mdat header gives 628.
      size_t start = 20 + static_cast<size_t>(be32(d + 20));
      if (start + 8 <= n && std::memcmp(d + start + 4, "mdat", 4) == 0) start += 8;
      offset_ = start;
    }
  }
  if (header && *header + 8 <= n) {
    if (headerSPS_.empty()) {
      // This read yields no unit even on success. The empty range it then returns lets readFile
      // leave file 0 for the new file.
      readHeader(*header);
      return headerSPS_.empty() ? Range{0, 0, true} : Range{};
    }
    if (mdatFirst && offset_ >= end) return Range{};
  }
  // No unit goes out before the parameter sets are known, since a decoder could not use it.
  if (headerSPS_.empty()) return Range{0, 0, true};
  // Makes sure the four length bytes fit, which also keeps the subtraction below from wrapping
  // around.
  if (offset_ >= end || offset_ + 4 > end) return Range{};
  const size_t length = be32(d + offset_);
  const size_t location = offset_ + 4;
  // The unit reaches past the data present so far. offset_ is untouched, so a later call can try
  // the same place again.
  if (length > end - location) {
    platform::log::linef("Read file out of range: location %d, length %d, file %d", static_cast<int>(location),
                         static_cast<int>(length), static_cast<int>(n));
    return Range{};
  }
  return Range{location, length, false};
}

void iOSAssetReader::readHeader(size_t position) {
  const uint8_t* d = mappings_.back()->data;
  const size_t n = mappings_.back()->size;
  if (position + 8 > n || std::memcmp(d + position + 4, "moov", 4) != 0) {
    platform::log::linef("moov not found");
    return;
  }
  const size_t moovEnd = std::min(n, position + static_cast<size_t>(be32(d + position)));
  // The decoder configuration record follows the "avcC" type.
  const uint8_t* end = d + moovEnd;
  const uint8_t* p = nullptr;
  // Searches the bytes for the type name in place of walking the nested boxes, and stays within
  // the movie header.
  for (const uint8_t* q = d + position + 8; q + 4 <= end; ++q) {
    if (std::memcmp(q, "avcC", 4) == 0) {
      p = q + 4;
      break;
    }
  }
  if (!p) return;
  // version, profile, compatibility, level, length size
  if (end - p < 6) return;
  p += 5;
  for (int kind = 0; kind < 2; ++kind) {
    if (p >= end) return;
    // The first list holds its count in the low five bits, so 0xE1 means one entry; the second
    // uses the whole byte.
    const int count = kind == 0 ? (*p & 0x1F) : *p;
    ++p;
    for (int i = 0; i < count; ++i) {
      if (end - p < 2) return;
      const size_t len = (size_t(p[0]) << 8) | p[1];
      p += 2;
      // A truncated or empty entry ends the parsing, and what was stored before it is kept.
      if (len == 0 || static_cast<size_t>(end - p) < len) return;
      const int type = p[0] & 0x1F;
      // Sorted by unit type, not by list; of several sets of one type the last one stays.
      if (type == 7) headerSPS_.assign(p, p + len);
      if (type == 8) headerPPS_.assign(p, p + len);
      p += len;
    }
  }
}

void iOSAssetReader::send(const uint8_t* data, size_t size, unsigned duration, bool marker) {
  if (processPacket_ && *processPacket_) (*processPacket_)(data, size, duration, marker);
}

void iOSAssetReader::sendData(const uint8_t* unit, size_t size, bool marker) {
  if (size == 0) return;
  const uint8_t h = unit[0], s = size > 1 ? unit[1] : 0;
  const bool slice = isSlice(h);
  const bool startsPicture = slice && (s & 0x80);
  // Before the first slice of a key frame the parameter sets and the rotation are repeated, so a
  // receiver can begin decoding here. Other slices of the same picture skip this.
  if ((h & 0x1F) == 5 && startsPicture) {
    if (!headerSPS_.empty()) send(headerSPS_.data(), headerSPS_.size(), 0, false);
    if (!headerPPS_.empty()) send(headerPPS_.data(), headerPPS_.size(), duration_, true);
    send(headerSEI_.data(), headerSEI_.size(), duration_, true);
  } else if (startsPicture && rotationChanged_) {
    send(headerSEI_.data(), headerSEI_.size(), duration_, true);
  }
  rotationChanged_ = false;
  // A unit that is not a slice is marked as complete on its own. For slices the caller decides,
  // and only the last fragment can carry the marker.
  const bool lastMarker = marker || !slice;
  // Whole, or FU-A fragments of at most 900 bytes as the software encoder cuts them.
  media::h264::packetizeNal(unit, size, kPacketSize, [&](const uint8_t* payload, size_t length, bool last) {
    send(payload, length, duration_, last && lastMarker);
  });
}

void iOSAssetReader::sendUnitForTesting(const uint8_t* unit, size_t size, bool marker, const PacketHandler& handler) {
  if (seiRotation_ != rotation_.load()) {
    seiRotation_ = rotation_.load();
    headerSEI_ = getRotationSEI(seiRotation_);
  }
  processPacket_ = &handler;
  sendData(unit, size, marker);
  processPacket_ = nullptr;
}

// Uses a local reader and a mapping that merely borrows the bytes, so data must outlive the call
// and is not unmapped.
size_t iOSAssetReader::scanFileForTesting(const uint8_t* data, size_t size, const PacketHandler& handler) {
  iOSAssetReader reader(176, 144, 128, 15, 66);
  auto m = std::make_unique<Mapping>();
  m->data = data;
  m->size = size;
  m->mapped = false;
  reader.mappings_.push_back(std::move(m));
  reader.processPacket_ = &handler;
  size_t bytes = 0;
  // The first reads may only find the parameter sets; then units until
  // the data runs out.
  for (int quiet = 0; quiet < 3;) {
    Range r = reader.readData();
    if (r.noData || r.length == 0) {
      ++quiet;
      continue;
    }
    reader.sendData(data + r.location, r.length, true);
    reader.offset_ = r.location + r.length;
    bytes += r.length;
  }
  reader.mappings_.clear();
  reader.processPacket_ = nullptr;
  return bytes;
}
