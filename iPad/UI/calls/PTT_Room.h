// Floor control of the one push-to-talk room the user is in. Sends floor
// requests and releases to the push-to-talk service ("pushtt@ptt") as chat
// messages, reads the floor messages of the service and of the room, follows
// the chat connection and the service's presence in the room, and reports
// every change to its delegate. It never touches the call or the audio.
// Which floor messages concern the room and what they say is read by
// ptt::readFloorMessage (PttFloorMessage.h); the room applies the result.
//
// Threads: main thread only. The chat service posts presences from its
// background thread; the room hands them to the main queue (in arrival
// order) before looking at them, so the delegate is always called on the
// main thread.
// Ownership: owned by the push-to-talk screen; the delegate is not owned.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "iPad/UI/calls/PttFloorMessage.h"
#include "messaging/xmpp/XMPPElement.h"
#include "platform/NotificationCenter.h"
#include "platform/Value.h"

class PTT_Room;
class XMPPService;

// Floor states of PTT_Room::ptt_status.
enum PTTStatus : int32_t {
  PTTStatusIdle = 0,
  PTTStatusXmppConnecting = 1,
  PTTStatusCallConnecting = 2,
  PTTStatusRequesting = 3,
  PTTStatusTalking = 4,
  PTTStatusListening = 5,
  PTTStatusXmppDisconnected = 6,
  PTTStatusServiceOffline = 7,
};

// What the room tells its owner; every operation gets the room first.
class PTT_Room_Delegte {
 public:
  virtual ~PTT_Room_Delegte() = default;
  virtual void onParticipantJoin(PTT_Room&, const std::string& /*participant*/) {}
  virtual void onParticipantLeave(PTT_Room&, const std::string& /*participant*/) {}
  virtual void onParticipantsChanged(PTT_Room&) {}
  virtual void onIAmAdmin(PTT_Room&, bool /*justCreated*/) {}
  virtual void onAdminChanged(PTT_Room&) {}
  virtual void onSpeakerChanged(PTT_Room&) {}
  virtual void onStatusChanged(PTT_Room&) {}
  virtual void onSpeakerOffline(PTT_Room&) {}
  virtual void onUpdateUserLocation(PTT_Room&, const std::string& /*user*/, const std::string& /*location*/) {}
  virtual void onDebugScreentext(PTT_Room&, const std::string& /*text*/) {}
};

class PTT_Room {
 public:
  // Hands one outgoing floor message to the chat service.
  using Sender = std::function<void(const XMPPElementPtr&)>;
  static constexpr const char* kServiceAddress = ptt::kServiceAddress;
  static constexpr const char* kServiceNick = "pushtt";

  PTT_Room();
  ~PTT_Room();
  PTT_Room(const PTT_Room&) = delete;
  PTT_Room& operator=(const PTT_Room&) = delete;

  // Observes the chat service again from scratch and clears the floor.
  void initPTT_Room();
  // A new id resets the room; the same id keeps its state.
  void setRoomId(const std::string& roomId);
  const std::string& roomId() const { return roomId_; }
  // Clears the floor, the lists and the chairman; observations stay.
  void exitPTT_Room();

  void requestSpeak();
  void releaseSpeak();
  // The member count, at least 1.
  int getParticipantsCount() const;

  // The three observers (public so the screen's tests can drive them).
  void onReceivePTTMessage(const platform::Notification& n);
  void onDisConnectfromXmpp(const platform::Notification& n);
  void chatReceivePresenseNotification(const platform::Notification& n);

  int32_t ptt_status() const { return pttStatus_; }
  void setPtt_status(int32_t status) { pttStatus_ = status; }
  bool isChairman() const { return isChairman_; }
  void setIsChairman(bool chairman) { isChairman_ = chairman; }
  bool isJustCreated() const { return isJustCreated_; }
  PTT_Room_Delegte* delegate() const { return delegate_; }
  void setDelegate(PTT_Room_Delegte* delegate) { delegate_ = delegate; }
  std::vector<std::string> participants() const;
  void setParticipants(std::vector<std::string> list);
  std::string adminPTT() const;
  void setAdminPTT(std::string admin);
  std::string currentSpeaker() const;
  void setCurrentSpeaker(std::string speaker);
  const platform::Value& locationList() const { return locationList_; }
  void setLocationList(platform::Value list) { locationList_ = std::move(list); }

  // Where outgoing floor messages go; by default the shell's chat service.
  void setSender(Sender sender) { sender_ = std::move(sender); }
  // Binds the room to one chat service: it then hears only that service's
  // notifications, sends through it and takes its account as this user. Observes again (as initPTT_Room
  // does, without clearing the floor).
  void setChatService(std::shared_ptr<XMPPService> service);
  // The outgoing floor message for a command ("PUSH", "PUSHCHAIRMAN", "RELEASE").
  XMPPElementPtr floorMessage(const std::string& command) const;

 private:
  void send(const std::string& command, const char* logFormat);
  void observe();
  std::string ownId() const;
  void presenceOnMain(const XMPPElementPtr& presence);
  // Applies a message the room has read (its lists are moved out).
  void apply(ptt::FloorMessage& floor, const std::string& me);
  void grant(const std::string& speaker, const std::string& me);

  std::string roomId_;
  mutable std::mutex mutex_;  // guards the three names below
  std::vector<std::string> participants_;
  std::string adminPTT_;
  std::string currentSpeaker_;
  platform::Value locationList_;
  int32_t pttStatus_ = PTTStatusIdle;
  PTT_Room_Delegte* delegate_ = nullptr;
  bool isChairman_ = false;
  bool isJustCreated_ = true;
  Sender sender_;
  std::weak_ptr<XMPPService> service_;
  const void* serviceKey_ = nullptr;  // the notifications' sender observed; null: any
  // Dropped on destruction, so presence jobs still queued find it gone.
  std::shared_ptr<char> alive_ = std::make_shared<char>();
};
