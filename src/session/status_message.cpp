#include "session/status_message.h"

#include "common/text.h"
#include "console/console_output.h"
#include "protocol/protocol.h"

std::wstring_view ExtractTagValue(std::wstring_view text, std::wstring_view openTag,
                                  std::wstring_view closeTag) {
  size_t open = text.find(openTag);
  if (open == std::wstring_view::npos) return {};
  size_t close = text.find(closeTag);
  if (close == std::wstring_view::npos) return {};
  size_t start = open + openTag.size();
  if (close < start) return {};
  return text.substr(start, close - start);
}

StatusUpdate ParseStatusMessage(std::wstring_view text) {
  StatusUpdate update;
  update.operation = ExtractTagValue(text, protocol::kOperationOpen, protocol::kOperationClose);
  update.error = ExtractTagValue(text, protocol::kErrorOpen, protocol::kErrorClose);
  std::wstring_view progress =
      ExtractTagValue(text, protocol::kProgressOpen, protocol::kProgressClose);
  if (!progress.empty()) update.progress = common::TextToInt(progress);
  return update;
}

void DispatchStatusMessage(std::wstring_view text, CConsoleBatch& batch) {
  StatusUpdate update = ParseStatusMessage(text);
  // A converter error is shown as a step is, without the front end's own "-- " mark.
  if (!update.operation.empty()) batch.PrintOperation(update.operation);
  if (!update.error.empty()) batch.PrintConverterError(update.error);
  if (update.progress) batch.PrintProgress(*update.progress);
}
