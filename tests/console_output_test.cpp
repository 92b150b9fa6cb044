// Drawing status messages in batches shows exactly what drawing them one by one shows.
#include "console/console_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/terminal_drawing.h"
#include "common/text.h"
#include "session/status_message.h"
#include "support/byte_device.h"

namespace {

// The kinds of output the tests draw on.
enum class Kind {
  kPlain,        // a file: UTF-8 text kept in `bytes`
  kTerminal,     // a terminal: UTF-8 bytes kept in `bytes`, drawn
  kVtConsole,    // a console that reads control sequences: each write drawn as it is
  kCursorCalls,  // a console that does not: each write played as cursor calls
};

// A console screen buffer for the tests: it keeps every row (also those scrolled away) and
// the cursor, and draws printable characters, CR, LF (to the start of the next row), BS,
// CSI n G and CSI A (a terminal's control sequences, or a console's cursor calls). It counts
// terminal cells as a terminal does (common::CellWidth): a wide character takes two, one that does
// not fit in the rest of the row goes to the next, a combining mark joins the character before it,
// and a character written over half of a wide one blanks its other half. `delayedWrap`: a character
// in the last column leaves the cursor there until the next character comes, as a terminal does;
// without it the cursor goes to the next row at once, as a classic console does. A row that a
// character wrapped out of is marked as wrapped until a line feed leaves it, as a terminal that
// reflows marks it. A console moved by cursor calls prints a control sequence as text, as such a
// console does: none may reach it.
class ConsoleModel : public platform::ConsoleDevice, private common::CursorConsole {
 public:
  ConsoleModel(Kind kind, int width, bool delayedWrap)
      : width(width), m_kind(kind), m_delayedWrap(delayedWrap) {}

  bool Draws() const override { return m_kind != Kind::kPlain; }
  void WritePlain(std::string_view text) override {
    ASSERT_EQ(m_kind, Kind::kPlain) << "plain text for an output that draws";
    ++writes;
    bytes += text;
  }
  void WriteDrawing(const common::Drawing& drawing, std::wstring_view control) override {
    ASSERT_NE(m_kind, Kind::kPlain) << "a drawing for plain output";
    if (m_kind == Kind::kCursorCalls) {
      // Counted as the console calls; the control sequence cannot be passed on.
      common::PlayWithCursorCalls(drawing, *this);
      return;
    }
    ++writes;
    std::wstring text;
    common::AppendSequences(drawing, &text);
    text += control;
    if (m_kind == Kind::kTerminal) common::AppendUtf8(text, &bytes);
    Draw(text);
  }
  int Width() override {
    ++reads;
    return width;
  }

  // The rows without trailing blanks, up to the last that shows something, and the cursor.
  std::string Screen() const {
    size_t shown = m_rows.size();
    while (shown > 0 && RowText(shown - 1).empty()) --shown;
    std::string out;
    for (size_t i = 0; i < shown; ++i) out += common::ToUtf8(RowText(i)) + "|\n";
    return out + "cursor " + std::to_string(m_column) + "," + std::to_string(m_row) +
           (m_pendingWrap ? " wrap" : "");
  }

  // A new width; a narrower one cuts the rows, as a terminal that does not reflow does.
  void Resize(int newWidth) {
    width = newWidth;
    for (Row& row : m_rows) {
      if (static_cast<int>(row.cells.size()) <= newWidth) continue;
      // A wide character cut in two goes whole.
      if (row.cells[newWidth].second) row.cells[newWidth - 1] = {};
      row.cells.resize(newWidth);
    }
    m_column = std::min(m_column, width - 1);
  }

  // The screen without the cursor.
  std::string Rows() const {
    const std::string screen = Screen();
    return screen.substr(0, screen.rfind("cursor"));
  }

  // The rows' texts one after another, without their trailing blanks.
  std::string Text() const {
    std::string out;
    for (size_t i = 0; i < m_rows.size(); ++i) out += common::ToUtf8(RowText(i));
    return out;
  }

