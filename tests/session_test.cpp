// The session runner: preparing a session and running its two threads in order.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/text.h"
#include "platform/control.h"
#include "platform/event.h"
#include "session/converter_session.h"
#include "session/timings.h"
#include "support/global_session.h"
#include "support/settings_writer.h"

namespace {

// What the fake thread procedures saw, in order.
std::mutex g_logMutex;
std::vector<std::string> g_log;
int32_t g_stopSeenByConverter = -1;
// Opened by the status thread once it has started: the converter thread goes on only then,
// so that the log has one order.
std::unique_ptr<platform::WakeEvent> g_statusStarted;

void Log(const std::string& entry) {
  std::lock_guard lock(g_logMutex);
  g_log.push_back(entry);
}

unsigned FakeStatusThread(CConverterSession* session) {
  Log("status started");
  g_statusStarted->Set();
  // Ends only once the converter thread has ended and the runner said so.
  session->m_bFinished.Wait(-1);
  Log("status saw finished");
  return 0;
}

unsigned FakeConverterThread(CConverterSession* session) {
  g_statusStarted->Wait(-1);
  Log("converter started");
  g_stopSeenByConverter = session->m_bStopRequested;
  EXPECT_EQ(session->m_bFinished, 0);
  session->m_nExitCode = 42;
  Log("converter ends");
  return 0;
}

class SessionTest : public GlobalSessionTest {
 protected:
  void SetUp() override {
    GlobalSessionTest::SetUp();
    g_log.clear();
    g_stopSeenByConverter = -1;
    g_statusStarted = std::make_unique<platform::WakeEvent>();
    ASSERT_FALSE(g_statusStarted->Create());
  }
  TestSettings m_settings;
};

}  // namespace

TEST_F(SessionTest, RunStartsStatusThenConverterAndReturnsTheResult) {
  CConverterSession session(FakeStatusThread, FakeConverterThread);
  m_settings.Set(L"Software\\Quorvane\\Brevandor\\Common", L"HomeDir", 1,
                 common::ToUtf16Le(L"/opt/lumaxel/", true));
  EXPECT_EQ(session.Run(ReadUserSettings(L"Brevandor"), L"Lumaxel", L"Nightly copy", nullptr), 42);
  EXPECT_EQ(g_log, (std::vector<std::string>{"status started", "converter started",
                                             "converter ends", "status saw finished"}));
  EXPECT_EQ(session.m_bFinished, 1);

  const std::wregex guid(
      L"\\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\}");
  std::wsmatch match;
  const std::wstring commandPipe = session.m_strCommandPipeName;
  ASSERT_TRUE(
      std::regex_match(commandPipe, match, std::wregex(L"\\\\\\\\\\.\\\\pipe\\\\(.{38})_Command")));
  std::wstring g = match[1];
  EXPECT_TRUE(std::regex_match(g, guid)) << common::ToUtf8(g);
  EXPECT_EQ(session.m_strStatusPipeName, L"\\\\.\\pipe\\" + g + L"_Status");
  EXPECT_EQ(session.m_strHomeDir, L"/opt/lumaxel/");
  EXPECT_EQ(session.m_strCommandLine,
            BuildCommandLine(L"/opt/lumaxel/", L"Lumaxel", L"Nightly copy", commandPipe,
                             session.m_strStatusPipeName));
}

TEST_F(SessionTest, AStopRequestedBeforeRunIsDiscarded) {
  CConverterSession session(FakeStatusThread, FakeConverterThread);
  m_settings.Set(L"Software\\Quorvane\\Brevandor\\Common", L"HomeDir", 1,
                 common::ToUtf16Le(L"/opt/lumaxel/", true));
  session.RequestStop();
  EXPECT_EQ(session.Run(ReadUserSettings(L"Brevandor"), L"Lumaxel", L"x", nullptr), 42);
  EXPECT_EQ(g_stopSeenByConverter, 0);
  EXPECT_FALSE(session.m_bStopRequested.Event().Wait(0));
}

