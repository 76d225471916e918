// One media stream's RTP and RTCP over UDP: an even local port for RTP and
// the next one for RTCP, the remote addresses (latched to the source of
// received packets), sending with our SSRC and sequence numbers, receive
// statistics (RFC 3550 A.1, A.8), and the RTCP session that sends SR or RR
// with SDES CNAME at an interval and BYE at stop.
//
// In TCP mode (prepareTcp, startTcp; RtpTcp.cpp) RTP alone runs over one
// TCP connection to a media proxy, framed packet by packet
// (RtpTcpFraming.h), and RTCP is off.
//
// Threads: configure (set*, prepare) before start. sendRtp, sendRtcpApp and
// stats may be called from any thread once started. The RTP, RTCP and tick
// handlers, and the transport-error handler of a lost TCP connection, run on
// the manager's receive thread. stop() joins that thread and must not be
// called from a handler.
// Ownership: a member of its MediaSession, living with it; owns its sockets and
// receive thread (stop() joins it).
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <bitset>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "stack/media/Rtcp.h"
#include "stack/media/Rtp.h"
#include "stack/media/RtpTcpFraming.h"

namespace media {

struct RtpStats {
  // Sent
  uint32_t packetsSent = 0;
  uint32_t octetsSent = 0;
  // Received from the remote SSRC
  uint32_t packetsReceived = 0;
  int32_t cumulativeLost = 0;  // expected minus received (RFC 3550 A.3)
  uint8_t fractionLost = 0;    // over the last report interval
  uint32_t extendedHighestSequence = 0;
  uint32_t jitter = 0;  // RTP timestamp units
  uint16_t lastSequence = 0;
  // What the remote's last SR/RR block about our SSRC said
  uint8_t remoteFractionLost = 0;
  int32_t remoteCumulativeLost = 0;
  // RTCP traffic
  uint32_t srSent = 0, rrSent = 0, srReceived = 0, rrReceived = 0, byeReceived = 0;
};

class RtpManager {
 public:
  // The handler may keep the packet by moving it out (its header stays
  // readable): a received payload is not copied again.
  using RtpHandler = std::function<void(RtpPacket& packet)>;
  using RtcpHandler = std::function<void(const std::vector<RtcpPacket>& packets)>;
  // Called on the receive thread after each batch of received packets and
  // once the time it last asked for has passed; returns the milliseconds
  // until it wants to be called again, or -1 for not before the next
  // packet. The session does the work of what arrived here (decoding), so
  // no other thread has to be woken for it.
  using TickHandler = std::function<int64_t()>;
  // Sees every outgoing RTP datagram; returns the datagrams to send in its
  // place (none to drop it, several to release held ones). Tests inject
  // loss and reordering with it.
  using SendFilter = std::function<std::vector<std::vector<uint8_t>>(std::vector<uint8_t> datagram)>;

  RtpManager();
  ~RtpManager();
  RtpManager(const RtpManager&) = delete;
  RtpManager& operator=(const RtpManager&) = delete;

  void setLocalIp(const std::string& ip) { localIp_ = ip; }
  // Ports are chosen in [min, max]; RTP takes an even one, RTCP the next.
  void setPortRange(int min, int max);
  void setRtcpEnabled(bool enabled) { useRtcp_ = enabled; }
  bool rtcpEnabled() const { return useRtcp_; }
  void setRtcpInterval(std::chrono::milliseconds interval) { rtcpInterval_ = interval; }
  void setClockRate(int rate) { clockRate_ = rate > 0 ? rate : 8000; }
  void setCname(const std::string& cname) { cname_ = cname; }
  void setRtpHandler(RtpHandler h) { rtpHandler_ = std::move(h); }
  void setRtcpHandler(RtcpHandler h) { rtcpHandler_ = std::move(h); }
  void setTickHandler(TickHandler h) { tickHandler_ = std::move(h); }
  void setSendFilter(SendFilter f);

  // The STUN server to ask, once the sockets are bound, which address the
  // RTP socket's packets come from (empty host: none).
  void setStunServer(const std::string& host, uint16_t port);
  // Binds the sockets and, with a STUN server, learns the RTP socket's
  // server-reflexive address (waiting at most about a second). 0; -1
  // already prepared; -2 no free port pair.
  int prepare();
  // What the STUN server answered for the RTP socket; nullopt without one.
  std::optional<std::pair<std::string, uint16_t>> reflexive() const;
  // The ICE password our connectivity-check answers are signed with; STUN
  // binding requests arriving on the RTP socket are answered either way.
  void setIcePassword(const std::string& password);
  // The port the next prepare (UDP or TCP) tries first: a session put back
  // as it was keeps the port the peer sends to. 0 none.
  void preferPort(uint16_t port) { preferredPort_ = port; }
  bool prepared() const { return rtpFd_ >= 0 || tcpFd_ >= 0; }
  // Closes the sockets (stops first).
  void unprepare();
  const std::string& localIp() const { return localIp_; }
  uint16_t localPort() const { return localPort_; }

