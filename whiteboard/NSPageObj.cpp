/*
 * Fetches a page's picture into the media folder on the shared pool, working on a copy of the
 * download item so that the job does not depend on the page object.
 */
#include "whiteboard/NSPageObj.h"

#include "engine/services/impl/NgnURLConnection.h"
#include "platform/Dispatch.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "whiteboard/FileUtils.h"

void NSPageObj::downloadImage() const {
  if (!downloadItem) return;
  DownloadQueue item = *downloadItem;
  platform::dispatch::globalAsync([item] {
    auto path = FileUtils::generateFilePathFromFileOrDirectory("Vantrelmore/root/media/" + item.imageName);
    // Checked before the request, so a picture already on disk costs no network traffic.
    if (FileUtils::isFileExist(path)) {
      platform::log::linef("File's already!");
      return;
    }
    platform::log::linef("downloadImageInThread urlRequest %s", item.imageLink.c_str());
    NgnURLRequest request;
    request.url = item.imageLink;
    request.setValue("Content-Type", "text/xml; charset=utf-8");
    NgnURLResponse response;
    NgnURLError error;
    auto body = NgnURLConnection::sendSynchronousRequest(request, &response, &error);
    if (!body) {
      platform::log::linef("downloadImage: %s", error.description.c_str());
      return;
    }
    // Written atomically, so the check above cannot take a half-written file for a finished
    // picture.
    if (platform::files::writeAtomically(path, *body)) platform::log::linef("File's already save!");
  });
}