  // The lines as a terminal that reflows its rows (or a copy of them that joins wrapped rows)
  // gives them: each row marked as wrapped joined with the next.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines(1);
    for (size_t i = 0; i < m_rows.size(); ++i) {
      lines.back() += common::ToUtf8(RowText(i, m_rows[i].wrapped));
      if (!m_rows[i].wrapped) lines.emplace_back();
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
  }

  std::string bytes;
  // The payloads of the OSC sequences received, in order.
  std::vector<std::string> progress;
  int width;
  int writes = 0;
  int reads = 0;
  int moves = 0;

 private:
  // A cell: what was written into it (empty: a blank), or the second half of a wide character.
  struct Cell {
    std::wstring text;
    bool second = false;
  };
  struct Row {
    std::vector<Cell> cells;
    bool wrapped = false;
  };

  // A row's text without its trailing blanks or, when `whole`, with the blanks written but
  // without the cells never written (a wide character that did not fit leaves one).
  std::wstring RowText(size_t i, bool whole = false) const {
    const std::vector<Cell>& cells = m_rows[i].cells;
    size_t end = cells.size();
    while (whole && end > 0 && cells[end - 1].text.empty()) --end;
    std::wstring text;
    for (size_t k = 0; k < end; ++k) {
      if (!cells[k].second) text += cells[k].text.empty() ? L" " : cells[k].text;
    }
    return whole ? text : text.substr(0, text.find_last_not_of(L' ') + 1);
  }

  void WriteText(std::wstring_view text) override {
    ++writes;
    Draw(text);
  }
  bool ReadCursor(common::CursorState* state) override {
    ++reads;
    *state = {m_column, m_row, width, 1 << 20};
    return true;
  }
  void MoveCursor(int column, int row) override {
    ++moves;
    m_column = column;
    m_row = row;
    m_pendingWrap = false;
    m_lastCell = -1;
  }

  void Draw(std::wstring_view text) {
    const bool sequences = m_kind != Kind::kCursorCalls;
    for (size_t i = 0; i < text.size(); ++i) {
      const wchar_t c = text[i];
      if (c == L'\x1b') {
        ASSERT_TRUE(sequences) << "a control sequence reached a console that prints it";
        if (text.substr(i, 2) == L"\x1b]") {
          // The terminal's progress: kept, not shown.
          const size_t end = text.find(L"\x1b\\", i);
          ASSERT_NE(end, std::wstring_view::npos) << "unterminated OSC";
          progress.push_back(common::ToUtf8(text.substr(i + 2, end - i - 2)));
          i = end + 1;
          continue;
        }
        size_t end = i + 2;
        while (end < text.size() && text[end] >= L'0' && text[end] <= L'9') ++end;
        ASSERT_TRUE(text.substr(i, 2) == L"\x1b[" && end < text.size() &&
                    (text[end] == L'G' || (text[end] == L'A' && end == i + 2)))
            << "unexpected control sequence";
        if (text[end] == L'G') {
          const int column = std::stoi(std::wstring(text.substr(i + 2, end - i - 2)));
          m_column = std::clamp(column - 1, 0, width - 1);
        } else {
          m_row = std::max(0, m_row - 1);
          m_column = std::min(m_column, width - 1);
        }
        m_pendingWrap = false;
        m_lastCell = -1;
        i = end;
      } else if (c == L'\r') {
        m_column = 0;
        m_pendingWrap = false;
        m_lastCell = -1;
      } else if (c == L'\n') {
        RowAt(m_row).wrapped = false;
        m_column = 0;
        ++m_row;
        m_pendingWrap = false;
        m_lastCell = -1;
      } else if (c == L'\b') {
        m_column = std::max(0, std::min(m_column, width - 1) - 1);
        m_pendingWrap = false;
        m_lastCell = -1;
      } else {
        ASSERT_GE(c, L' ') << "unexpected control character";
        char32_t point;
        const size_t units = common::CodePointAt(text, i, &point);
        Put(text.substr(i, units), common::CellWidth(point));
        i += units - 1;
      }
    }
  }

