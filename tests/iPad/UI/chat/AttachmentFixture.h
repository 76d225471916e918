// The chat screen with its attachments: the media folder, the web address
// the bodies carry, uploads pointed at a closed loopback port (nothing
// leaves the machine), pictures and movies on disk for the pickers.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/services/impl/NgnFileUtils.h"
#include "engine/services/impl/NgnHistoryEventArgs.h"
#include "engine/services/impl/NgnWebServiceUtils.h"
#include "engine/sip/NgnSipService.h"
#include "messaging/NgnSMS.h"
#include "messaging/UploadService.h"
#include "platform/NotificationCenter.h"
#include "platform/ui/Image.h"
#include "platform/video/ImagePicker.h"
#include "tests/iPad/UI/chat/ChatTestFixture.h"

namespace attachtest {

class AttachTest : public chattest::ChatTest {
 protected:
  using ChatTest::ChatTest;

  void SetUp() override {
    ChatTest::SetUp();
    NgnWebServiceEnvironment web;
    web.ownId = [] { return std::string("0911"); };
    web.passwordDigest = [] { return std::string("x"); };
    web.webUrl = [](const std::string& path) { return "http://127.0.0.1:9" + path; };
    web.whiteboardHost = [] { return std::string(); };
    NgnWebServiceUtils::setEnvironment(web);
    // What each chat event was when it was recorded (its bubble's upload to
    // the closed port fails it soon after).
    platform::NotificationCenter::defaultCenter().addObserver(
        this, kNgnHistoryEventArgs_Name, [this](const platform::Notification& n) {
          auto args = n.objectAs<NgnHistoryEventArgs>();
          if (!args || args->eventType() != 0) return;
          auto events = history_->events();
          auto it = events.find(args->eventId());
          auto sms = it == events.end() ? nullptr : std::dynamic_pointer_cast<NgnHistorySMSEvent>(it->second);
          if (sms) added_.push_back({sms->status(), sms->messageStatus(), sms->sender(), sms->schedule()});
        });
  }
  struct Recorded {
    int status = 0, messageStatus = 0;
    std::string sender;
    double schedule = 0;
  };
  std::vector<Recorded> added_;
  void TearDown() override {
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    UploadService::sharedInstance().cancelAll();
    platform::video::ImagePickerController::setLibraryFixture({});
    platform::video::ImagePickerController::setMovieFixture({});
    NgnWebServiceUtils::resetEnvironment();
    ChatTest::TearDown();
  }

  static std::filesystem::path mediaFolder() {
    return NgnFileUtils::generateFilePathFromFileOrDirectory("Vantrelmore/root/media");
  }
  std::string mediaAddress(const std::string& name) const {
    return engine_->getSipService()->getXWebUrl("/m/") + name;
  }
  // Names of the files in the media folder.
  static std::vector<std::string> mediaFiles() {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(mediaFolder(), ec)) out.push_back(e.path().filename());
    return out;
  }
  static std::string read(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::filesystem::path write(const std::string& name, const std::string& bytes) {
    auto file = env_.home() / name;
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }
  // A picture file of `size` points in one colour.
  std::filesystem::path picture(const std::string& name) {
    auto png = platform::ui::Image::solid({40, 30}, platform::ui::Color::rgb255(10, 120, 200))->pngData();
    return write(name, std::string(png.begin(), png.end()));
  }
  // The file name of an event's attachment.
  static std::string mediaName(const std::shared_ptr<NgnHistorySMSEvent>& e) {
    auto url = e ? e->getMediaUrl() : std::nullopt;
    return url ? nameIn(*url) : std::string();
  }
  // The file name an attachment address ends with.
  static std::string nameIn(const std::string& address) { return address.substr(address.rfind('/') + 1); }
  static bool isUuidName(const std::string& name, const std::string& extension) {
    if (name.size() != 36 + extension.size() || name.substr(36) != extension) return false;
    for (size_t i = 0; i < 36; ++i) {
      char c = name[i];
      bool dash = i == 8 || i == 13 || i == 18 || i == 23;
      if (dash ? c != '-' : !(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
  }
  int attachmentCount(const std::string& party) {
    int n = 0;
    for (const auto& [id, e] : history_->events())
      if (auto sms = std::dynamic_pointer_cast<NgnHistorySMSEvent>(e); sms && sms->remoteParty() == party) ++n;
    return n;
  }
};

}  // namespace attachtest
