// The upload list: the videos still waiting in "app/video/", one row each;
// a tap uploads the video (3 s later) or, while one is uploading, queues
// it; the active or queued row shows its progress and a cancel button. A
// 200 moves the video to "uploaded/"; any other answer, or none, shows the
// error alert and keeps it. Each end takes the next queued video.
//
// Threads: main thread only (the uploader hands its events over).
// Ownership: made and kept by the report screen, with its queue and
// location manager; the uploader is shared with the screen.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "iPad/UI/reports/MVideoInfo.h"
#include "iPad/UI/reports/ReportLocation.h"
#include "iPad/UI/reports/VideoCell.h"
#include "iPad/UI/reports/VideoManagerUtil.h"
#include "iPad/UI/reports/VideoUploadQueue.h"
#include "platform/RunLoop.h"
#include "platform/ui/Alert.h"
#include "platform/ui/TableView.h"

class UploadTableViewController : public platform::ui::TableViewDataSource,
                                  public platform::ui::TableViewDelegate,
                                  public UploadProcessDelegate {
 public:
  static constexpr const char* kVideoStartUpload = "VideoStartUpload";
  static constexpr const char* kDefaultServer = "report.vantrelmore.com/ecarvon";
  // The report server of the settings ("NETWORK_REPORTSERVER": the
  // DefaultSetting list, or the command line); kDefaultServer without one.
  static std::string defaultServer();
  static constexpr size_t kPartSize = 5242880;
  static constexpr double kSendDelay = 3.0;

  UploadTableViewController() = default;
  ~UploadTableViewController() override;

  void setServerAddress(const std::string& address) { _serverAddress = "http://" + address; }
  const std::string& serverAddress() const { return _serverAddress; }
  void setManager(std::shared_ptr<VideoManagerUtil> uploader);
  void initLocation();
  void setData(const std::vector<std::shared_ptr<MVideoInfo>>& videos);
  const std::vector<std::shared_ptr<MVideoInfo>>& data() const { return _videoUploadInfor; }
  void setTableView(platform::ui::TableView* table) { _tableView = table; }

  void cancelUpload(UICancelUploadButton& button);
  void startUplpad();

  // Table.
  int numberOfRows(platform::ui::TableView&, int) override { return int(_videoUploadInfor.size()); }
  platform::ui::TableViewCellPtr cellForRow(platform::ui::TableView& t, platform::ui::IndexPath p) override;
  std::string titleForHeader(platform::ui::TableView&, int) override;
  double heightForHeader(platform::ui::TableView&, int) override { return 35; }
  double heightForRow(platform::ui::TableView&, platform::ui::IndexPath) override { return 110; }
  void didSelectRow(platform::ui::TableView& t, platform::ui::IndexPath p) override;
  void commitEditingStyle(platform::ui::TableView& t, platform::ui::TableViewCell::EditingStyle style,
                          platform::ui::IndexPath p) override;

  // From the uploader.
  void uploadedPercent(float percent) override;
  void uploadResult(int statusCode, const std::string& name) override;

  int index() const { return _index; }
  bool isUploading() const { return _uploading; }
  const VideoUploadQueue& queue() const { return _uploadQueue; }
  ReportLocationManager* location() const { return locationManager.get(); }

 private:
  void startDelayedSend();
  void startNextQueued();
  void becomeIdle();
  void reload();

  std::vector<std::shared_ptr<MVideoInfo>> _videoUploadInfor;
  std::shared_ptr<VideoManagerUtil> videoUtils;
  std::string _serverAddress;
  int _index = -1;
  bool _uploading = false;
  VideoUploadQueue _uploadQueue;
  std::unique_ptr<ReportLocationManager> locationManager;
  platform::ui::Label* processLable = nullptr;
  platform::ui::TableView* _tableView = nullptr;
  platform::DelayedHandle delayedSend_;
  std::string activeName_;  // the active row's video, to find it again after a reload
  std::shared_ptr<platform::ui::AlertView> alert_;
};