// Without an install folder nothing is started, not even from the current folder.
TEST_F(SessionTest, NoHomeDirStartsNothing) {
  CConverterSession session(FakeStatusThread, FakeConverterThread);
  m_settings.Set(L"Software\\Quorvane\\Brevandor\\Common", L"Other", 1,
                 common::ToUtf16Le(L"/opt/lumaxel/", true));
  EXPECT_EQ(session.Run(ReadUserSettings(L"Brevandor"), L"Lumaxel", L"x", nullptr), -1);
  EXPECT_TRUE(g_log.empty());
}

TEST_F(SessionTest, ControlEventsRequestAStop) {
  struct Case {
    unsigned long type;
    bool handled;
  } cases[] = {{0, true}, {1, true}, {2, true}, {5, false}, {6, false}};
  for (const auto& c : cases) {
    Reset();
    g_Session.m_run.StopPassedOn();  // nothing to wait for on closing
    EXPECT_EQ(ConsoleCtrlHandler(c.type), c.handled) << c.type;
    EXPECT_EQ(g_Session.m_bStopRequested, c.handled ? 1 : 0) << c.type;
    EXPECT_EQ(g_Session.m_bStopRequested.Event().Wait(0), c.handled) << c.type;
  }
}

// Where closing the console ends the process as soon as the handler returns, the handler
// returns only once the converter thread has passed the stop on; elsewhere at once.
TEST_F(SessionTest, ClosingTheConsoleHoldsUntilTheStopIsPassedOn) {
  std::thread converterThread([] {
    g_Session.m_bStopRequested.Wait(-1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    g_Session.m_run.StopPassedOn();
  });
  EXPECT_TRUE(ConsoleCtrlHandler(platform::kCtrlCloseEvent));
  EXPECT_EQ(g_Session.m_run.StopPassedOnFlag().Wait(0), platform::kCloseEventEndsProcess);
  converterThread.join();
}

TEST(GuidTest, FreshUpperCaseGuids) {
  const std::wregex form(L"\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}");
  std::set<std::wstring> seen;
  for (int i = 0; i < 1000; ++i) {
    std::wstring g = CreateGuidString();
    ASSERT_EQ(g.size(), 38u);
    ASSERT_TRUE(std::regex_match(g, form)) << common::ToUtf8(g);
    seen.insert(g);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

// The README and the manual page give the stop grace, and how long the status pipe is read
// after the converter has ended, in seconds, and how often the command pipe is tried, in
// milliseconds; every figure of seconds or milliseconds in them, and in the design notes, is
// one of those.
TEST(TimingsTest, TheDocumentsStateTheSessionsTimings) {
  const std::regex seconds(R"((\d+)(?:[\s-]+more)?[\s-]+seconds?\b)");
  const std::set<int> knownSeconds = {timing::kStopGraceMs / 1000,
                                      static_cast<int>(timing::kReadAfterFinish.count()),
                                      static_cast<int>(timing::kLogPercentEvery.count())};
  const std::regex milliseconds(R"((\d+)[\s-]*(?:ms|milliseconds?)\b)");
  const std::set<int> knownMilliseconds = {timing::kConnectRetryMs};
  for (const auto& [name, statesThem] :
       {std::pair("README.md", true), std::pair("man/Lumaxel_Cons.1.in", true),
        std::pair("DESIGN.md", false)}) {
    std::ifstream in(std::string(SOURCE_DIR) + "/" + name, std::ios::binary);
    ASSERT_TRUE(in) << name;
    std::ostringstream text;
    text << in.rdbuf();
    const std::string document = text.str();
    for (const auto& [figure, known] :
         {std::pair(&seconds, &knownSeconds), std::pair(&milliseconds, &knownMilliseconds)}) {
      int figures = 0;
      for (std::sregex_iterator it(document.begin(), document.end(), *figure), end; it != end;
           ++it) {
        EXPECT_TRUE(known->count(std::stoi((*it)[1]))) << name << ": " << it->str();
        ++figures;
      }
      if (statesThem) {
        EXPECT_GT(figures, 0) << name;
      }
    }
  }
}