  Row& RowAt(int row) {
    if (static_cast<int>(m_rows.size()) <= row) m_rows.resize(row + 1);
    return m_rows[row];
  }

  void Wrap() {
    RowAt(m_row).wrapped = true;
    ++m_row;
    m_column = 0;
    m_pendingWrap = false;
  }

  void Put(std::wstring_view units, int cells) {
    if (cells == 0) {
      if (m_lastCell >= 0) RowAt(m_lastRow).cells[m_lastCell].text += units;
      return;
    }
    if (m_pendingWrap || m_column + cells > width) Wrap();
    std::vector<Cell>& row = RowAt(m_row).cells;
    const size_t end = m_column + cells;
    if (row.size() < end) row.resize(end);
    if (row[m_column].second) row[m_column - 1] = {};
    if (end < row.size() && row[end].second) row[end] = {};
    row[m_column] = {std::wstring(units), false};
    if (cells == 2) row[m_column + 1] = {L"", true};
    m_lastCell = m_column;
    m_lastRow = m_row;
    if (m_column + cells < width) {
      m_column += cells;
    } else if (m_delayedWrap) {
      m_column = width - 1;
      m_pendingWrap = true;
    } else {
      Wrap();
    }
  }

  Kind m_kind;
  bool m_delayedWrap;
  int m_column = 0;
  int m_row = 0;
  bool m_pendingWrap = false;
  int m_lastCell = -1;  // where a combining mark goes
  int m_lastRow = 0;
  std::vector<Row> m_rows;
};

// The consoles the tests draw on.
struct Target {
  const char* name;
  Kind kind;
  bool delayedWrap;
  constexpr bool operator==(const Target& other) const {
    return kind == other.kind && delayedWrap == other.delayedWrap;
  }
};
constexpr Target kTerminal{"terminal", Kind::kTerminal, true};
constexpr Target kPlain{"plain", Kind::kPlain, false};
// A classic console, moved by cursor calls, and a console that reads control sequences, which
// is given them only with delayed wrap (one that wraps at once is moved by cursor calls).
constexpr Target kCursorCalls{"cursor calls", Kind::kCursorCalls, false};
constexpr Target kVtDelayedWrap{"VT console, delayed wrap", Kind::kVtConsole, true};
constexpr Target kTargets[] = {kTerminal, kPlain, kCursorCalls, kVtDelayedWrap};
constexpr Target kDrawnTargets[] = {kTerminal, kCursorCalls, kVtDelayedWrap};
// The consoles that keep a full row apart from the next: those with delayed wrap. A classic
// console has gone on to the next row, and marked the row as wrapped, as soon as its last
// column is written.
constexpr Target kReflowTargets[] = {kTerminal, kVtDelayedWrap};
constexpr int kWidths[] = {80, 20, 6, 3, 2};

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
  auto model = std::make_unique<ConsoleModel>(target.kind, width, target.delayedWrap);
  CConsoleOutput output(*model);
  CConsoleBatch batch(&output);
  for (size_t i = 0; i < events.size(); ++i) {
    if (events[i].ownError) {
      output.Draw(batch);
      output.PrintError(events[i].message);
    } else if (events[i].resize) {
      output.Draw(batch);
      model->Resize(events[i].resize);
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
      {Msg(Step(std::wstring(39, L'\x6F22')) + Pct(42)), Msg(Pct(100)), Msg(Step(L"Next"))},
      {Msg(Step(L"a" + std::wstring(40, L'\x5B57'))), Msg(Pct(7)), Msg(Step(L"Next"))},
      {Msg(Step(L"e\x0301\x0302" + std::wstring(77, L'e') + L"\x0301") + Pct(100))},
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
        if (target.kind == Kind::kTerminal) {
          // One write for what the messages show, one for each line of the front end's own
          // and one for the messages after it, and one to end the last row.
          int own = 0;
          for (const Event& e : events) own += e.ownError + (e.resize != 0);
          EXPECT_LE(whole->writes, 2 + 2 * own);
        }
      }
    }
  }
}

