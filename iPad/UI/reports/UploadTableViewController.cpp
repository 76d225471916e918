/*
 * Runs the upload list: one video is sent at a time and further taps wait in a queue. A tap or
 * startNextQueued marks the active row, announces the start and arms a delayed startUplpad, which
 * reads the file, cuts it into parts and hands them to the VideoManagerUtil. Progress and outcome
 * come back through uploadedPercent and uploadResult; the latter, like a cancel, returns the list
 * to idle and takes the next name. _uploading, _index and activeName_ describe the active video
 * together, and becomeIdle resets all three. Rows can move, so the queue holds names, not indexes.
 */
#include "iPad/UI/reports/UploadTableViewController.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "engine/services/impl/NgnConfigurationEntry.h"
#include "engine/services/impl/NgnConfigurationService.h"
#include "engine/services/impl/NgnEngine.h"
#include "iPad/UI/app/shared/LocalizedText.h"
#include "platform/Bundle.h"
#include "platform/Dispatch.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "whiteboard/DataApp.h"

using namespace platform::ui;

namespace {
using ui_text::L;
// Six digits after the point, so 1.5 becomes "1.500000".
std::string decimal(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%f", v);
  return text;
}
}  // namespace

UploadTableViewController::~UploadTableViewController() {
  // The pending send captures this, so it has to be cancelled before the object goes. The delegate
  // is cleared only if it is still this list, so that another one set since keeps its place.
  delayedSend_.cancel();
  if (videoUtils && videoUtils->uploadDelegate() == this) videoUtils->setUploadDelegate(nullptr);
}

void UploadTableViewController::setManager(std::shared_ptr<VideoManagerUtil> uploader) {
  // The uploader must not be null, as it is used at once. No row counts as active after the
  // change.
  videoUtils = std::move(uploader);
  videoUtils->setUploadDelegate(this);
  _index = -1;
}

void UploadTableViewController::initLocation() {
  // Can be called repeatedly: the manager is made once and later calls only start its updates
  // again.
  if (!locationManager) {
    locationManager = std::make_unique<ReportLocationManager>();
    locationManager->desiredAccuracy = 100;
  }
  locationManager->startUpdatingLocation();
}

void UploadTableViewController::setData(const std::vector<std::shared_ptr<MVideoInfo>>& videos) {
  _videoUploadInfor = videos;
  // The label belongs to a cell of the old rows; cellForRow sets it again when it draws the active
  // row.
  processLable = nullptr;
  // Rows move when the folder changes: the active row follows its video.
  if (_index != -1) {
    auto it = std::find_if(videos.begin(), videos.end(), [&](const auto& v) { return v->_name == activeName_; });
    if (it != videos.end()) _index = int(it - videos.begin());
  }
}

void UploadTableViewController::reload() {
  processLable = nullptr;
  if (_tableView) _tableView->reloadData();
}

std::string UploadTableViewController::titleForHeader(TableView&, int) { return L("Local video"); }

TableViewCellPtr UploadTableViewController::cellForRow(TableView& table, IndexPath p) {
  // The table is remembered here, so reload() has nothing to redraw until a first cell has been
  // asked for.
  _tableView = &table;
  auto cell = table.dequeueReusableCell("Cell");
  if (!cell) cell = videocell::make(table.backgroundColor());
  auto& info = _videoUploadInfor.at(size_t(p.row));
  auto* cancel = static_cast<UICancelUploadButton*>(cell->viewWithTag(videocell::kCancel));
  auto* progress = static_cast<Label*>(cell->viewWithTag(videocell::kProgress));
  auto* icon = cell->viewWithTag(videocell::kIcon);
  cancel->setIndex(p.row);
  // Cells are reused, so the old target goes first; otherwise one tap on Cancel would call
  // cancelUpload several times.
  cancel->removeTarget(this);
  cancel->addTarget(
      ControlEvent::TouchUpInside,
      [this](Control& sender) { cancelUpload(static_cast<UICancelUploadButton&>(sender)); }, this);
  bool active = p.row == _index;
  // Queued rows look like the active one, with "0%" and a Cancel button, but only the active row's
  // label becomes processLable and receives progress.
  if (active || _uploadQueue.isExist(info->_name)) {
    progress->setText("0%");
    if (active) processLable = progress;
    icon->setHidden(true);
    cancel->setHidden(false);
  } else {
    // This cell may have shown the active row before. Without the reset, progress would be written
    // into a row that is not uploading.
    if (processLable == progress) processLable = nullptr;
    progress->setText("");
    icon->setHidden(false);
    cancel->setHidden(true);
  }
  videocell::show(*cell, info);
  return cell;
}

