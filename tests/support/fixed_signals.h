// The plainest signal description the tests start from: fixed-size signals of one dimension
// each, the dimension equal to the width. A test sets the optional fields it needs on `info`.
#pragma once
#include <cstdint>
#include <vector>

#include "logging/signals.h"

namespace support {

struct FixedSignals {
  explicit FixedSignals(std::vector<int32_t> signalWidths)
      : widths(std::move(signalWidths)), dims(widths), variableSize(widths.size(), 0) {
    info.numSignals = static_cast<int32_t>(widths.size());
    info.widths = widths.data();
    info.dims = dims.data();
    info.variableSize = variableSize.data();
  }
  // `info` points into the vectors, so the object stays where it was made.
  FixedSignals(const FixedSignals &) = delete;
  FixedSignals &operator=(const FixedSignals &) = delete;

  std::vector<int32_t> widths;
  std::vector<int32_t> dims;
  std::vector<uint8_t> variableSize;
  SignalInfo info{};
};

} // namespace support
