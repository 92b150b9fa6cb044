// What one status message from the converter asks the console to show.
#pragma once

#include <optional>
#include <string>
#include <string_view>

class CConsoleBatch;

// The text between the first `openTag` and the first `closeTag`, or an empty text when either
// is missing or the closing tag comes first.
std::wstring_view ExtractTagValue(std::wstring_view text, std::wstring_view openTag,
                                  std::wstring_view closeTag);

// A message's elements: views into its text, as ExtractTagValue() takes them out.
template <typename Char>
struct StatusUpdateOf {
  std::basic_string_view<Char> operation;  // a step line, or empty
  std::basic_string_view<Char> error;      // an error line, or empty
  std::optional<int> progress;             // a percentage
};
using StatusUpdate = StatusUpdateOf<wchar_t>;

// The elements of a message's text up to its first NUL (what follows it is not read), in wide
// text or as the pipe delivers it in UTF-16; the text is gone through once.
StatusUpdate ParseStatusMessage(std::wstring_view text);
StatusUpdateOf<char16_t> ParseStatusMessage(std::u16string_view text);

// Adds to the batch a message's step line, error line and percentage, in that order (the
// batch makes the converter's texts safe for the terminal as it takes them).
void DispatchStatusMessage(std::u16string_view text, CConsoleBatch& batch);
// The same for a text held as wide text.
void DispatchStatusMessage(std::wstring_view text, CConsoleBatch& batch);