TEST(ConsoleBatchTest, RandomRunsInRandomBatchesShowTheSameScreen) {
  std::mt19937 random(20261216);
  auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const std::wstring letters = L"ab \x00E9\x20AC\t\x6F22\x0301";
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
  }
}

// Every console that draws shows the same screen, whichever way it wraps and whether it reads
// the control sequences or is moved by cursor calls; the consoles that read them get exactly
// the terminal's text.
TEST(ConsoleBatchTest, EveryConsoleShowsTheTerminalsScreen) {
  for (int width : kWidths) {
    for (size_t s = 0; s < Sequences().size(); ++s) {
      const auto& events = Sequences()[s];
      auto terminal = Whole(events, kTerminal, width);
      for (const Target& target : {kCursorCalls, kVtDelayedWrap}) {
        SCOPED_TRACE(Name(target, width, s));
        EXPECT_EQ(Whole(events, target, width)->Screen(), terminal->Screen());
      }
    }
  }
}

// The screens that the model shows for a few layouts, the same on every console.
TEST(ConsoleBatchTest, ModelShowsTheLayout) {
  const std::string a75 = std::string(75, 'a');
  const std::string blanks71 = std::string(71, ' ');
  auto wide = [](int n) { return std::wstring(n, L'\x6F22'); };
  auto marked = [](int n) {
    std::wstring text;
    for (int i = 0; i < n; ++i) text += L"e\x0301";
    return text;
  };
  auto utf8 = [](const std::wstring& text) { return common::ToUtf8(text); };
  struct Case {
    const char* name;
    std::vector<Event> events;
    std::string screen;
  } cases[] = {
      {"a shorter percentage takes the longer one's place",
       {Msg(Step(L"Step")), Msg(Pct(100)), Msg(Pct(5))},
       "|\nStep" + blanks71 + "5%|\n"},
      {"the next step wipes the percentage",
       {Msg(Step(L"One") + Pct(42)), Msg(Step(L"Two"))},
       "|\nOne|\nTwo|\n"},
      {"own error", {Msg(Step(L"One") + Pct(100)), OwnError(L"Broken")}, "|\nOne|\n-- Broken|\n"},
      {"a percentage wider than the margin ends in the last column",
       {Msg(Step(L"Wide") + Pct(10000)), Msg(Pct(7)), Msg(Step(L"Next"))},
       "|\nWide|\nNext|\n"},
      {"the widest percentage does not wrap",
       {Msg(Step(L"Wide") + Pct(-2147483647 - 1))},
       "|\nWide" + std::string(64, ' ') + "-2147483648%|\n"},
      {"a step of exactly one row, then a percentage",
       {Msg(Step(std::wstring(80, L'a')) + Pct(42))},
       "|\n" + a75 + "aaaaa|\n" + std::string(75, ' ') + "42%|\n"},
      {"a step of exactly one row, then the next step",
       {Msg(Step(std::wstring(80, L'a'))), Msg(Step(L"Next"))},
       "|\n" + a75 + "aaaaa|\nNext|\n"},
      {"a percentage over a step's end, then the next step",
       {Msg(Step(std::wstring(78, L'a')) + Pct(42)), Msg(Step(L"Next"))},
       "|\n" + a75 + "aaa|\nNext|\n"},
      // Wide characters: the percentage is placed in cells; one that it covers half of is
      // blanked whole, and the wipe puts it back whole.
      {"a percentage over the second half of a wide character",
       {Msg(Step(wide(38)) + Pct(42))},
       "|\n" + utf8(wide(37)) + " 42%|\n"},
      {"... then the next step",
       {Msg(Step(wide(38)) + Pct(42)), Msg(Step(L"Next"))},
       "|\n" + utf8(wide(38)) + "|\nNext|\n"},
      {"a percentage over the first half of a wide character",
       {Msg(Step(std::wstring(77, L'a') + wide(1)) + Pct(42))},
       "|\n" + a75 + "42%|\n"},
      {"... then the next step",
       {Msg(Step(std::wstring(77, L'a') + wide(1)) + Pct(42)), Msg(Step(L"Next"))},
       "|\n" + a75 + "aa" + utf8(wide(1)) + "|\nNext|\n"},
      {"a wide character that does not fit in the row's last cell goes to the next row",
       {Msg(Step(std::wstring(79, L'a') + wide(2)) + Pct(5))},
       "|\n" + a75 + "aaaa|\n" + utf8(wide(2)) + std::string(71, ' ') + "5%|\n"},
      {"combining marks take no cell",
       {Msg(Step(marked(78)) + Pct(42)), Msg(Step(L"Next"))},
       "|\n" + utf8(marked(78)) + "|\nNext|\n"},
      {"... also under the percentage",
       {Msg(Step(marked(78)) + Pct(7))},
       "|\n" + utf8(marked(75)) + "7%" + utf8(marked(3).substr(4)) + "|\n"},
  };
  for (const Case& c : cases) {
    for (const Target& target : kDrawnTargets) {
      SCOPED_TRACE(std::string(c.name) + ", " + target.name);
      EXPECT_EQ(OneByOne(c.events, target, 80)->Rows(), c.screen);
    }
  }
}

