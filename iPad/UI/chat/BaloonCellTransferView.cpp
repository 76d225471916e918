#include "iPad/UI/chat/BaloonCell.h"

namespace chat {

void BaloonCell::stopLoadingSpinner() {}
void BaloonCell::showUploadProgress(float) {}
void BaloonCell::showDownloadProgress(float) {}
void BaloonCell::setSizeLabel(const std::string&) {}
void BaloonCell::UploadMedia() {}
void BaloonCell::downloadMedia() {}
void BaloonCell::cancelPrgUpload() {}
void BaloonCell::cancelPrgDownload() {}
void BaloonCell::resendSMS() {}
void BaloonCell::reUpLoad() {}
void BaloonCell::reDownLoad() {}
bool BaloonCell::trackResendCurrentTime(double) { return false; }

}  // namespace chat
