// The status ring between the audio thread and the guest.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "music/status_ring.h"

namespace sav {
namespace {

TEST(StatusRing, ReportsTheNewestPointTheListenerHasReached) {
  auto ring = std::make_unique<StatusRing>();
  ring->Reset();
  EXPECT_EQ(ring->Read(1000), (PlayerStatus{0, 0}));  // nothing published yet
  ring->Publish(88, {0, 0});
  ring->Publish(176, {0, 1});
  ring->Publish(264, {1, 63});  // a row above 63 does not occur in S3M; 63 must survive
  EXPECT_EQ(ring->Read(87), (PlayerStatus{0, 0}));
  EXPECT_EQ(ring->Read(200), (PlayerStatus{0, 1}));
  EXPECT_EQ(ring->Read(150), (PlayerStatus{0, 1}));  // the listener never goes back in time
  EXPECT_EQ(ring->Read(264), (PlayerStatus{1, 63}));
  ring->Publish(int64_t{1} << 39, {65535, 255});  // wide fields survive the packing
  EXPECT_EQ(ring->Read(int64_t{1} << 39), (PlayerStatus{65535, 255}));
}

// A host that sleeps between polls wakes at the frame where Read would first say something new.
TEST(StatusRing, FindsTheFirstFrameThatChangesWhatIsRead) {
  auto ring = std::make_unique<StatusRing>();
  ring->Reset();
  EXPECT_EQ(ring->FirstChangeAfter(0), -1);  // nothing published
  ring->Publish(88, {0, 0});
  ring->Publish(176, {0, 0});
  ring->Publish(264, {0, 1});
  ring->Publish(352, {0, 1});
  ring->Publish(440, {1, 0});
  const struct {
    int64_t frame;
    int64_t change;
  } cases[] = {
      {0, 264},    // {0, 0} holds before anything and in the first two entries alike
      {87, 264},   //
      {88, 264},   //
      {263, 264},  // the entry itself is where the change is heard
      {264, 440},  // at the row, the next change is the position
      {351, 440},  //
      {439, 440},  //
      {440, -1},   // nothing published after the last entry
      {10000, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ring->FirstChangeAfter(c.frame), c.change) << "after frame " << c.frame;
  }
  // Asking does not move the reader: Read still goes through every entry in its order.
  EXPECT_EQ(ring->Read(300), (PlayerStatus{0, 1}));
  EXPECT_EQ(ring->FirstChangeAfter(300), 440);
}

TEST(StatusRing, AReaderThatFellFarBehindCatchesUp) {
  auto ring = std::make_unique<StatusRing>();
  ring->Reset();
  for (int i = 1; i <= 3 * static_cast<int>(StatusRing::kEntries); ++i) {
    ring->Publish(int64_t{i} * 88, {static_cast<uint16_t>(i), 0});
  }
  // The oldest entries are gone; the oldest one still safe to read stands in for them.
  const PlayerStatus behind = ring->Read(10);
  EXPECT_GT(behind.position, 2 * StatusRing::kEntries);
  EXPECT_EQ(ring->Read(3 * static_cast<int64_t>(StatusRing::kEntries) * 88).position,
            3 * StatusRing::kEntries);
}

TEST(StatusRing, AReaderOnAnotherThreadNeverGoesBackInTime) {
  auto ring = std::make_unique<StatusRing>();
  ring->Reset();
  constexpr int kCount = 200000;
  std::atomic<int64_t> rendered{0};
  std::thread writer([&] {
    for (int i = 1; i <= kCount; ++i) {
      // Position and row together spell the stamp.
      ring->Publish(i, {static_cast<uint16_t>(i & 0xFFFF), static_cast<uint16_t>(i >> 16)});
      rendered.store(i, std::memory_order_release);
    }
  });
  int64_t last = 0;
  int64_t went_back = 0;
  while (last < kCount) {
    const PlayerStatus p = ring->Read(rendered.load(std::memory_order_acquire));
    const int64_t stamp = int64_t{p.row} << 16 | p.position;
    if (stamp < last) ++went_back;
    last = std::max(last, stamp);
  }
  writer.join();
  EXPECT_EQ(went_back, 0);
  EXPECT_EQ(last, kCount);
}

}  // namespace
}  // namespace sav