void UploadTableViewController::didSelectRow(TableView& table, IndexPath p) {
  table.deselectRow(p, false);
  const std::string& name = _videoUploadInfor.at(size_t(p.row))->_name;
  if (_uploading) {
    // A name waits in the queue only once, however often its row is tapped.
    if (!_uploadQueue.isExist(name)) _uploadQueue.pushItem(name);
    for (int i = 0; i < _uploadQueue.getCount(); ++i)
      platform::log::linef("queued %s", _uploadQueue.objectAtIndex(i).c_str());
    reload();
    return;
  }
  // Idle with names left in the queue (their rows went away): the tapped
  // video goes first, the queue after it.
  _uploading = true;
  // The index and the name are set before reload(), since cellForRow compares rows with _index to
  // find the progress label.
  _index = p.row;
  activeName_ = name;
  platform::NotificationCenter::defaultCenter().post(kVideoStartUpload);
  startDelayedSend();
  reload();
  if (processLable) processLable->setText("0%");
}

void UploadTableViewController::startDelayedSend() {
  // At most one send is pending: starting again replaces the earlier timer and begins the delay
  // anew.
  delayedSend_.cancel();
  delayedSend_ = platform::RunLoop::main().postAfter(platform::seconds(kSendDelay), [this] { startUplpad(); });
}

std::string UploadTableViewController::defaultServer() {
  NgnEngine* engine = NgnEngine::getInstance();
  NgnConfigurationService* config = engine ? engine->getConfigurationService() : nullptr;
  std::string configured = config ? config->getDefaultStringWithKey(NETWORK_REPORTSERVER) : std::string();
  // The built-in server is used when there is no engine, no configuration service or an empty
  // setting.
  return configured.empty() ? std::string(kDefaultServer) : configured;
}

void UploadTableViewController::startUplpad() {
  platform::log::linef("Uploading video at index %i", _index);
  // The row is checked again because the list may have changed during the delay.
  if (_index == -1 || size_t(_index) >= _videoUploadInfor.size()) return;
  auto info = _videoUploadInfor[size_t(_index)];
  std::string name = info->_name;
  auto bytes = platform::files::readAll(platform::paths::documents() / MVideoInfo::kPendingFolder / name);
  std::string server = _serverAddress.empty() ? "http://" + defaultServer() : _serverAddress;
  ReportPartFields fields;
  fields.credential = VideoManagerUtil::kCredential;
  fields.userId = DataApp::getInstance()->username();
  fields.serial = VideoManagerUtil::generateUuidString();
  fields.description = VideoManagerUtil::kDescription;
  double recordTime, lastTime;
  {
    // Status and times are read under the video's lock so they belong together. A video not yet
    // described gets -1, which leads to the direct read below.
    std::lock_guard<std::mutex> guard(info->lock());
    bool described = info->status == MVideoInfo::kDescribed;
    recordTime = described ? info->_recordTime : -1;
    lastTime = info->_lastTime;
  }
  if (recordTime < 0) {
    // Not described yet: the times are read now rather than sent as 0.
    auto described = info->getVideoInfomation(name);
    recordTime = described->_recordTime;
    lastTime = described->_lastTime;
  }
  // The cast drops fractions, so 12.9 is sent as "12".
  fields.beginTime = std::to_string(long(recordTime));
  fields.endTime = std::to_string(long(lastTime));
  if (!locationManager) initLocation();
  locationManager->startUpdatingLocation();
  // Without a fix both coordinates are sent as zero.
  ReportCoordinate where = locationManager->location().value_or(ReportCoordinate{});
  fields.longitude = decimal(where.longitude);
  fields.latitude = decimal(where.latitude);
  platform::log::linef("locationManager.location.coordinate.latitude %f", where.latitude);
  if (!bytes) {
    videoUtils->UploadFileInMultiplePart(std::nullopt, fields, server, name);
    // Nothing will answer: the list goes on with the next video.
    becomeIdle();
    startNextQueued();
    return;
  }
  const size_t length = bytes->size();
  // A file of two and a half parts gives n = 2 and fileNum "3"; the loop numbers the parts 0, 1
  // and 2, and the last one holds the remaining half.
  const size_t n = length / kPartSize;
  fields.fileNum = std::to_string(n + 1);
  std::vector<std::pair<std::string, ReportPartFields>> parts;
  if (length < kPartSize) {
    platform::log::linef("Upload one part");
    fields.fileIndex = "1";
    parts.emplace_back(std::move(*bytes), fields);
  } else {
    for (size_t i = 0; i <= n; ++i) {
      if (i < n) platform::log::linef("Upload with multipart");
      fields.fileIndex = std::to_string(i);
      size_t from = i * kPartSize;
      parts.emplace_back(bytes->substr(from, i < n ? kPartSize : length - from), fields);
    }
  }
  videoUtils->set_videoName(name);
  videoUtils->uploadVideo(std::move(parts), server);
  // Cuts a four-character ending such as ".mp4" for the log line only; the upload uses the full
  // name.
  std::string stem = name.size() > 4 ? name.substr(0, name.size() - 4) : name;
  platform::log::linef(
      "Begin uploading with videoname:%s - startTime:%s - endTime:%s - latitude:%s - longitude:%s", stem.c_str(),
      fields.beginTime.c_str(), fields.endTime.c_str(), fields.latitude.c_str(), fields.longitude.c_str());
}

