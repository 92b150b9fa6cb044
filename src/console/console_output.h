// All text the front end shows: fixed texts, step and error lines, and a progress
// percentage at the right end of the current line.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/terminal_drawing.h"
#include "console/terminal_progress.h"
#include "platform/console.h"

// One print operation: its kind and the length of its text, or the percentage it shows.
struct ConsoleOp {
  enum class Kind : uint8_t {
    kWrite,
    kAtRightMargin,
    kProgress,  // a percentage (no text), drawn at the right margin
    kOperation,
    kConverterError,  // the converter's ERROR element, drawn as a step is
    kError,
  };
  Kind kind;
  size_t length;
  int percent = 0;
};

// The print operations, the same for a batch that collects them and for the output that
// draws each at once: each is handed to `Derived::Add(op, text)`.
template <typename Derived>
class ConsolePrinting {
 public:
  // Text at the cursor.
  void Write(std::wstring_view text) { AddText(ConsoleOp::Kind::kWrite, text); }
  // Text from the right margin of the cursor's row on.
  void WriteAtRightMargin(std::wstring_view text) {
    AddText(ConsoleOp::Kind::kAtRightMargin, text);
  }
  // A step line: wipes the percentage of the row being left and starts a new row.
  void PrintOperation(std::wstring_view text) { AddText(ConsoleOp::Kind::kOperation, text); }
  // The converter's error: shown as a step is.
  void PrintConverterError(std::wstring_view text) {
    AddText(ConsoleOp::Kind::kConverterError, text);
  }
  // The front end's own error: a step line marked "-- ".
  void PrintError(std::wstring_view text) { AddText(ConsoleOp::Kind::kError, text); }
  // A percentage: a number until it is drawn.
  void PrintProgress(int percent) {
    static_cast<Derived&>(*this).Add(ConsoleOp{ConsoleOp::Kind::kProgress, 0, percent}, {});
  }

 private:
  void AddText(ConsoleOp::Kind kind, std::wstring_view text) {
    static_cast<Derived&>(*this).Add(ConsoleOp{kind, text.size()}, text);
  }
};

// Appends a converter's UTF-16 text made safe for the terminal, on one line (the output starts
// its lines itself): trailing line breaks are dropped, other tabs, carriage returns and line
// feeds become blanks, and every other control character (ESC, DEL, the C1 range) and an
// unpaired surrogate become U+FFFD.
void AppendSanitized(std::u16string_view text, std::wstring* out);

class CConsoleOutput;

// Operations collected to be drawn together by CConsoleOutput::Draw(), which shows exactly
// what the same operations made one by one on the console output show. For an output that
// draws, the batch holds the operations; for plain output, the plain text they write. Draw()
// empties the batch and keeps its memory for the next one. For one thread at a time.
class CConsoleBatch : public ConsolePrinting<CConsoleBatch> {
 public:
  // A batch for `output` (none: one that holds the operations).
  explicit CConsoleBatch(const CConsoleOutput* output);
  bool Empty() const { return m_ops.empty() && m_strPlain.empty(); }
  // The characters held to be drawn, plain output's bytes, and all the bytes the batch holds,
  // to bound it.
  size_t TextSize() const { return m_strText.size(); }
  size_t PlainBytes() const { return m_strPlain.size(); }
  size_t Bytes() const {
    return m_strText.size() * sizeof(wchar_t) + m_ops.size() * sizeof(ConsoleOp) +
           m_strPlain.size();
  }
  void Clear();

  // The converter's texts as the pipe delivers them, in UTF-16: made safe and converted for
  // the output as they are taken, in one pass.
  using ConsolePrinting<CConsoleBatch>::PrintOperation;
  using ConsolePrinting<CConsoleBatch>::PrintConverterError;
  void PrintOperation(std::u16string_view text) {
    AddConverterText(ConsoleOp::Kind::kOperation, text);
  }
  void PrintConverterError(std::u16string_view text) {
    AddConverterText(ConsoleOp::Kind::kConverterError, text);
  }

 private:
  friend class ConsolePrinting<CConsoleBatch>;
  friend class CConsoleOutput;
  void Add(const ConsoleOp& op, std::wstring_view text);
  void AddConverterText(ConsoleOp::Kind kind, std::u16string_view text);

  bool m_bPlain;
  std::wstring m_strText;  // the operations' texts one after another
  std::vector<ConsoleOp> m_ops;
  std::string m_strPlain;  // plain output's text, UTF-8
};

// Each operation, and each batch, goes out whole and in one write where the output allows,
// even when several threads print at once: on a terminal or a console the front end's own
// lines and the converter's messages take the same lock and the same way to the screen; where
// nothing is drawn on (a file, a pipe), the front end's own lines go to standard error.
class CConsoleOutput : public ConsolePrinting<CConsoleOutput> {
 public:
  // The process's standard output. A console whose mode was changed for drawing gets its
  // mode back when this object is destroyed.
  CConsoleOutput();
  // An output drawn on `device`, which must outlive it.
  explicit CConsoleOutput(platform::ConsoleDevice& device);
  // Ends the last line drawn on (see Finish()).
  ~CConsoleOutput();
  CConsoleOutput(const CConsoleOutput&) = delete;
  CConsoleOutput& operator=(const CConsoleOutput&) = delete;

