#include "whiteboard/DataApp.h"

std::shared_ptr<DataApp> DataApp::getInstance() {
  static auto data = std::make_shared<DataApp>();
  return data;
}
