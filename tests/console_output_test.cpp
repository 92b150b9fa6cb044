// Drawing status messages in batches shows exactly what drawing them one by one shows.
#include "console/console_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/text.h"
#include "session/status_message.h"

namespace {

// A console screen buffer for the tests: it keeps every row (also those scrolled away) and
// the cursor, and draws what it is given as the console of a style draws it.
//  - kTerminal and kVtConsole: printable characters, CR, LF (to the start of the next row),
//    BS and CSI n G. `delayedWrap`: a character in the last column leaves the cursor there
//    until the next character comes, as a terminal does; without it the cursor goes to the
//    next row at once, as a classic console does.
//  - kCursorCalls: printable characters, CR, LF and BS; control sequences are printed as
//    they stand; the cursor is moved by MoveCursor().
// Tabs become blanks up to the next multiple of 8 in every style.
class ConsoleModel : public platform::ConsoleDevice {
 public:
  ConsoleModel(platform::ConsoleStyle style, int width, bool delayedWrap)
      : width(width), m_style(style), m_delayedWrap(delayedWrap) {}

  platform::ConsoleStyle Style() const override { return m_style; }
  void WriteBytes(std::string_view written) override {
    bytes += written;
    ++writes;
    if (m_style != platform::ConsoleStyle::kPlain) Draw(common::FromUtf8(written));
  }
  void WriteText(std::wstring_view text) override {
    ++writes;
    Draw(text);
  }
  bool ReadScreen(platform::ScreenState* state) override {
    ++reads;
    *state = {width, m_column, m_row};
    return true;
  }
  void MoveCursor(int column, int row) override {
    ++moves;
    m_column = column;
    m_row = row;
    m_pendingWrap = false;
  }

  // The rows without trailing blanks, up to the last that shows something, and the cursor.
  std::string Screen() const {
    size_t shown = m_rows.size();
    while (shown > 0 && m_rows[shown - 1].find_first_not_of(L' ') == std::wstring::npos) --shown;
    std::string out;
    for (size_t i = 0; i < shown; ++i) {
      const std::wstring& row = m_rows[i];
      out += common::ToUtf8(row.substr(0, row.find_last_not_of(L' ') + 1)) + "|\n";
    }
    return out + "cursor " + std::to_string(m_column) + "," + std::to_string(m_row) +
           (m_pendingWrap ? " wrap" : "");
  }

  std::string bytes;
  int width;
  int writes = 0;
  int reads = 0;
  int moves = 0;

 private:
  void Draw(std::wstring_view text) {
    const bool sequences = m_style != platform::ConsoleStyle::kCursorCalls;
    for (size_t i = 0; i < text.size(); ++i) {
      const wchar_t c = text[i];
      if (c == L'\x1b' && sequences) {
        const size_t end = text.find(L'G', i);
        ASSERT_TRUE(text.substr(i, 2) == L"\x1b[" && end != std::wstring_view::npos)
            << "unexpected control sequence";
        const int column = std::stoi(std::wstring(text.substr(i + 2, end - i - 2)));
        m_column = std::clamp(column - 1, 0, width - 1);
        m_pendingWrap = false;
        i = end;
      } else if (c == L'\r') {
        m_column = 0;
        m_pendingWrap = false;
      } else if (c == L'\n') {
        m_column = 0;
        ++m_row;
        m_pendingWrap = false;
      } else if (c == L'\b') {
        m_column = std::max(0, m_column - 1);
        m_pendingWrap = false;
      } else if (c == L'\t') {
        do Put(L' ');
        while (m_column % 8 != 0 && !m_pendingWrap);
      } else {
        Put(c);
      }
    }
  }

  void Put(wchar_t c) {
    if (m_pendingWrap || m_column >= width) {
      ++m_row;
      m_column = 0;
      m_pendingWrap = false;
    }
    if (static_cast<int>(m_rows.size()) <= m_row) m_rows.resize(m_row + 1);
    std::wstring& row = m_rows[m_row];
    if (static_cast<int>(row.size()) <= m_column) row.resize(m_column + 1, L' ');
    row[m_column] = c;
    if (m_column < width - 1) {
      ++m_column;
    } else if (m_delayedWrap) {
      m_pendingWrap = true;
    } else {
      m_column = 0;
      ++m_row;
    }
  }