  // Remote RTP address; RTCP goes to `rtcpPort` or, when 0, to RTP + 1.
  // -1 when the address does not parse.
  int setRemote(const std::string& ip, uint16_t rtpPort, uint16_t rtcpPort = 0);
  std::string remoteIp() const;
  uint16_t remotePort() const;

  // Starts the receive thread (preparing first when needed) and, the first
  // time, sends a one-byte datagram that opens NAT pinholes. 0 or negative.
  int start();
  // Sends RTCP BYE (when on) and joins the receive thread.
  void stop();
  bool started() const { return started_; }

  // Who reads the RTP socket (UDP): the receive thread (the default), or
  // the owner through readRtp(). An audio clock that reads what came just
  // before it plays wakes no thread per packet; the receive thread still
  // serves RTCP and its reports. May change while started (a paused clock
  // hands reading back).
  void setOwnerReadsRtp(bool owner);
  // Hands every RTP packet waiting on the socket to the RTP handler on the
  // calling thread; how many. 0 unless the owner reads RTP.
  size_t readRtp();

  // Sends one packet with our SSRC and the next sequence number (both are
  // written into `packet`). Returns the bytes sent, 0 when nothing went out.
  int sendRtp(RtpPacket* packet);
  // Sends `count` packets as sendRtp does, over UDP in one system call (a
  // picture's packets leave together, and the receiver wakes once for
  // them). Each is tried even when one before it failed; `sent` (null, or
  // `count` flags) tells which went out. Returns how many went out.
  size_t sendRtpBatch(RtpPacket* packets, size_t count, bool* sent = nullptr);
  // Sends an RTCP APP packet with our SSRC.
  int sendRtcpApp(uint8_t subtype, const std::string& name, const std::vector<uint8_t>& data);
  // Sends an SR or RR now (also done by the timer).
  int sendReport();
  // Sends `packet` again exactly as it is (its own SSRC and sequence
  // number), through the send filter; the statistics do not count it. The
  // bytes sent.
  int resendRtp(const RtpPacket& packet);
  // Sends the packets as one compound RTCP packet (feedback messages); 0
  // when RTCP is off or the manager is not started, else the bytes sent.
  int sendRtcp(const std::vector<RtcpPacket>& packets);

  // Payload types negotiated for receiving: the remote address latches only
  // to the source of a packet carrying one of them. Empty: any type.
  void setAcceptedPayloadTypes(const std::vector<uint8_t>& types);

  // TCP mode. Binds a TCP socket on an even port of the range (the port the
  // SDP offers) and turns RTCP off. 0; -2 already prepared; -3 no port.
  int prepareTcp();
  bool preparedOverTcp() const { return tcpFd_ >= 0; }
  // Connects to the remote RTP address (the media proxy), sends the setup
  // message built from the call identity and starts reading frames. The
  // number of setup bytes written, or 0 without a connection when the
  // remote port is 0. -1 the setup message cannot be built or sent; -2
  // prepared over UDP; -3 the proxy cannot be connected; -4 no remote
  // address. A failed start leaves no socket open.
  int startTcp(const std::string& callId, const std::string& from, const std::string& to, bool audio);
  // True while the connection to the media proxy is up.
  bool tcpConnected() const;
  // The setup message sent on the current or last connection.
  std::vector<uint8_t> tcpSetupMessage() const;
  // Called once per connection when it is lost (closed by the proxy, a
  // read or write error, or a stream the reassembly refuses).
  using TransportErrorHandler = std::function<void()>;
  void setTransportErrorHandler(TransportErrorHandler h);

  uint32_t ssrc() const { return ssrc_; }
  uint32_t remoteSsrc() const { return remoteSsrc_; }
  RtpStats stats() const;

