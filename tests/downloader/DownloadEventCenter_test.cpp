// The engine's event broadcast: registration, duplicates and changes during a broadcast.
#include "downloader/DownloadEventCenter.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "commonlib/core/ProtoValue.h"
#include "downloader/DAEventListener.h"

namespace {

struct Recorder : DAEventListener {
  std::vector<int> types;
  std::function<void()> onEvent;
  void OnEvent(int32_t type, int32_t a, int32_t b, const ProtoValue& payload) override {
    types.push_back(type * 100 + a * 10 + b);
    EXPECT_EQ(payload["peer"].integer(), 42);
    if (onEvent) onEvent();
  }
};

class DownloadEventCenterTest : public testing::Test {
 protected:
  void TearDown() override {
    for (auto* l : {&a, &b}) center.RemoveListener(l);
  }
  DownloadEventCenter& center = DownloadEventCenter::Instance();
  Recorder a, b;
  ProtoValue payload{ProtoValue::TYPE_OBJECT};
  void SetUp() override { payload["peer"] = 42; }
};

TEST_F(DownloadEventCenterTest, RemovedListenerHearsNothing) {
  center.AddListener(&a);
  center.RemoveListener(&a);
  EXPECT_FALSE(center.HasListener(&a));
  center.Broadcast(5, 0, 0, payload);
  EXPECT_TRUE(a.types.empty());
}

TEST_F(DownloadEventCenterTest, DeliversInRegistrationOrderOncePerListener) {
  std::vector<char> order;
  a.onEvent = [&] { order.push_back('a'); };
  b.onEvent = [&] { order.push_back('b'); };
  center.AddListener(&b);
  center.AddListener(&a);
  center.AddListener(&b);  // twice: still once
  center.Broadcast(5, 1, 2, payload);
  EXPECT_EQ(a.types, std::vector<int>{512});
  EXPECT_EQ(b.types, std::vector<int>{512});
  EXPECT_EQ(order, (std::vector<char>{'b', 'a'}));
}

TEST_F(DownloadEventCenterTest, ListenerRemovingItselfFinishesTheEventOnly) {
  a.onEvent = [&] { center.RemoveListener(&a); };
  center.AddListener(&a);
  center.AddListener(&b);
  center.Broadcast(6, 0, 0, payload);
  center.Broadcast(7, 0, 0, payload);
  EXPECT_EQ(a.types, std::vector<int>{600});
  EXPECT_EQ(b.types, (std::vector<int>{600, 700}));
}

TEST_F(DownloadEventCenterTest, ListenerAddedDuringBroadcastWaitsForTheNextEvent) {
  a.onEvent = [&] { center.AddListener(&b); };
  center.AddListener(&a);
  center.Broadcast(5, 0, 0, payload);
  EXPECT_TRUE(b.types.empty());
  center.Broadcast(9, 0, 0, payload);
  EXPECT_EQ(b.types, std::vector<int>{900});
}

}  // namespace
