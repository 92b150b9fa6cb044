// A fixture for tests that use the program's global session record (g_Session, which the
// console control handler acts on): every test starts and ends with a record as the program
// starts with it, whatever an earlier test left in it.
#pragma once

#include <gtest/gtest.h>

#include "session/converter_session.h"

class GlobalSessionTest : public testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }

  static void Reset() {
    CConverterSession& session = g_Session;
    session.m_bFinished = 0;
    session.m_bStopRequested = 0;
    session.m_pConsole = nullptr;
    session.m_nExitCode = 0;
    session.m_strHomeDir.clear();
    session.m_strCommandLine.clear();
    session.m_strCommandPipeName.clear();
    session.m_strStatusPipeName.clear();
    session.m_stopEvent.Reset();
    session.m_finishedEvent.Reset();
    session.m_stopPassedOnEvent.Reset();
  }
};
