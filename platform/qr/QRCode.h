// The QR code kit: writes a text as a QR picture and reads the QR codes a
// picture holds. Pure functions over immutable images; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Geometry.h"
#include "platform/ui/Image.h"

namespace platform::qr {

// Encodes `text` (8-bit, the writer's default error correction) as a
// square black-on-white picture of `side` x `side` pixels, with the quiet
// zone of four modules the readers need. Returns nullptr for an empty text,
// a text too long for any QR version or a side smaller than the code.
ui::ImagePtr writeQRCode(const std::string& text, int side);

// `base` with `picture` drawn over it (normal blending, opaque) in `rect`
// (points of `base`); a new picture of `base`'s size.
ui::ImagePtr drawPictureOver(const ui::Image& base, const ui::Image& picture, const ui::Rect& rect);

// The texts of every QR code found in `image`, in the reader's order;
// empty when there is none (or no image).
std::vector<std::string> readQRCodes(const ui::Image* image);

// The first code's text, or nothing.
std::optional<std::string> readQRCode(const ui::Image* image);

}  // namespace platform::qr