 private:
  struct ReceiveBuffer;
  // Sends `n` packets (numbered already) in one system call that the
  // kernel cuts into datagrams; false when they do not suit that or it
  // failed (nothing went out: the caller sends them one by one).
  bool sendSegmented(const RtpPacket* packets, size_t n, const sockaddr_storage& to, socklen_t toLen);
  void receiveLoop();
  // Hands what waits on `fd` to onRtpDatagram (`rtp`) or onRtcpDatagram;
  // how many datagrams.
  size_t drain(int fd, ReceiveBuffer* buffer, bool rtp);
  // Calls the tick handler: when it wants to be called again.
  std::optional<std::chrono::steady_clock::time_point> tick();
  void onRtpDatagram(const uint8_t* data, size_t size, const sockaddr_storage& from);
  // Asks the STUN server for the RTP socket's address (prepare).
  void queryReflexive();
  // A STUN message on a media socket: a binding request is answered.
  void onStun(int fd, const uint8_t* data, size_t size, const sockaddr_storage& from);
  void onRtcpDatagram(const uint8_t* data, size_t size, const sockaddr_storage& from);
  void updateReceiveStats(const RtpPacket& p);
  std::vector<uint8_t> buildReport(bool withBye);
  int sendDatagram(int fd, const std::vector<uint8_t>& bytes, bool rtcp);
  // What the test send filter makes of one serialised packet (all of it
  // without a filter); called with mutex_ held.
  std::vector<std::vector<uint8_t>> filterLocked(std::vector<uint8_t> bytes);
  // Sends RTP packets over TCP when connected there, else over UDP.
  int sendPackets(const std::vector<std::vector<uint8_t>>& packets);
  bool latchAllowed(uint8_t payloadType) const;
  // TCP mode (RtpTcp.cpp).
  void tcpReceiveLoop();
  void onTcpPacket(const uint8_t* data, size_t size);
  int sendTcpFrame(const std::vector<uint8_t>& bytes);
  void closeTcpPeer();

  std::string localIp_ = "127.0.0.1";
  int portMin_ = 1024, portMax_ = 65535;
  bool useRtcp_ = true;
  std::chrono::milliseconds rtcpInterval_{5000};
  int clockRate_ = 8000;
  std::string cname_;
  RtpHandler rtpHandler_;
  RtcpHandler rtcpHandler_;
  TickHandler tickHandler_;

  std::string stunHost_;
  uint16_t stunPort_ = 0;
  std::optional<std::pair<std::string, uint16_t>> reflexive_;  // guarded by mutex_
  std::string icePassword_;                                    // guarded by mutex_

  int rtpFd_ = -1, rtcpFd_ = -1, wakeFd_ = -1;
  uint16_t localPort_ = 0;
  uint16_t preferredPort_ = 0;
  bool pinholeSent_ = false;
  std::atomic<bool> started_{false};
  std::atomic<bool> stopping_{false};
  std::thread thread_;

  mutable std::mutex mutex_;  // remote addresses, statistics, send filter, sequence
  sockaddr_storage remoteRtp_{}, remoteRtcp_{};
  socklen_t remoteLen_ = 0;
  SendFilter sendFilter_;
  uint32_t ssrc_;
  uint16_t sequence_;
  uint32_t lastRtpTimestamp_ = 0;
  bool sentSinceReport_ = false;
  std::atomic<uint32_t> remoteSsrc_{0};
  RtpStats stats_;
  std::bitset<128> acceptedPts_;
  bool filterPts_ = false;
  // Receive bookkeeping (RFC 3550 A.1)
  bool haveSeq_ = false;
  uint16_t maxSeq_ = 0;
  uint32_t cycles_ = 0, baseSeq_ = 0, expectedPrior_ = 0, receivedPrior_ = 0;
  int64_t lastTransit_ = 0;
  // RTP reading: by the receive thread or by the owner (readRtp), one at a
  // time; the packet being handled and the owner's buffer.
  std::atomic<bool> ownerReadsRtp_{false};
  std::atomic<bool> noSegmentation_{false};  // the kernel refused UDP GSO
  std::mutex rtpReadMutex_;
  RtpPacket received_;
  std::unique_ptr<ReceiveBuffer> ownerBuffer_;
  uint64_t badRtp_ = 0;  // unparsable packets, counted so that only some are logged
  uint64_t badRtcp_ = 0;
  double jitter_ = 0;
  std::chrono::steady_clock::time_point clockStart_;
  uint32_t lastSrMiddle_ = 0;
  std::chrono::steady_clock::time_point lastSrArrival_{};

  // TCP mode: the bound socket, the media proxy connection (`trtp_stream_peer`)
  // and the reassembly queue, read only by the receive thread.
  int tcpFd_ = -1;
  struct StreamPeer {
    int fd = -1;
    std::string remoteIp;
    uint16_t remotePort = 0;
    std::vector<uint8_t> setupMsg;
  };
  mutable std::mutex tcpMutex_;  // the peer record and the send scratch buffer
  StreamPeer peer_;
  std::vector<uint8_t> tcpScratch_;
  TcpReassembly tcpBuffer_;
  TransportErrorHandler transportErrorHandler_;
};

}  // namespace media