  platform::ConsoleStyle m_style;
  bool m_delayedWrap;
  int m_column = 0;
  int m_row = 0;
  bool m_pendingWrap = false;
  std::vector<std::wstring> m_rows;
};

// The consoles the tests draw on.
struct Target {
  const char* name;
  platform::ConsoleStyle style;
  bool delayedWrap;
};
constexpr Target kTerminal{"terminal", platform::ConsoleStyle::kTerminal, true};
constexpr Target kPlain{"plain", platform::ConsoleStyle::kPlain, false};
constexpr Target kCursorCalls{"cursor calls", platform::ConsoleStyle::kCursorCalls, false};
// A console that reads control sequences, with either way of wrapping at the row's end.
constexpr Target kVt{"VT console", platform::ConsoleStyle::kVtConsole, false};
constexpr Target kVtDelayedWrap{"VT console, delayed wrap", platform::ConsoleStyle::kVtConsole,
                                true};
constexpr Target kTargets[] = {kTerminal, kPlain, kCursorCalls, kVt, kVtDelayedWrap};
constexpr int kWidths[] = {80, 20, 6, 3};

// What happens during a run: a converter's message, a line of the front end's own, or the
// console's buffer getting a new width.
struct Event {
  std::wstring message;
  bool ownError = false;
  int resize = 0;
};

Event Msg(std::wstring message) { return {std::move(message), false, 0}; }
Event OwnError(std::wstring text) { return {std::move(text), true, 0}; }
Event Resize(int width) { return {L"", false, width}; }

// The messages drawn on `target`, in batches that end before each of the front end's own
// lines and each resize, and after each message for which `cut` says so.
template <typename Cut>
std::unique_ptr<ConsoleModel> Drawn(const std::vector<Event>& events, const Target& target,
                                    int width, Cut cut) {
  auto model = std::make_unique<ConsoleModel>(target.style, width, target.delayedWrap);
  CConsoleOutput output(*model);
  CConsoleBatch batch;
  for (size_t i = 0; i < events.size(); ++i) {
    if (events[i].ownError) {
      output.Draw(batch);
      output.PrintError(events[i].message);
    } else if (events[i].resize) {
      output.Draw(batch);
      model->width = events[i].resize;
    } else {
      DispatchStatusMessage(events[i].message, batch);
      if (cut(i)) output.Draw(batch);
    }
  }
  output.Draw(batch);
  return model;
}

// Every message drawn on its own, as soon as it is read.
std::unique_ptr<ConsoleModel> OneByOne(const std::vector<Event>& events, const Target& target,
                                       int width) {
  return Drawn(events, target, width, [](size_t) { return true; });
}

// All messages between the front end's own lines in one batch.
std::unique_ptr<ConsoleModel> Whole(const std::vector<Event>& events, const Target& target,
                                    int width) {
  return Drawn(events, target, width, [](size_t) { return false; });
}

std::wstring Step(const std::wstring& text) { return L"<OPERATION>" + text + L"</OPERATION>"; }
std::wstring Pct(int percent) { return L"<PROGRESS>" + std::to_wstring(percent) + L"</PROGRESS>"; }
std::wstring Err(const std::wstring& text) { return L"<ERROR>" + text + L"</ERROR>"; }

// The first and second parts of a record longer than 4096 bytes, each a message of its own.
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
      {Msg(Step(L"Wide")), Msg(Pct(-2147483647 - 1)), Msg(Pct(7)), Msg(Step(L"Next"))},
      {Msg(Step(std::wstring(100, L'b'))), Msg(Pct(42)), Msg(Step(L"Next"))},
      {Msg(Step(std::wstring(170, L'c')) + Pct(7))},
      {Msg(Step(std::wstring(80, L'a'))), Msg(Pct(42))},
      {Msg(Step(std::wstring(80, L'a'))), Msg(Step(L"Next"))},
      {Msg(Step(std::wstring(75, L'a')) + Pct(100)), Msg(Step(std::wstring(76, L'a')))},
      {Msg(FirstPart()), Msg(Step(L"Second") + Pct(9))},
      {Msg(L"text outside"), Msg(Step(L"")), Msg(L"<operation>lower</operation>"), Msg(L"")},
      {Msg(Step(L"Kopiere \x00C4\x20AC \xD83D\xDE00") + Pct(3)), Msg(Step(L"a\x1b[2Jb"))},
      {Msg(Step(L"line\r\nbreak")), Msg(Pct(50))},
      {Msg(Step(L"tab\there") + Pct(12)), Msg(Pct(100))},
      {Msg(Step(L"One") + Pct(100)), OwnError(L"Error killing process..."), Msg(Pct(5))},
      {OwnError(L"Error connecting to converter."), Msg(Step(L"After"))},
      {Msg(Step(L"Before") + Pct(42)), Resize(100), Msg(Pct(7)), Msg(Step(L"After") + Pct(8)),
       Resize(60), Msg(Step(L"Narrow") + Pct(100))},
  };
  return sequences;
}