  void PrintResourceString(unsigned id);

  // True for a terminal or a console, which are drawn on; false for a file or a pipe, which
  // get plain text and whose front end's own lines go to standard error.
  bool Draws() const { return m_bDraws; }

  // The log form of plain output: each line begins with the local time, a percentage is a line
  // of its own once it has moved `points` or has changed and `every` has passed since the last
  // one, and LogEnd() writes the end. Nothing changes where the output is drawn on. Call it
  // before the threads that print start.
  void EnableDetailedLog(bool on, int points, std::chrono::seconds every);
  bool LogsDetail() const { return m_bDetailedLog; }
  // In the log form: one line with the process's exit status and how long it ran.
  void LogEnd(int exitStatus, std::chrono::steady_clock::duration ran);

  // The progress in the terminal's tab and taskbar (TerminalProgress), written where the
  // output draws and `setting` allows. Off until this is called.
  void EnableTerminalProgress(std::optional<bool> setting);
  // The line shown, once, when a stop was noted (see NoteStopRequested()). Set it before the
  // threads that print start.
  void SetStopNotice(std::wstring text) { m_strStopNotice = std::move(text); }
  // Note what the console is to show, without waiting on anything and writing nothing: the
  // next drawing shows it first, whoever draws. Safe from any thread.
  //   the converter runs: the progress is shown as under way until its first percentage;
  //   a stop was requested: the progress is shown paused, and the stop notice is shown.
  void NoteConverterStarted() noexcept { m_bConverterStartedNoted = true; }
  void NoteStopRequested() noexcept { m_bStopRequestedNoted = true; }
  // Draws what was noted and not yet drawn.
  void DrawNoted();
  void ShowConverterStarted() {
    NoteConverterStarted();
    DrawNoted();
  }
  void ShowStopRequested() {
    NoteStopRequested();
    DrawNoted();
  }
  // Draws the batch's operations in order, then empties it.
  void Draw(CConsoleBatch& batch);
  // Where the last drawing left the cursor behind something on its row, ends that row, so
  // that whatever comes after the front end starts a line of its own. Plain output ends
  // every line already.
  void Finish();

  // The front end's own line ("-- " and `text`), on standard error at once, whatever standard
  // output does; in the log form with its time.
  void WriteOwnLine(std::wstring_view text);

 private:
  friend class ConsolePrinting<CConsoleOutput>;
  explicit CConsoleOutput(std::unique_ptr<platform::ConsoleDevice> device);
  void Add(const ConsoleOp& op, std::wstring_view text);
  // The plain text of one operation in the log form, into m_strPlain.
  void AppendLoggedLocked(const ConsoleOp& op, std::wstring_view text);
  // The local time that begins a line of the log form, read once a write.
  const std::string& StampLocked();
  void DrawLocked(std::wstring_view texts, std::span<const ConsoleOp> ops);
  // Whether something noted waits to be drawn.
  bool NotedLocked() const;
  // Takes what was noted into the state drawn, and the stop notice into the drawing.
  void AddNotedLocked();
  // The stop notice, once: into the drawing (under the lock), or on standard error.
  void TellStopNotice();
  void AddDrawn(const ConsoleOp& op, std::wstring_view text);
  // Writes the drawing with the progress's state when it changed, then empties the drawing.
  void WriteLocked(bool ended);
  // Writes the plain text held, then empties it.
  void WritePlainLocked();

  std::unique_ptr<platform::ConsoleDevice> m_pOwnDevice;
  platform::ConsoleDevice* m_pDevice;
  bool m_bDraws;

  // Noted by any thread, drawn by the next drawing.
  std::atomic<bool> m_bConverterStartedNoted{false};
  std::atomic<bool> m_bStopRequestedNoted{false};
  std::atomic<bool> m_bStopNoticeTold{false};
  std::wstring m_strStopNotice;

  // The log form, fixed before the threads start.
  bool m_bDetailedLog = false;
  int m_nLogPercentPoints = 0;
  std::chrono::seconds m_logPercentEvery{0};

  std::mutex m_mutex;  // guards everything below
  common::TerminalDrawing m_drawing;
  TerminalProgress m_progress;
  // The log form's state: the time of this write, whether the output stands at a line's
  // start, and the last percentage written with its time.
  std::string m_strStamp;
  std::string m_strLogged;
  bool m_bAtLineStart = true;
  std::optional<int> m_nLoggedPercent;
  std::chrono::steady_clock::time_point m_loggedPercentAt;
  // What was noted and has been taken into the drawing.
  bool m_bConverterStartedShown = false;
  bool m_bStopRequestedShown = false;
  // A drawing, the progress's sequence, plain text and a converter's text made safe, kept
  // between writes so that writing does not allocate each time.
  common::Drawing m_drawn;
  std::wstring m_strControl;
  std::string m_strPlain;
  std::wstring m_strSanitized;
};
