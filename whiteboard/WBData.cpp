#include "whiteboard/WBData.h"

std::shared_ptr<WBData> WBData::getInstance() {
  static auto data = std::make_shared<WBData>();
  return data;
}