std::string Name(const Target& target, int width, size_t sequence) {
  return std::string(target.name) + ", width " + std::to_string(width) + ", sequence " +
         std::to_string(sequence);
}

TEST(ConsoleBatchTest, BatchesShowTheScreenOfDrawingOneByOne) {
  for (const Target& target : kTargets) {
    for (int width : kWidths) {
      for (size_t s = 0; s < Sequences().size(); ++s) {
        const auto& events = Sequences()[s];
        SCOPED_TRACE(Name(target, width, s));
        auto single = OneByOne(events, target, width);
        auto whole = Whole(events, target, width);
        EXPECT_EQ(whole->Screen(), single->Screen());
        if (target.style == platform::ConsoleStyle::kTerminal) {
          // The same bytes, and one write for what the messages show, one for each line of
          // the front end's own and one for the messages after it.
          EXPECT_EQ(whole->bytes, single->bytes);
          int own = 0;
          for (const Event& e : events) own += e.ownError + (e.resize != 0);
          EXPECT_LE(whole->writes, 1 + 2 * own);
        }
      }
    }
  }
}

TEST(ConsoleBatchTest, RandomRunsInRandomBatchesShowTheSameScreen) {
  std::mt19937 random(20261216);
  auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const std::wstring letters = L"ab \x00E9\x20AC\t";
  for (int run = 0; run < 60; ++run) {
    std::vector<Event> events;
    const int count = 50 + pick(300);
    for (int i = 0; i < count; ++i) {
      std::wstring text;
      for (int n = pick(4) == 0 ? 60 + pick(120) : pick(20); n > 0; --n) {
        text += letters[pick(static_cast<int>(letters.size()))];
      }
      std::wstring message;
      switch (pick(7)) {
        case 0:
          events.push_back(pick(4) == 0 ? Resize(20 + pick(100)) : OwnError(text));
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
        case 4:
          message = Pct(pick(20) == 0 ? -2147483647 - 1 : pick(120));
          break;
        default:
          message = Pct(pick(2) == 0 ? 100 : pick(10));
          break;
      }
      events.push_back(Msg(message));
    }
    const Target& target = kTargets[pick(static_cast<int>(std::size(kTargets)))];
    const int width = kWidths[pick(static_cast<int>(std::size(kWidths)))];
    SCOPED_TRACE(Name(target, width, 0) + ", run " + std::to_string(run));
    auto single = OneByOne(events, target, width);
    auto batched = Drawn(events, target, width, [&](size_t) { return pick(8) == 0; });
    EXPECT_EQ(batched->Screen(), single->Screen());
    EXPECT_EQ(batched->bytes, single->bytes);
  }
}