// A text of `cells` cells: letters, wide characters (after one letter where `cells` is odd)
// or letters with a combining mark each.
enum class Letters { kAscii, kWide, kMarked };
std::wstring TextOfCells(Letters letters, int cells, int seed) {
  static const std::wstring wide = L"\x6F22\x5B57\x304B\x306A\xAC00\xFF21";
  std::wstring text;
  for (int i = 0; i < cells; ++i) {
    const wchar_t letter = static_cast<wchar_t>(L'A' + (seed + i) % 26);
    if (letters == Letters::kAscii) {
      text.push_back(letter);
    } else if (letters == Letters::kMarked) {
      text += {letter, L'\x0301'};
    } else if ((cells - i) % 2 == 1) {
      text.push_back(letter);
    } else {
      text.push_back(wide[(seed + i) % wide.size()]);
      ++i;
    }
  }
  return text;
}

// A step's text is never blanked, and it stays a line of its own: each of a table of lengths
// in cells around the width, of letters, wide characters or letters with combining marks,
// followed by another step with or without a percentage between (one over the step's end,
// the widest from 0 to 100, or one up to the last column), is on the screen whole, and a
// terminal that reflows its rows keeps it apart from the next step.
TEST(ConsoleBatchTest, StepTextsStayWhole) {
  for (int width : {80, 20, 6, 2}) {
    for (int length = width - 6; length <= width + 1; ++length) {
      if (length <= 0) continue;
      for (Letters letters : {Letters::kAscii, Letters::kWide, Letters::kMarked}) {
        const std::wstring text = TextOfCells(letters, length, length);
        EXPECT_EQ(common::TextCells(text), length);
        for (int percentage : {-1, 42, 100, 10000}) {
          std::vector<Event> events = {Msg(Step(text))};
          if (percentage >= 0) events.push_back(Msg(Pct(percentage)));
          events.push_back(Msg(Step(L"z")));
          for (const Target& target : kDrawnTargets) {
            SCOPED_TRACE(std::string(target.name) + ", width " + std::to_string(width) +
                         ", length " + std::to_string(length) + ", letters " +
                         std::to_string(static_cast<int>(letters)) + ", percentage " +
                         std::to_string(percentage));
            auto model = OneByOne(events, target, width);
            EXPECT_EQ(model->Text(), common::ToUtf8(text) + "z");
            if (std::find(std::begin(kReflowTargets), std::end(kReflowTargets), target) ==
                std::end(kReflowTargets)) {
              continue;
            }
            std::vector<std::string> lines = model->Lines();
            std::erase(lines, "");
            EXPECT_EQ(lines, (std::vector<std::string>{common::ToUtf8(text), "z"}));
          }
        }
      }
    }
  }
}

