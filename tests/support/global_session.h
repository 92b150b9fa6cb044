// A fixture for tests that use the program's global session record (g_Session, which the
// console control handler acts on): every test starts and ends with a record as the program
// starts with it, whatever an earlier test left in it.
#pragma once

#include <gtest/gtest.h>

#include "session/converter_session.h"

class GlobalSessionTest : public testing::Test {
 protected:
  void SetUp() override {
    Reset();
    ASSERT_FALSE(g_Session.Init());
  }
  void TearDown() override { Reset(); }

  static void Reset() { g_Session.Clear(); }
};
