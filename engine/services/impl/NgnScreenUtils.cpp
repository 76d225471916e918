#include "engine/services/impl/NgnScreenUtils.h"

#include <cstdlib>

#include "platform/Log.h"

NgnRect NgnScreenUtils::orientedRect(const NgnRect& rect, const std::string& systemVersion,
                                     int statusBarOrientation) {
  double version = std::strtod(systemVersion.c_str(), nullptr);
  bool landscape = statusBarOrientation == 3 || statusBarOrientation == 4;
  if (version >= 8 || !landscape) return rect;
  return NgnRect{rect.y, rect.x, NgnSize{rect.size.height, rect.size.width}};
}

void NgnScreenUtils::LogRect(const NgnRect& rect, const std::string& prefix) {
  platform::log::linef("%s: [%f, %f, %f, %f]", prefix.c_str(), rect.x, rect.y, rect.size.width,
                       rect.size.height);
}

void NgnScreenUtils::LogSize(const NgnSize& size, const std::string& prefix) {
  platform::log::linef("%s: [%f, %f]", prefix.c_str(), size.width, size.height);
}