// A terminal that reflows its rows, or a copy of the screen that joins wrapped rows, shows
// each step on a line of its own, also one that filled its row exactly; a step longer than a
// row is one line.
TEST(ConsoleBatchTest, ReflowKeepsEachStepALineOfItsOwn) {
  const std::string a80(80, 'a');
  const std::wstring wide40(40, L'\x6F22');
  struct Case {
    const char* name;
    std::vector<Event> events;
    std::vector<std::string> lines;
  } cases[] = {
      {"a full row, then the next step",
       {Msg(Step(std::wstring(80, L'a'))), Msg(Step(L"Next"))},
       {"", a80, "Next"}},
      {"full rows one after another",
       {Msg(Step(std::wstring(80, L'a'))), Msg(Step(std::wstring(80, L'a'))), Msg(Step(L"Next"))},
       {"", a80, a80, "Next"}},
      {"a full row, a percentage on the row after it, then the next step",
       {Msg(Step(std::wstring(80, L'a')) + Pct(42)), Msg(Step(L"Next"))},
       {"", a80, "", "Next"}},
      {"a full row, then the front end's own error",
       {Msg(Step(std::wstring(80, L'a'))), OwnError(L"Broken")},
       {"", a80, "-- Broken"}},
      {"a full row of wide characters, then the next step",
       {Msg(Step(wide40)), Msg(Step(L"Next"))},
       {"", common::ToUtf8(wide40), "Next"}},
      {"a percentage up to the last column, then the next step",
       {Msg(Step(L"Wide") + Pct(-2147483647 - 1)), Msg(Step(L"Next"))},
       {"", "Wide", "Next"}},
      {"a step of two rows and a half is one line",
       {Msg(Step(std::wstring(200, L'b'))), Msg(Step(L"Next"))},
       {"", std::string(200, 'b'), "Next"}},
  };
  for (const Case& c : cases) {
    for (const Target& target : kReflowTargets) {
      SCOPED_TRACE(std::string(c.name) + ", " + target.name);
      EXPECT_EQ(OneByOne(c.events, target, 80)->Lines(), c.lines);
      EXPECT_EQ(Whole(c.events, target, 80)->Lines(), c.lines);
    }
  }
}

// The wipe goes where the percentage was drawn, also when the width changed since.
TEST(ConsoleBatchTest, TheWipeFollowsThePercentageAfterAResize) {
  for (const Target& target : kDrawnTargets) {
    for (int resized : {100, 60}) {
      SCOPED_TRACE(std::string(target.name) + ", to " + std::to_string(resized));
      auto model =
          Whole({Msg(Step(L"One") + Pct(42)), Resize(resized), Msg(Step(L"Two"))}, target, 80);
      EXPECT_EQ(model->Rows(), "|\nOne|\nTwo|\n");
    }
  }
}

