// Shared by the container tests: a memory-manager fixture over the counting hooks, and an item type
// that notices being moved as bytes or destroyed twice.
#pragma once

#include <gtest/gtest.h>

#include "support/ZuTestMemHooks.h"

class ContainerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, ZuTest::MemHooks::InitMemoryMgr());
    ZuTest::MemHooks::Reset();
    m_baseline = ZuTest::MemHooks::LiveCount();
  }
  void TearDown() override {
    EXPECT_EQ(m_baseline, ZuTest::MemHooks::LiveCount()) << "blocks leaked";
    ZuTest::MemHooks::TermMemoryMgr();
  }
  long Live() const { return ZuTest::MemHooks::LiveCount() - m_baseline; }

  long m_baseline = 0;
};

// Keeps a pointer to itself: a byte copy to another address leaves it pointing at the old place.
struct Tracked {
  static inline int s_live = 0;
  Tracked* self;
  int value;

  Tracked() : self(this), value(0) { ++s_live; }
  explicit Tracked(int v) : self(this), value(v) { ++s_live; }
  Tracked(const Tracked& o) : self(this), value(o.Check()) { ++s_live; }
  Tracked(Tracked&& o) noexcept : self(this), value(o.Check()) {
    o.value = -1;
    ++s_live;
  }
  Tracked& operator=(const Tracked& o) {
    Check();
    value = o.Check();
    return *this;
  }
  Tracked& operator=(Tracked&& o) noexcept {
    Check();
    value = o.Check();
    return *this;
  }
  ~Tracked() {
    Check();
    self = nullptr;
    --s_live;
  }
  int Check() const {
    EXPECT_EQ(this, self) << "item moved as bytes or already destroyed";
    return value;
  }
  bool operator==(const Tracked& o) const { return value == o.value; }
  bool operator<(const Tracked& o) const { return value < o.value; }
};
