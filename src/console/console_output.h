// All text the front end shows: fixed texts, step and error lines, and a progress
// percentage at the right end of the current line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"

// Operations collected to be drawn together by CConsoleOutput::Draw(), which shows exactly
// what the same operations made one by one on the console output show. Draw() empties the
// batch and keeps its memory for the next one. For one thread at a time.
class CConsoleBatch {
 public:
  void Write(std::wstring_view text);
  void WriteAtRightMargin(std::wstring_view text);
  void PrintOperation(std::wstring_view text);
  void PrintError(std::wstring_view text);
  void PrintProgress(int percent);

  bool Empty() const { return m_ops.empty(); }
  // The characters held, to bound a batch.
  size_t TextSize() const { return m_text.size(); }
  void Clear();

 private:
  friend class CConsoleOutput;
  enum class Kind : uint8_t { kWrite, kAtRightMargin, kOperation, kError };
  struct Op {
    Kind kind;
    size_t length;
  };
  void Add(Kind kind, std::wstring_view text);

  std::wstring m_text;  // the operations' texts one after another
  std::vector<Op> m_ops;
};

class CConsoleOutput {
 public:
  // Standard output of the process.
  CConsoleOutput();
  // An output whose bytes go to `sink` (which must outlive it), as a console drawn with a
  // terminal's control sequences or as plain output.
  CConsoleOutput(platform::ByteSink& sink, bool console);

  // Each operation, and each batch, goes out whole and in one write where the platform
  // allows, even when two threads print at once.
  void Write(std::wstring_view text);
  void WriteAtRightMargin(std::wstring_view text);
  void PrintOperation(std::wstring_view text);
  void PrintError(std::wstring_view text);
  void PrintProgress(int percent);
  void PrintResourceString(unsigned id);
  // Draws the batch's operations in order, then empties it.
  void Draw(CConsoleBatch& batch);

 private:
  void DrawConsoleLocked(const CConsoleBatch& batch);
  void DrawPlainLocked(const CConsoleBatch& batch);

  std::mutex m_mutex;            // guards everything below
  platform::StdOutput m_output;  // borrowed standard output
  // What a drawing is made of, kept between drawings.
  std::wstring m_text;
  std::vector<common::ConsoleRun> m_runs;
};