// A console that reads control sequences and wraps at once shows what the cursor calls
// show: the two ways of drawing differ only in the calls.
TEST(ConsoleBatchTest, ControlSequencesShowWhatCursorCallsShow) {
  for (int width : kWidths) {
    for (size_t s = 0; s < Sequences().size(); ++s) {
      SCOPED_TRACE(Name(kVt, width, s));
      const auto& events = Sequences()[s];
      EXPECT_EQ(Whole(events, kVt, width)->Screen(),
                OneByOne(events, kCursorCalls, width)->Screen());
    }
  }
}

// The screens that the model shows for a few layouts, so that its comparisons mean what a
// console shows.
TEST(ConsoleBatchTest, ModelShowsTheLayout) {
  const std::string a75 = std::string(75, 'a');
  struct Case {
    const char* name;
    std::vector<Event> events;
    std::string classic;   // a console that wraps at once
    std::string terminal;  // one that holds the cursor in the last column, where it differs
  } cases[] = {
      {"a shorter percentage overwrites in place",
       {Msg(Step(L"Step")), Msg(Pct(100)), Msg(Pct(5))},
       "|\nStep                                                                       5%0%|\n"
       "cursor 77,1",
       ""},
      {"the next step wipes the percentage",
       {Msg(Step(L"One") + Pct(42)), Msg(Step(L"Two"))},
       "|\nOne|\nTwo|\ncursor 3,2",
       ""},
      {"own error",
       {Msg(Step(L"One") + Pct(100)), OwnError(L"Broken")},
       "|\nOne|\n-- Broken|\ncursor 9,2",
       ""},
      {"a percentage wider than the margin wraps",
       {Msg(Step(L"Wide") + Pct(-2147483647 - 1)), Msg(Step(L"Next"))},
       "|\nWide" + std::string(71, ' ') + "-2147|\n483648%|\nNext|\ncursor 4,3",
       ""},
      {"a step of exactly one row, then a percentage",
       {Msg(Step(std::wstring(80, L'a')) + Pct(42))},
       "|\n" + a75 + "aaaaa|\n" + std::string(75, ' ') + "42%|\ncursor 78,2",
       "|\n" + a75 + "42%aa|\ncursor 78,1"},
      {"a step of exactly one row, then the next step",
       {Msg(Step(std::wstring(80, L'a'))), Msg(Step(L"Next"))},
       "|\n" + a75 + "aaaaa|\n|\nNext|\ncursor 4,3",
       "|\n" + a75 + "    a|\nNext|\ncursor 4,2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string& terminal = c.terminal.empty() ? c.classic : c.terminal;
    EXPECT_EQ(OneByOne(c.events, kCursorCalls, 80)->Screen(), c.classic);
    EXPECT_EQ(OneByOne(c.events, kVt, 80)->Screen(), c.classic);
    EXPECT_EQ(OneByOne(c.events, kVtDelayedWrap, 80)->Screen(), c.classic);
    EXPECT_EQ(OneByOne(c.events, kTerminal, 80)->Screen(), terminal);
  }
}

TEST(ConsoleBatchTest, WidthIsReadOncePerDrawingAndAResizeMovesTheNextBatch) {
  for (const Target& target : {kTerminal, kVt}) {
    SCOPED_TRACE(target.name);
    ConsoleModel model(target.style, 80, target.delayedWrap);
    CConsoleOutput output(model);
    CConsoleBatch batch;
    for (int i = 0; i < 10; ++i) DispatchStatusMessage(Step(L"s") + Pct(i), batch);
    output.Draw(batch);
    EXPECT_TRUE(batch.Empty());

    model.width = 100;
    DispatchStatusMessage(Pct(42), batch);
    output.Draw(batch);
    EXPECT_EQ(model.reads, 2);
    const std::string moved = "9%" + std::string(18, ' ') + "42%|\ncursor 98,10";
    EXPECT_TRUE(model.Screen().ends_with(moved)) << model.Screen();

    // Nothing to show: nothing written, nothing read.
    DispatchStatusMessage(L"no elements", batch);
    output.Draw(batch);
    EXPECT_EQ(model.writes, 2);
    EXPECT_EQ(model.reads, 2);
  }
}

// The console calls a batch takes. On a console that reads control sequences (as on a
// terminal): one reading of the width and one write, and one write more for each step too long
// to leave room for its percentage in a row's copy (see TerminalDrawing). With cursor calls,
// for each message: a reading and a move for its percentage, a move for the filler on the same
// row and two writes (the filler with the next line, the percentage); one reading more finds
// the row of the first filler.
TEST(ConsoleBatchTest, CallsPerBatch) {
  struct Case {
    Target target;
    int messages;
    std::wstring step;
    int reads, writes, moves;
  } cases[] = {
      {kTerminal, 1000, L"Copying table", 1, 1, 0},
      {kVtDelayedWrap, 1000, L"Copying table", 1, 1, 0},
      {kVtDelayedWrap, 10, std::wstring(74, L'a'), 1, 1 + 10, 0},
      {kCursorCalls, 10, L"s", 11, 20, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target.name) + ", " + std::to_string(c.messages) + " messages");
    ConsoleModel model(c.target.style, 80, c.target.delayedWrap);
    CConsoleOutput output(model);
    CConsoleBatch batch;
    for (int i = 0; i < c.messages; ++i) DispatchStatusMessage(Step(c.step) + Pct(i % 101), batch);
    output.Draw(batch);
    EXPECT_EQ(model.reads, c.reads);
    EXPECT_EQ(model.writes, c.writes);
    EXPECT_EQ(model.moves, c.moves);
  }
}

