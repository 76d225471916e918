// A stand-in of the document service on loopback: the group document
// list, the registration of uploaded documents, the files it serves itself
// and the mobile office page; and of the Drive the documents are uploaded
// to, which keeps each inserted file and serves it at the links it answers.
//
// A group's list is a scripted reply body when a test set one
// (setList); otherwise the documents offered to every group (offer), then
// those registered for that group, in the order they came. Registrations
// are kept with their headers and answered with a scripted status; one the
// stand-in accepts (2xx) joins its group's list.
//
// Threads: the server runs on threads of its own; every method may be
// called from any thread. Ownership: tests make one per case; the
// `document_standin` program makes one for a run of the peers.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace standin {

class DocumentStandin {
 public:
  struct Registration {
    std::string body, contentType, contentLength;
  };
  // One listed document, as the list reply names it.
  struct Document {
    std::string name, owner, viewURL, editURL;
    long fileSize = 0;
  };
  DocumentStandin();
  ~DocumentStandin();
  DocumentStandin(const DocumentStandin&) = delete;
  DocumentStandin& operator=(const DocumentStandin&) = delete;

  bool start();
  void stop();
  // "127.0.0.1:<port>".
  std::string address() const;

  // The list reply for a group key as it arrives in the path (decoded).
  void setList(const std::string& groupKey, std::string body);
  void setRegistrationStatus(int status);
  std::vector<Registration> registrations() const;
  // The group keys asked for, decoded, in order.
  std::vector<std::string> listRequests() const;

  // Serves `bytes` at "/files/<name>" and lists the file in every group's
  // list (its view address that one, owner `owner`). `name` is a plain
  // file name. An `editable` one has the service's editor page for it,
  // "/coeditor/edit/<name>", as its edit address; others a blank, as a
  // document a member registered.
  void offer(const std::string& name, std::string bytes, const std::string& contentType, const std::string& owner,
             bool editable = false);
  // The list reply a group gets when no scripted body is set.
  std::string listReply(const std::string& groupKey) const;
  // The paths of the files asked for ("/files/deck.pdf"), in order.
  std::vector<std::string> fileRequests() const;

  // A file inserted into the Drive with its media:
  // POST "/upload/drive/v2/files?uploadType=media&convert=..&title=..&description=.."
  // with the bytes as the body, their type as Content-Type and a bearer
  // token. The stand-in keeps the bytes and serves them at
  // "/files/<id>/<title>", the embed and alternate links of its JSON reply
  // ("id", "title", "mimeType", "embedLink", "alternateLink"); one without
  // a token is refused (401), as is one without a title (400).
  struct DriveUpload {
    std::string id, title, description, mimeType, bytes, authorization;
    bool convert = false;
  };
  std::vector<DriveUpload> driveUploads() const;
  // A permission given on an inserted file:
  // POST "/drive/v2/files/<id>/permissions" with a JSON body ("type",
  // "role", "value"); an unknown id is answered 404.
  struct DrivePermission {
    std::string fileId, type, role, value;
  };
  std::vector<DrivePermission> drivePermissions() const;
  // The status the next insert is answered with, and nothing kept
  // (a server error, a full Drive).
  void failNextDriveInsert(int status);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

}  // namespace standin
