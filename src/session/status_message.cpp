#include "session/status_message.h"

#include <array>

#include "common/text.h"
#include "console/console_output.h"
#include "protocol/protocol.h"

namespace {

constexpr size_t kNone = std::wstring_view::npos;

// The text between an opening tag of `openSize` units at `open` and a closing tag at `close`:
// empty when either is missing or the closing tag comes first.
template <typename Char>
std::basic_string_view<Char> ValueBetween(std::basic_string_view<Char> text, size_t open,
                                          size_t openSize, size_t close) {
  if (open == kNone || close == kNone) return {};
  const size_t start = open + openSize;
  if (close < start) return {};
  return text.substr(start, close - start);
}

// The next '<' (every tag begins with one) or the NUL that ends the text.
size_t FindOpeningOrEnd(std::wstring_view text, size_t from) {
  return text.find_first_of(std::wstring_view(L"<\0", 2), from);
}
size_t FindOpeningOrEnd(std::u16string_view text, size_t from) {
  return common::FindEitherUnit(text, u'<', u'\0', from);
}

template <typename Char>
bool TagAt(std::basic_string_view<Char> text, size_t at, std::wstring_view tag) {
  if (text.size() - at < tag.size()) return false;
  for (size_t i = 0; i < tag.size(); ++i) {
    if (static_cast<char32_t>(text[at + i]) != static_cast<char32_t>(tag[i])) return false;
  }
  return true;
}

// Each tag's first occurrence before the first NUL, from one pass over the text's '<'.
template <typename Char>
StatusUpdateOf<Char> Parse(std::basic_string_view<Char> text) {
  static constexpr std::array<std::wstring_view, 6> kTags = {
      protocol::kOperationOpen, protocol::kOperationClose, protocol::kErrorOpen,
      protocol::kErrorClose,    protocol::kProgressOpen,   protocol::kProgressClose};
  std::array<size_t, kTags.size()> at;
  at.fill(kNone);
  size_t missing = kTags.size();
  for (size_t i = FindOpeningOrEnd(text, 0); i != kNone && text[i] != 0 && missing > 0;
       i = FindOpeningOrEnd(text, i + 1)) {
    for (size_t k = 0; k < kTags.size(); ++k) {
      if (at[k] == kNone && TagAt(text, i, kTags[k])) {
        at[k] = i;
        --missing;
      }
    }
  }
  StatusUpdateOf<Char> update;
  update.operation = ValueBetween(text, at[0], kTags[0].size(), at[1]);
  update.error = ValueBetween(text, at[2], kTags[2].size(), at[3]);
  const auto progress = ValueBetween(text, at[4], kTags[4].size(), at[5]);
  if (!progress.empty()) update.progress = common::TextToInt(progress);
  return update;
}

}  // namespace

std::wstring_view ExtractTagValue(std::wstring_view text, std::wstring_view openTag,
                                  std::wstring_view closeTag) {
  const size_t open = text.find(openTag);
  return ValueBetween(text, open, openTag.size(), open == kNone ? kNone : text.find(closeTag));
}

StatusUpdate ParseStatusMessage(std::wstring_view text) { return Parse(text); }
StatusUpdateOf<char16_t> ParseStatusMessage(std::u16string_view text) { return Parse(text); }

void DispatchStatusMessage(std::u16string_view text, CConsoleBatch& batch) {
  const StatusUpdateOf<char16_t> update = ParseStatusMessage(text);
  // A converter error is shown as a step is, without the front end's own "-- " mark.
  if (!update.operation.empty()) batch.PrintOperation(update.operation);
  if (!update.error.empty()) batch.PrintConverterError(update.error);
  if (update.progress) batch.PrintProgress(*update.progress);
}

void DispatchStatusMessage(std::wstring_view text, CConsoleBatch& batch) {
  DispatchStatusMessage(common::ToUtf16(text), batch);
}