// When the front end ends, a row it left the cursor behind something on is ended, the
// percentage kept; nothing is added where the cursor starts a row already, nor to plain text.
TEST(ConsoleBatchTest, FinishEndsTheLastRow) {
  struct Case {
    const char* name;
    std::vector<Event> events;
    std::string screen;
  } cases[] = {
      {"after a percentage",
       {Msg(Step(L"Copy") + Pct(7))},
       "|\nCopy" + std::string(71, ' ') + "7%|\ncursor 0,2"},
      {"after a step", {Msg(Step(L"Copy complete"))}, "|\nCopy complete|\ncursor 0,2"},
      {"after a wide percentage",
       {Msg(Step(L"Copy") + Pct(10000))},
       "|\nCopy" + std::string(70, ' ') + "10000%|\ncursor 0,2"},
      {"after a step of exactly one row",
       {Msg(Step(std::wstring(80, L'a')))},
       "|\n" + std::string(80, 'a') + "|\ncursor 0,2"},
  };
  for (const Case& c : cases) {
    for (const Target& target : kDrawnTargets) {
      SCOPED_TRACE(std::string(c.name) + ", " + target.name);
      ConsoleModel model(target.kind, 80, target.delayedWrap);
      {
        CConsoleOutput output(model);
        CConsoleBatch batch(&output);
        for (const Event& e : c.events) DispatchStatusMessage(e.message, batch);
        output.Draw(batch);
      }
      EXPECT_EQ(model.Screen(), c.screen);
    }
  }
  // The header ends its own line: nothing follows it.
  ConsoleModel terminal(Kind::kTerminal, 80, true);
  { CConsoleOutput(terminal).Write(L"Header.\r\n"); }
  EXPECT_EQ(terminal.bytes, "Header.\r\n");
  ConsoleModel plain(Kind::kPlain, 80, false);
  {
    CConsoleOutput output(plain);
    output.PrintOperation(L"Copy");
    output.PrintProgress(5);
  }
  EXPECT_EQ(plain.bytes, common::ToUtf8(std::wstring(L"Copy") + platform::kPlainLineEnd));
}

TEST(ConsoleBatchTest, WidthIsReadOncePerDrawingAndAResizeMovesTheNextBatch) {
  for (const Target& target : {kTerminal, kVtDelayedWrap}) {
    SCOPED_TRACE(target.name);
    ConsoleModel model(target.kind, 80, target.delayedWrap);
    CConsoleOutput output(model);
    CConsoleBatch batch(&output);
    for (int i = 0; i < 10; ++i) DispatchStatusMessage(Step(L"s") + Pct(i), batch);
    output.Draw(batch);
    EXPECT_TRUE(batch.Empty());

    model.width = 100;
    DispatchStatusMessage(Pct(42), batch);
    output.Draw(batch);
    EXPECT_EQ(model.reads, 2);
    // The new percentage takes the old one's place.
    const std::string moved = "s" + std::string(94, ' ') + "42%|\ncursor 98,10";
    EXPECT_TRUE(model.Screen().ends_with(moved)) << model.Screen();

    // Nothing to show: nothing written, nothing read.
    DispatchStatusMessage(L"no elements", batch);
    output.Draw(batch);
    EXPECT_EQ(model.writes, 2);
    EXPECT_EQ(model.reads, 2);
  }
}

// The console calls a batch takes. On a terminal and on a console that reads control
// sequences: one reading of the width and one write, whatever the steps' lengths. Played as
// cursor calls: one reading of the width and one of the cursor, one write of the steps' lines,
// and a move and a write for the last percentage; those that the next step wipes in the same
// batch are never drawn.
TEST(ConsoleBatchTest, CallsPerBatch) {
  struct Case {
    Target target;
    int messages;
    std::wstring step;
    int reads, writes, moves;
  } cases[] = {
      {kTerminal, 1000, L"Copying table", 1, 1, 0},
      {kVtDelayedWrap, 1000, L"Copying table", 1, 1, 0},
      {kVtDelayedWrap, 10, std::wstring(74, L'a'), 1, 1, 0},
      // Each line break after a full row, which such a console has made already, is left out
      // between two writes.
      {kCursorCalls, 10, std::wstring(80, L'a'), 2, 11, 1},
      {kCursorCalls, 10, L"s", 2, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target.name) + ", " + std::to_string(c.messages) + " messages");
    ConsoleModel model(c.target.kind, 80, c.target.delayedWrap);
    CConsoleOutput output(model);
    CConsoleBatch batch(&output);
    for (int i = 0; i < c.messages; ++i) DispatchStatusMessage(Step(c.step) + Pct(i % 101), batch);
    output.Draw(batch);
    EXPECT_EQ(model.reads, c.reads);
    EXPECT_EQ(model.writes, c.writes);
    EXPECT_EQ(model.moves, c.moves);
  }
}

