// A scanned QR code: any text we write as a code reads back as itself, a
// damaged or hostile picture reads as whatever zbar finds without harm, and
// every text read goes through the buddy list's reading of scanned texts.
//
// Input: one byte of damage count, one byte choosing the picture's side,
// three bytes per damage (column, row, grey of a 4x4 pixel block on a 64x64
// grid over the picture), then the text to write.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "iPad/UI/contacts/QRCodeText.h"
#include "platform/qr/QRCode.h"
#include "platform/ui/ImageData.h"

namespace {

void readAsScanned(const std::string& text) {
  const contacts::ScannedQRText scanned = contacts::readScannedQRText(text);
  if (text.compare(0, scanned.firstLine.size(), scanned.firstLine) != 0) std::abort();
  if (scanned.firstLine.find('\n') != std::string::npos) std::abort();
  if (scanned.identifier && (scanned.identifier->empty() || text.find(*scanned.identifier) == std::string::npos))
    std::abort();
  const bool addMe = scanned.firstLine.rfind("Friend", 0) == 0;
  if (addMe != (scanned.kind == contacts::ScannedQRText::Kind::AddMe)) std::abort();
}

// Plain printable text with line ends: what the reader must give back byte
// for byte (other bytes it may take for another character set).
bool plain(const std::string& text) {
  for (unsigned char c : text)
    if ((c < 0x20 && c != '\n' && c != '\r' && c != '\t') || c >= 0x7f) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t damages = data[0] % 33;
  const int side = 240 + (data[1] % 4) * 120;
  size_t at = 2;
  if (size - at < damages * 3) return 0;
  const uint8_t* damage = data + at;
  at += damages * 3;
  const std::string text(reinterpret_cast<const char*>(data + at), size - at);
  readAsScanned(text);
  if (text.empty() || text.size() > 400) return 0;

  platform::ui::ImagePtr code = platform::qr::writeQRCode(text, side);
  if (!code) return 0;
  if (damages == 0) {
    const auto read = platform::qr::readQRCodes(code.get());
    if (plain(text) && (read.size() != 1 || read[0] != text)) std::abort();
    for (const auto& t : read) readAsScanned(t);
    return 0;
  }
  auto px = std::make_shared<platform::ui::Image::Pixels>(*code->pixels());
  const int cell = px->width / 64;
  for (size_t i = 0; i < damages; ++i) {
    const int x0 = (damage[i * 3] % 64) * cell, y0 = (damage[i * 3 + 1] % 64) * cell;
    const unsigned char grey = damage[i * 3 + 2];
    for (int y = y0; y < y0 + 4 && y < px->height; ++y)
      for (int x = x0; x < x0 + 4 && x < px->width; ++x) {
        unsigned char* p = px->data.data() + static_cast<size_t>(y) * px->stride + static_cast<size_t>(x) * 4;
        p[0] = p[1] = p[2] = grey;
        p[3] = 0xff;
      }
  }
  const platform::ui::Image damaged(std::move(px), 1.0, std::string());
  for (const auto& t : platform::qr::readQRCodes(&damaged)) readAsScanned(t);
  return 0;
}
