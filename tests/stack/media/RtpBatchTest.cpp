// Sending a picture's RTP packets together (RtpManager::sendRtpBatch) and
// receiving several datagrams per system call: what arrives is what was
// sent, in order and numbered on, whatever the batch holds.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "stack/media/RtpManager.h"
#include "tests/support/WaitFor.h"

namespace media::test {
namespace {

using testsupport::waitFor;

struct BatchCase {
  const char* label;
  std::vector<size_t> payloadSizes;  // one packet each
  // Drops the n-th datagram on the sending side (the test filter; it makes
  // the manager send one packet at a time).
  bool (*drop)(int n);
};

class RtpBatch : public ::testing::TestWithParam<BatchCase> {};

TEST_P(RtpBatch, EveryPacketArrivesWholeInOrderWithItsOwnSequenceNumber) {
  const BatchCase& c = GetParam();
  RtpManager a, b;
  std::mutex m;
  std::vector<RtpPacket> got;
  b.setRtpHandler([&](const RtpPacket& p) {
    std::lock_guard<std::mutex> lock(m);
    got.push_back(p);
  });
  ASSERT_EQ(a.prepare(), 0);
  ASSERT_EQ(b.prepare(), 0);
  a.setRemote("127.0.0.1", b.localPort());
  b.setRemote("127.0.0.1", a.localPort());
  int n = 0;
  if (c.drop)
    a.setSendFilter([&](std::vector<uint8_t> d) {
      return c.drop(n++) ? std::vector<std::vector<uint8_t>>{} : std::vector<std::vector<uint8_t>>{std::move(d)};
    });
  ASSERT_EQ(b.start(), 0);
  ASSERT_EQ(a.start(), 0);

  std::vector<RtpPacket> packets(c.payloadSizes.size());
  for (size_t i = 0; i < packets.size(); ++i) {
    packets[i].header.payloadType = 96;
    packets[i].header.timestamp = 9000;
    packets[i].header.marker = i + 1 == packets.size();
    packets[i].payload.resize(c.payloadSizes[i]);
    for (size_t k = 0; k < c.payloadSizes[i]; ++k) packets[i].payload[k] = static_cast<uint8_t>(i * 7 + k);
  }
  bool sent[64];
  ASSERT_LE(packets.size(), 64u);
  const size_t out = a.sendRtpBatch(packets.data(), packets.size(), sent);

  std::vector<size_t> expected;
  for (size_t i = 0; i < packets.size(); ++i) {
    const bool dropped = c.drop && c.drop(static_cast<int>(i));
    EXPECT_EQ(sent[i], !dropped) << c.label << " packet " << i;
    if (!dropped) expected.push_back(i);
  }
  EXPECT_EQ(out, expected.size()) << c.label;
  ASSERT_TRUE(waitFor([&] {
    std::lock_guard<std::mutex> lock(m);
    return got.size() >= expected.size();
  })) << c.label;
  std::lock_guard<std::mutex> lock(m);
  ASSERT_EQ(got.size(), expected.size()) << c.label;
  for (size_t k = 0; k < expected.size(); ++k) {
    const RtpPacket& want = packets[expected[k]];
    EXPECT_EQ(got[k].header.sequence, want.header.sequence) << c.label << " " << k;
    EXPECT_EQ(got[k].header.ssrc, a.ssrc()) << c.label;
    EXPECT_EQ(got[k].header.timestamp, 9000u) << c.label;
    EXPECT_EQ(got[k].header.marker, want.header.marker) << c.label;
    EXPECT_EQ(got[k].payload, want.payload) << c.label << " " << k;
  }
  // Numbered on from one packet to the next, dropped ones included.
  for (size_t i = 1; i < packets.size(); ++i)
    EXPECT_EQ(packets[i].header.sequence, static_cast<uint16_t>(packets[i - 1].header.sequence + 1)) << c.label;
  EXPECT_EQ(a.stats().packetsSent, packets.size()) << c.label;
}

INSTANTIATE_TEST_SUITE_P(
    Batches, RtpBatch,
    ::testing::Values(BatchCase{"OnePacket", {900}, nullptr},
                      // More than one system call's worth, and more than one
                      // receive call's worth arriving at once.
                      BatchCase{"FortyPackets", std::vector<size_t>(40, 900), nullptr},
                      BatchCase{"MixedSizesWithAnOutsizedOne", {900, 12, 3000, 1, 900}, nullptr},
                      // A picture as the packetisers cut it (the kernel cuts
                      // it from one buffer), and one whose last is longer.
                      BatchCase{"EqualSharesAndAShorterLast", {900, 900, 900, 317}, nullptr},
                      BatchCase{"EqualSharesAndALongerLast", {500, 500, 501}, nullptr},
                      BatchCase{"EveryThirdDropped", std::vector<size_t>(10, 500), [](int n) { return n % 3 == 1; }}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(RtpBatchEdges, NothingGoesOutBeforeStartOrWithoutARemote) {
  RtpManager a, b;
  ASSERT_EQ(b.prepare(), 0);
  RtpPacket p[2];
  bool sent[2] = {true, true};
  EXPECT_EQ(a.sendRtpBatch(p, 2, sent), 0u);  // not started
  EXPECT_FALSE(sent[0] || sent[1]);
  EXPECT_EQ(a.sendRtpBatch(nullptr, 2), 0u);
  ASSERT_EQ(a.start(), 0);  // no remote address yet
  sent[0] = sent[1] = true;
  EXPECT_EQ(a.sendRtpBatch(p, 2, sent), 0u);
  EXPECT_FALSE(sent[0] || sent[1]);
  a.setRemote("127.0.0.1", b.localPort());
  EXPECT_EQ(a.sendRtpBatch(p, 2, sent), 2u);
  EXPECT_TRUE(sent[0] && sent[1]);
}

}  // namespace
// The tick handler does a session's work of what arrived (decoding) on the
// receive thread: it runs there after a batch of packets, with all of them
// handled, and again once the time it asked for has passed; asking for no
// time leaves the thread asleep until the next packet.
TEST(RtpTick, RunsOnTheReceiveThreadAfterPacketsAndAtTheTimeItAsks) {
  RtpManager a, b;
  std::mutex m;
  std::thread::id rtpThread, tickThread;
  size_t handled = 0;
  int ticks = 0, askingTick = 0;
  std::chrono::steady_clock::time_point askedAt, nextAt;
  b.setRtpHandler([&](const RtpPacket&) {
    std::lock_guard<std::mutex> lock(m);
    rtpThread = std::this_thread::get_id();
    ++handled;
  });
  b.setTickHandler([&] {
    std::lock_guard<std::mutex> lock(m);
    tickThread = std::this_thread::get_id();
    ++ticks;
    if (askingTick && ticks == askingTick + 1) nextAt = std::chrono::steady_clock::now();
    // The first tick that sees the three packets asks to be called again in
    // 30 ms; every other asks for nothing.
    if (handled < 3 || askingTick) return int64_t{-1};
    askingTick = ticks;
    askedAt = std::chrono::steady_clock::now();
    return int64_t{30};
  });
  // No RTCP report may arrive during the test (it would be a packet, and a
  // tick, of its own): a slow machine can take longer than half the
  // default interval to get there.
  a.setRtcpInterval(std::chrono::minutes(10));
  b.setRtcpInterval(std::chrono::minutes(10));
  ASSERT_EQ(a.prepare(), 0);
  ASSERT_EQ(b.prepare(), 0);
  a.setRemote("127.0.0.1", b.localPort());
  b.setRemote("127.0.0.1", a.localPort());
  ASSERT_EQ(b.start(), 0);
  ASSERT_EQ(a.start(), 0);

  std::vector<RtpPacket> packets(3);
  for (auto& p : packets) {
    p.header.payloadType = 96;
    p.payload.assign(100, 1);
  }
  ASSERT_EQ(a.sendRtpBatch(packets.data(), packets.size()), packets.size());
  // Called again without a packet, not before its time.
  ASSERT_TRUE(waitFor([&] {
    std::lock_guard<std::mutex> lock(m);
    return askingTick && ticks > askingTick;
  }));
  int ticksSoFar;
  {
    std::lock_guard<std::mutex> lock(m);
    EXPECT_EQ(tickThread, rtpThread);
    EXPECT_EQ(handled, packets.size());
    EXPECT_GE(nextAt - askedAt, std::chrono::milliseconds(29));
    ticksSoFar = ticks;
  }
  // That tick asked for nothing: no more ticks without packets.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  {
    std::lock_guard<std::mutex> lock(m);
    EXPECT_EQ(ticks, ticksSoFar);
  }
  a.stop();
  b.stop();
}

// An audio clock reads its RTP socket itself: while it does, the receive
// thread leaves the packets to it, and once it hands reading back (a paused
// clock) the receive thread takes them again.
TEST(RtpOwnerRead, PacketsGoToWhoeverReadsAndReadingIsHandedBack) {
  RtpManager a, b;
  std::mutex m;
  std::vector<std::pair<uint16_t, std::thread::id>> got;
  b.setRtpHandler([&](const RtpPacket& p) {
    std::lock_guard<std::mutex> lock(m);
    got.emplace_back(p.header.sequence, std::this_thread::get_id());
  });
  ASSERT_EQ(a.prepare(), 0);
  ASSERT_EQ(b.prepare(), 0);
  a.setRemote("127.0.0.1", b.localPort());
  b.setRemote("127.0.0.1", a.localPort());
  b.setOwnerReadsRtp(true);
  ASSERT_EQ(b.start(), 0);
  ASSERT_EQ(a.start(), 0);
  auto send = [&](int n) {
    std::vector<RtpPacket> packets(static_cast<size_t>(n));
    for (auto& p : packets) p.payload.assign(160, 0xFF);
    ASSERT_EQ(a.sendRtpBatch(packets.data(), packets.size()), packets.size());
  };
  auto count = [&] {
    std::lock_guard<std::mutex> lock(m);
    return got.size();
  };

  send(3);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(count(), 0u);  // left waiting for the owner
  ASSERT_TRUE(waitFor([&] {
    b.readRtp();
    return count() >= 3;
  }));
  ASSERT_EQ(count(), 3u);
  for (const auto& [seq, thread] : got) EXPECT_EQ(thread, std::this_thread::get_id());

  b.setOwnerReadsRtp(false);
  EXPECT_EQ(b.readRtp(), 0u);
  send(2);
  ASSERT_TRUE(waitFor([&] { return count() == 5; }));
  std::lock_guard<std::mutex> lock(m);
  for (size_t i = 3; i < got.size(); ++i) EXPECT_NE(got[i].second, std::this_thread::get_id());
  // In order, none twice.
  for (size_t i = 1; i < got.size(); ++i) EXPECT_EQ(got[i].first, static_cast<uint16_t>(got[i - 1].first + 1));
}

}  // namespace media::test