// Wine's console on a terminal keeps a copy of each row in which the control sequences
// take a cell per character. Stepping back over the last percentage before the next one keeps
// the step's row in that copy to its text and one percentage, however many percentages come.
TEST(ConsoleBatchTest, AConsoleThatPrintsTheSequencesKeepsTheRowToOnePercentage) {
  // The same drawing seen by a console that prints every character but CR, LF and BS.
  ConsoleModel wine(platform::ConsoleStyle::kCursorCalls, 80, true);
  ConsoleModel vt(platform::ConsoleStyle::kVtConsole, 80, true);
  // Both see every write; the width is the reading console's.
  struct Tee : public platform::ConsoleDevice {
    Tee(ConsoleModel& printing, ConsoleModel& reading) : printing(printing), reading(reading) {}
    platform::ConsoleStyle Style() const override { return reading.Style(); }
    void WriteBytes(std::string_view) override {}
    void WriteText(std::wstring_view text) override {
      printing.WriteText(text);
      reading.WriteText(text);
    }
    bool ReadScreen(platform::ScreenState* state) override { return reading.ReadScreen(state); }
    void MoveCursor(int, int) override {}
    ConsoleModel& printing;
    ConsoleModel& reading;
  } both(wine, vt);
  CConsoleOutput output(both);
  CConsoleBatch batch;
  DispatchStatusMessage(Step(L"Copying"), batch);
  for (int i = 0; i <= 100; ++i) {
    DispatchStatusMessage(Pct(i), batch);
    if (i % 7 == 0) output.Draw(batch);
  }
  output.Draw(batch);
  EXPECT_EQ(vt.Screen(), "|\nCopying" + std::string(68, ' ') + "100%|\ncursor 79,1");
  EXPECT_EQ(wine.Screen(), "\x1b[76G|\nCopying\x1b[76G100%|\ncursor 16,1");
}

TEST(ConsoleBatchTest, PlainOutputHasOneLinePerStepAndNoPercentages) {
  const std::wstring end = platform::kPlainLineEnd;
  auto model = Whole({Msg(Step(L"Copying") + Pct(5)), Msg(Err(L"Table not found\r\n")),
                      OwnError(L"Broken"), Msg(Pct(7))},
                     kPlain, 80);
  EXPECT_EQ(model->bytes,
            common::ToUtf8(L"Copying" + end + L"Table not found" + end + L"-- Broken" + end));
}

}  // namespace