// The log form changes plain output only: a terminal's bytes are the same with it.
TEST(ConsoleBatchTest, TheLogFormLeavesADrawnOutputAsItIs) {
  std::string drawn[2];
  for (const bool logged : {false, true}) {
    ByteDevice terminal(true, 80);
    {
      CConsoleOutput output(terminal);
      output.EnableDetailedLog(logged, 10, std::chrono::seconds(30));
      EXPECT_FALSE(output.LogsDetail());
      CConsoleBatch batch(&output);
      for (const std::wstring& message : {Step(L"Copy") + Pct(5), Pct(8), Step(L"Next")}) {
        DispatchStatusMessage(message, batch);
      }
      output.Draw(batch);
      output.LogEnd(3, std::chrono::seconds(5));
    }
    drawn[logged] = terminal.bytes;
  }
  EXPECT_EQ(drawn[1], drawn[0]);
}

// The front end's own lines go to standard error there, where a scheduler reads them.
TEST(ConsoleBatchTest, PlainOutputHasOneLinePerStepAndNoPercentages) {
  const std::wstring end = platform::kPlainLineEnd;
  testing::internal::CaptureStderr();
  auto model = Whole({Msg(Step(L"Copying") + Pct(5)), Msg(Err(L"Table not found\r\n")),
                      OwnError(L"Broken\r\n"), Msg(Pct(7))},
                     kPlain, 80);
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ(model->bytes, common::ToUtf8(L"Copying" + end + L"Table not found" + end));
  // The C runtime's line end: CR LF on Windows is made from the LF.
  EXPECT_EQ(errors, "-- Broken\n");
}

// The progress in the terminal's tab: each state change once, in the write of the batch it
// comes with; nothing where it is off or the output does not draw. A console moved by cursor
// calls shows the same screen with it.
TEST(ConsoleBatchTest, TerminalProgressStates) {
  const std::vector<std::string> session = {"9;4;3;0",   "9;4;1;5", "9;4;1;100", "9;4;2;100",
                                            "9;4;1;100", "9;4;1;0", "9;4;4;0",   "9;4;0;0"};
  struct Case {
    const char* name;
    Target target;
    std::optional<bool> setting;
    std::vector<std::string> expected;
  } cases[] = {
      {"terminal, on", kTerminal, true, session},
      {"console, on", kVtDelayedWrap, true, session},
      {"terminal, off", kTerminal, false, {}},
      {"plain, on", kPlain, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConsoleModel model(c.target.kind, 80, c.target.delayedWrap);
    {
      CConsoleOutput output(model);
      output.EnableTerminalProgress(c.setting);
      output.ShowConverterStarted();
      CConsoleBatch batch(&output);
      for (const std::wstring& message : {Step(L"Copy"), Pct(5), Pct(5), Pct(150),
                                          Err(L"Disk full"), Step(L"Next"), Pct(-2147483647 - 1)}) {
        DispatchStatusMessage(message, batch);
        output.Draw(batch);
      }
      output.ShowStopRequested();
      output.ShowStopRequested();
    }
    EXPECT_EQ(model.progress, c.expected);
  }
  // One write for a batch and the state it changes.
  ConsoleModel terminal(Kind::kTerminal, 80, true);
  CConsoleOutput output(terminal);
  output.EnableTerminalProgress(true);
  CConsoleBatch batch(&output);
  for (int i = 0; i < 10; ++i) DispatchStatusMessage(Step(L"s") + Pct(i), batch);
  output.Draw(batch);
  EXPECT_EQ(terminal.writes, 1);
  EXPECT_EQ(terminal.progress, std::vector<std::string>{"9;4;1;9"});
  // Played as cursor calls, the sequence is left out.
  ConsoleModel calls(Kind::kCursorCalls, 80, false);
  {
    CConsoleOutput played(calls);
    played.EnableTerminalProgress(true);
    played.PrintOperation(L"Copy");
    played.PrintProgress(5);
  }
  EXPECT_EQ(calls.Rows(), "|\nCopy" + std::string(71, ' ') + "5%|\n");
}

}  // namespace
