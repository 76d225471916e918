// The row of a stored video, shared by the upload list and the video table:
// name (tag 11), information (12), thumbnail (13), progress (14), upload
// icon (15), cancel button (16). Main thread only.
#pragma once

#include <memory>

#include "iPad/UI/reports/MVideoInfo.h"
#include "platform/ui/TableView.h"

class UICancelUploadButton : public platform::ui::Button {
 public:
  using Button::Button;
  const char* className() const override { return "UICancelUploadButton"; }
  void setIndex(int i) { _atIndex = i; }
  int getIndex() const { return _atIndex; }

 private:
  int _atIndex = -1;
};

namespace videocell {
enum Tag { kName = 11, kInfo = 12, kThumb = 13, kProgress = 14, kIcon = 15, kCancel = 16 };
// A new "Cell" with the row's views.
platform::ui::TableViewCellPtr make(const platform::ui::Color& background);
// Shows the record's name, and its description once done (starting it the
// first time the record is shown).
void show(platform::ui::TableViewCell& cell, const std::shared_ptr<MVideoInfo>& info);
// "%@  %@ MB" of duration and size.
std::string information(const MVideoInfo& info);
}  // namespace videocell
