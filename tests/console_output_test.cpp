// Drawing status messages in batches shows exactly what drawing them one by one shows.
#include "console/console_output.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/text.h"
#include "session/status_message.h"

namespace {

// Catches the bytes of an output, on a screen whose width the test may change.
class CaptureSink : public platform::ByteSink {
 public:
  void Write(std::string_view bytes) override {
    this->bytes += bytes;
    ++writes;
  }
  int Width() const override {
    ++widthReads;
    return width;
  }

  std::string bytes;
  int writes = 0;
  int width = 80;
  mutable int widthReads = 0;
};

// A small terminal: printable characters, carriage return, line feed and CSI n G, with the
// wrap of a terminal (a character in the last column leaves the cursor there until the
// next character comes).
class TerminalModel {
 public:
  explicit TerminalModel(int width) : m_width(width) {}

  void Feed(std::string_view bytes) {
    std::wstring text = common::FromUtf8(bytes);
    for (size_t i = 0; i < text.size(); ++i) {
      wchar_t c = text[i];
      if (c == L'\x1b') {
        size_t end = text.find(L'G', i);
        ASSERT_TRUE(text.compare(i, 2, L"\x1b[") == 0 && end != std::wstring::npos)
            << "unexpected control sequence";
        m_column = std::clamp(std::stoi(text.substr(i + 2, end - i - 2)) - 1, 0, m_width - 1);
        m_pendingWrap = false;
        i = end;
      } else if (c == L'\r') {
        m_column = 0;
        m_pendingWrap = false;
      } else if (c == L'\n') {
        ++m_row;
        m_pendingWrap = false;
      } else {
        if (m_pendingWrap) {
          ++m_row;
          m_column = 0;
          m_pendingWrap = false;
        }
        Cell(m_row, m_column) = c;
        if (m_column == m_width - 1) {
          m_pendingWrap = true;
        } else {
          ++m_column;
        }
      }
    }
  }

  // The rows without trailing blanks, and the cursor.
  std::string Screen() const {
    std::string out;
    for (const std::wstring& row : m_rows) {
      std::wstring trimmed = row.substr(0, row.find_last_not_of(L' ') + 1);
      out += common::ToUtf8(trimmed) + "|\n";
    }
    return out + "cursor " + std::to_string(m_column) + "," + std::to_string(m_row) +
           (m_pendingWrap ? " wrap" : "");
  }

 private:
  wchar_t& Cell(int row, int column) {
    if (static_cast<int>(m_rows.size()) <= row) m_rows.resize(row + 1);
    if (static_cast<int>(m_rows[row].size()) < m_width) m_rows[row].resize(m_width, L' ');
    return m_rows[row][column];
  }