void UploadTableViewController::becomeIdle() {
  // Also stops a send that is armed but has not started. The queue is left alone, so callers
  // decide when to go on with startNextQueued.
  delayedSend_.cancel();
  _uploading = false;
  _index = -1;
  activeName_.clear();
}

void UploadTableViewController::cancelUpload(UICancelUploadButton& button) {
  int row = button.getIndex();
  // A row other than the active one can only be waiting, so its name leaves the queue and the
  // running upload continues.
  if (row != _index) {
    if (row >= 0 && size_t(row) < _videoUploadInfor.size()) {
      const std::string& name = _videoUploadInfor[size_t(row)]->_name;
      if (_uploadQueue.isExist(name)) {
        _uploadQueue.removeObject(name);
        reload();
      }
    }
    return;
  }
  videoUtils->cancelUpload();
  // Idle comes before reload(), so the cancelled row is drawn with its icon again.
  becomeIdle();
  reload();
  startNextQueued();
}

void UploadTableViewController::startNextQueued() {
  auto name = _uploadQueue.popItem();
  if (!name) return;
  int match = -1;
  // The name is turned back into a row now, because rows may have moved since it was queued.
  for (size_t i = 0; i < _videoUploadInfor.size(); ++i)
    if (_videoUploadInfor[i]->_name == *name) match = int(i);
  if (match == -1) return;
  _index = match;
  activeName_ = *name;
  platform::NotificationCenter::defaultCenter().post(kVideoStartUpload);
  startDelayedSend();
  reload();
  if (processLable) processLable->setText("0%");
  _uploading = true;
}

void UploadTableViewController::uploadedPercent(float percent) {
  platform::log::linef("uploadedPercent %f", double(percent));
  // There is no label while the active row has no cell drawn; the progress is then only logged.
  if (!processLable) return;
  // Every byte handed to the connection is not yet a video the server has:
  // the row says 100% only by the server's answer (the row then leaves).
  char text[16];
  // Rounded to whole percent: 42.6 shows "43%" and 99.8 is held at "99%".
  std::snprintf(text, sizeof text, "%.0f%%", double(std::clamp(percent, 0.0f, 99.0f)));
  processLable->setText(text);
}

void UploadTableViewController::uploadResult(int statusCode, const std::string& name) {
  if (statusCode != 200) {
    // The failure and why: the server's answer or the connection's error.
    std::string message = L("Error while uploading,Please check server or network connection");
    if (!videoUtils->lastUploadFailure().empty()) message += "\n(" + videoUtils->lastUploadFailure() + ")";
    alert_ = std::make_shared<AlertView>(L("Warning"), message, nullptr, L("Close"));
    alert_->show();
  } else if (!name.empty()) {
    // Only a 200 answer moves the file out of the pending folder; after a failure it stays there
    // and can be tapped again.
    std::string pending = std::string(MVideoInfo::kPendingFolder) + name;
    std::string uploaded = std::string(MVideoInfo::kUploadedFolder) + name;
    if (!videoUtils->moveVideoFileFromPath(pending, uploaded)) LOG_ERROR("uploaded video %s stays pending", name.c_str());
  }
  if (processLable) processLable->setText("");
  becomeIdle();
  // Redrawn so a failed video's row shows its upload icon again instead of
  // a Cancel for an upload that has ended.
  reload();
  // The delegate is told before the next name is taken, so if it hands over new rows through
  // setData, the search runs over those.
  if (statusCode == 200 && videoUtils->videoDelegate()) videoUtils->videoDelegate()->videoRecordComplete();
  startNextQueued();
}

void UploadTableViewController::commitEditingStyle(TableView&, TableViewCell::EditingStyle style, IndexPath p) {
  if (style != TableViewCell::EditingStyle::Delete) return;
  platform::log::linef("commitEditingStyle");
  int row = p.row;
  if (row < 0 || size_t(row) >= _videoUploadInfor.size()) return;
  // A copy, since the delegate called below may replace the list that holds the original.
  std::string name = _videoUploadInfor[size_t(row)]->_name;
  if (row == _index) {
    videoUtils->cancelUpload();
    becomeIdle();
  } else if (_index != -1 && row < _index) {
    // With row 3 active, deleting row 1 moves the active video up to row 2.
    --_index;
  }
  _uploadQueue.removeObject(name);
  std::error_code ec;
  auto path = MVideoInfo::pathOf(name);
  if (!std::filesystem::remove(path, ec)) LOG_ERROR("cannot delete %s: %s", path.c_str(), ec.message().c_str());
  if (videoUtils->videoDelegate()) videoUtils->videoDelegate()->videoRecordComplete();
  // A running upload takes the next name itself when it ends. Only an idle list, for instance
  // after its active video was deleted, has to be started here.
  if (!_uploading) startNextQueued();
}
