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

struct StatusUpdate {
  std::wstring_view operation;  // a step line, or empty
  std::wstring_view error;      // an error line, or empty
  std::optional<int> progress;  // a percentage
};

StatusUpdate ParseStatusMessage(std::wstring_view text);

// Adds to the batch a message's step line, error line and percentage, in that order (the
// batch makes the converter's texts safe for the terminal).
void DispatchStatusMessage(std::wstring_view text, CConsoleBatch& batch);