  int m_width;
  int m_row = 0;
  int m_column = 0;
  bool m_pendingWrap = false;
  std::vector<std::wstring> m_rows;
};

// What happens during a run: a converter's message, or a line of the front end's own.
struct Event {
  std::wstring message;
  bool ownError = false;
};

Event Msg(std::wstring message) { return {std::move(message), false}; }
Event OwnError(std::wstring text) { return {std::move(text), true}; }

// Every message drawn on its own, as soon as it is read.
std::string OneByOne(const std::vector<Event>& events, bool console, int width) {
  CaptureSink sink;
  sink.width = width;
  CConsoleOutput output(sink, console);
  CConsoleBatch batch;
  for (const Event& event : events) {
    if (event.ownError) {
      output.PrintError(event.message);
    } else {
      DispatchStatusMessage(event.message, batch);
      output.Draw(batch);
    }
  }
  return sink.bytes;
}

// Messages drawn in batches that end before each of the front end's own lines and after
// each message for which `cut` says so; the number of writes in *writes.
template <typename Cut>
std::string Batched(const std::vector<Event>& events, bool console, int width, Cut cut,
                    int* writes = nullptr) {
  CaptureSink sink;
  sink.width = width;
  CConsoleOutput output(sink, console);
  CConsoleBatch batch;
  for (size_t i = 0; i < events.size(); ++i) {
    if (events[i].ownError) {
      output.Draw(batch);
      output.PrintError(events[i].message);
      continue;
    }
    DispatchStatusMessage(events[i].message, batch);
    if (cut(i)) output.Draw(batch);
  }
  output.Draw(batch);
  if (writes) *writes = sink.writes;
  return sink.bytes;
}

std::string ScreenOf(const std::string& bytes, int width) {
  TerminalModel terminal(width);
  terminal.Feed(bytes);
  return terminal.Screen();
}

std::wstring Step(const std::wstring& text) { return L"<OPERATION>" + text + L"</OPERATION>"; }
std::wstring Pct(int percent) { return L"<PROGRESS>" + std::to_wstring(percent) + L"</PROGRESS>"; }
std::wstring Err(const std::wstring& text) { return L"<ERROR>" + text + L"</ERROR>"; }

// A step, then text up to 4096 bytes.
std::wstring FirstPart() {
  std::wstring part = Step(L"First");
  return part + std::wstring(2048 - part.size(), L'x');
}

const std::vector<std::vector<Event>>& Sequences() {
  static const std::vector<std::vector<Event>> sequences = {
      {Msg(Pct(42))},
      {Msg(Step(L"Copying table A") + Pct(5))},
      {Msg(Step(L"Step")), Msg(Pct(100)), Msg(Pct(5)), Msg(Step(L"Next"))},
      {Msg(Step(L"Working") + Pct(30)), Msg(Err(L"Disk full")), Msg(Pct(0))},
      {Msg(Pct(-5)), Msg(Pct(0)), Msg(Pct(1000))},
      {Msg(Step(std::wstring(100, L'b'))), Msg(Pct(42)), Msg(Step(L"Next"))},
      {Msg(Step(std::wstring(170, L'c')) + Pct(7))},
      {Msg(Step(std::wstring(80, L'a'))), Msg(Pct(42))},
      {Msg(Step(std::wstring(80, L'a'))), Msg(Step(L"Next"))},
      {Msg(Step(std::wstring(75, L'a')) + Pct(100)), Msg(Step(std::wstring(76, L'a')))},
      {Msg(FirstPart()), Msg(Step(L"Second") + Pct(9))},
      {Msg(L"text outside"), Msg(Step(L"")), Msg(L"<operation>lower</operation>"), Msg(L"")},
      {Msg(Step(L"Kopiere \x00C4\x20AC \xD83D\xDE00") + Pct(3)), Msg(Step(L"a\x1b[2Jb"))},
      {Msg(Step(L"line\r\nbreak")), Msg(Pct(50))},
      {Msg(Step(L"One") + Pct(100)), OwnError(L"Error killing process..."), Msg(Pct(5))},
      {OwnError(L"Error connecting to converter."), Msg(Step(L"After"))},
  };
  return sequences;
}

struct Mode {
  bool console;
  int width;
};
constexpr Mode kModes[] = {{true, 80}, {true, 20}, {true, 6}, {true, 3}, {false, 80}};

TEST(ConsoleBatchTest, BatchesWriteTheBytesOfDrawingOneByOne) {
  for (const Mode& mode : kModes) {
    for (size_t s = 0; s < Sequences().size(); ++s) {
      const auto& events = Sequences()[s];
      SCOPED_TRACE("sequence " + std::to_string(s) + ", width " + std::to_string(mode.width) +
                   (mode.console ? " console" : " plain"));
      std::string single = OneByOne(events, mode.console, mode.width);
      int writes = 0;
      std::string whole = Batched(
          events, mode.console, mode.width, [](size_t) { return false; }, &writes);
      EXPECT_EQ(whole, single);
      if (mode.console) {
        EXPECT_EQ(ScreenOf(whole, mode.width), ScreenOf(single, mode.width));
      }
      // One write for what the messages show, one for each line of the front end's own and
      // one for the messages after it.
      int own = 0;
      for (const Event& e : events) own += e.ownError;
      EXPECT_LE(writes, 1 + 2 * own);
    }
  }
}

TEST(ConsoleBatchTest, RandomRunsInRandomBatchesWriteTheSameBytes) {
  std::mt19937 random(20261216);
  auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const std::wstring letters = L"ab \x00E9\x20AC\t";
  for (int run = 0; run < 40; ++run) {
    std::vector<Event> events;
    const int count = 50 + pick(300);
    for (int i = 0; i < count; ++i) {
      std::wstring text;
      for (int n = pick(4) == 0 ? 60 + pick(120) : pick(20); n > 0; --n) {
        text += letters[pick(static_cast<int>(letters.size()))];
      }
      std::wstring message;
      switch (pick(6)) {
        case 0:
          events.push_back(OwnError(text));
          continue;
        case 1:
          message = Step(text);
          break;
        case 2:
          message = Err(text) + Pct(pick(120) - 10);
          break;
        case 3:
          message = Step(text) + Pct(pick(3) == 0 ? 100 : pick(10));
          break;
        default:
          message = Pct(pick(2) == 0 ? 100 : pick(10));
          break;
      }
      events.push_back(Msg(message));
    }
    const Mode mode = kModes[pick(static_cast<int>(std::size(kModes)))];
    SCOPED_TRACE("run " + std::to_string(run) + ", width " + std::to_string(mode.width));
    std::string single = OneByOne(events, mode.console, mode.width);
    std::string batched =
        Batched(events, mode.console, mode.width, [&](size_t) { return pick(8) == 0; });
    EXPECT_EQ(batched, single);
    if (mode.console) {
      EXPECT_EQ(ScreenOf(batched, mode.width), ScreenOf(single, mode.width));
    }
  }
}

// The screens that the model shows for a few layouts, so that its comparisons mean what the
// terminal shows.
TEST(ConsoleBatchTest, TerminalModelShowsTheLayout) {
  struct Case {
    std::vector<Event> events;
    std::string screen;
  } cases[] = {
      {{Msg(Step(L"Step")), Msg(Pct(100)), Msg(Pct(5))},
       "|\nStep                                                                       5%0%|\n"
       "cursor 77,1"},
      {{Msg(Step(L"One") + Pct(42)), Msg(Step(L"Two"))}, "|\nOne|\nTwo|\ncursor 3,2"},
      {{Msg(Step(L"One") + Pct(100)), OwnError(L"Broken")}, "|\nOne|\n-- Broken|\ncursor 9,2"},
      {{Msg(Step(std::wstring(80, L'a')) + Pct(42))},
       "|\n" + std::string(75, 'a') + "42%aa|\ncursor 78,1"},
  };
  for (const Case& c : cases) {
    std::string bytes = Batched(c.events, true, 80, [](size_t) { return false; });
    EXPECT_EQ(ScreenOf(bytes, 80), c.screen);
  }
}

TEST(ConsoleBatchTest, WidthIsReadOncePerDrawingAndAResizeMovesTheNextBatch) {
  CaptureSink sink;
  CConsoleOutput output(sink, true);
  CConsoleBatch batch;
  for (int i = 0; i < 10; ++i) DispatchStatusMessage(Step(L"s") + Pct(i), batch);
  output.Draw(batch);
  EXPECT_EQ(sink.widthReads, 1);
  EXPECT_EQ(sink.writes, 1);
  EXPECT_TRUE(batch.Empty());

  sink.bytes.clear();
  sink.width = 100;
  DispatchStatusMessage(Pct(42), batch);
  output.Draw(batch);
  EXPECT_EQ(sink.bytes, "\x1b[96G42%");
  EXPECT_EQ(sink.widthReads, 2);

  // Nothing to show: nothing written, nothing read.
  DispatchStatusMessage(L"no elements", batch);
  output.Draw(batch);
  EXPECT_EQ(sink.writes, 2);
}

TEST(ConsoleBatchTest, PlainOutputHasOneLinePerStepAndNoPercentages) {
  const std::wstring end = platform::kPlainLineEnd;
  std::string bytes = Batched({Msg(Step(L"Copying") + Pct(5)), Msg(Err(L"Table not found\r\n")),
                               OwnError(L"Broken"), Msg(Pct(7))},
                              false, 80, [](size_t) { return false; });
  EXPECT_EQ(bytes,
            common::ToUtf8(L"Copying" + end + L"Table not found" + end + L"-- Broken" + end));
}

}  // namespace
