// The owner of system handles, over a resource kind of the test's own that counts its closes.
#include "platform/handle.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

std::vector<int> g_closed;

struct CountedTraits {
  using Type = int;
  static int Invalid() noexcept { return -1; }
  static bool IsValid(int value) noexcept { return value >= 0; }
  static void Close(int value) noexcept { g_closed.push_back(value); }
};
using Counted = platform::UniqueResource<CountedTraits>;

class HandleTest : public testing::Test {
 protected:
  void SetUp() override { g_closed.clear(); }
};

TEST_F(HandleTest, ClosesOnceAndHoldsNothingAfterwards) {
  {
    Counted a(3);
    EXPECT_TRUE(a.IsValid());
    a.Reset(4);  // the old one is closed at once
    EXPECT_EQ(g_closed, std::vector<int>{3});
    EXPECT_EQ(a.Get(), 4);
    a.Reset();
    EXPECT_EQ(g_closed, (std::vector<int>{3, 4}));
    EXPECT_EQ(a.Get(), -1);
  }
  EXPECT_EQ(g_closed, (std::vector<int>{3, 4})) << "nothing left to close";
}

TEST_F(HandleTest, MovingHandsOverWithoutClosing) {
  Counted a(5);
  Counted b(std::move(a));
  EXPECT_FALSE(a.IsValid());
  EXPECT_EQ(b.Get(), 5);
  Counted c(6);
  c = std::move(b);  // c's own is closed, b's is taken over
  EXPECT_EQ(g_closed, std::vector<int>{6});
  EXPECT_EQ(c.Get(), 5);
  EXPECT_EQ(b.Get(), -1);
  const int released = c.Release();
  EXPECT_EQ(released, 5);
  EXPECT_FALSE(c.IsValid());
  EXPECT_EQ(g_closed, std::vector<int>{6});
}

TEST_F(HandleTest, AnInvalidValueIsNeverClosed) {
  { Counted a(-7); }
  { Counted b; }
  EXPECT_TRUE(g_closed.empty());
  EXPECT_FALSE(platform::IsValidHandle(platform::InvalidHandle()));
  EXPECT_FALSE(platform::UniqueHandle().IsValid());
}

}  // namespace
