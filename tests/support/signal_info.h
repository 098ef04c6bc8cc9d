// The one builder of signal descriptions the tests start from. It begins with fixed-size
// signals of one dimension each, the dimension equal to the width, and sets each optional
// field of `info` only when a test asks for it (a field left null is absent). `widths` may be
// changed in place.
#pragma once
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "logging/signals.h"

namespace support {

class Signals {
public:
  explicit Signals(std::vector<int32_t> signalWidths)
      : widths(std::move(signalWidths)), dims(widths), variableSize(widths.size(), 0) {
    info.numSignals = static_cast<int32_t>(widths.size());
    info.widths = widths.data();
    info.dims = dims.data();
    info.variableSize = variableSize.data();
  }
  // `info` points into the members, so the object stays where it was made.
  Signals(const Signals &) = delete;
  Signals &operator=(const Signals &) = delete;

  // Each signal's number of dimensions and all their maximum dimensions, one after another.
  Signals &shapes(std::vector<int32_t> dimensionCounts, std::vector<int32_t> maximumDims) {
    info.numDims = keep(numDims, std::move(dimensionCounts));
    info.dims = keep(dims, std::move(maximumDims));
    return *this;
  }
  Signals &variableSizes(std::vector<uint8_t> flags) {
    info.variableSize = keep(variableSize, std::move(flags));
    return *this;
  }
  // Where each dimension's current size is read, and in how many bytes.
  Signals &currentSizes(std::vector<const void *> pointers, std::vector<int32_t> bytes) {
    info.dimValuePtrs = keep(dimValuePtrs, std::move(pointers));
    info.dimValueSizes = keep(dimValueSizes, std::move(bytes));
    return *this;
  }
  Signals &types(std::vector<BuiltInTypeId> ids) {
    info.dataTypes = keep(dataTypes, std::move(ids));
    return *this;
  }
  Signals &complexSignals(std::vector<int32_t> flags) {
    info.complexSignals = keep(complexFlags, std::move(flags));
    return *this;
  }
  Signals &frames(std::vector<int32_t> flags) {
    info.frameData = keep(frameFlags, std::move(flags));
    return *this;
  }
  Signals &preprocess(std::vector<PreprocessFn> functions) {
    info.preprocessFns = keep(preprocessFns, std::move(functions));
    return *this;
  }
  Signals &labels(std::vector<const char *> texts) {
    info.labels = keep(labelTexts, std::move(texts));
    return *this;
  }
  // One text for all titles; with lengths, each signal takes its run of it in turn.
  Signals &titles(std::string text, std::vector<int32_t> lengths = {}) {
    titleText = std::move(text);
    info.titles = titleText.c_str();
    info.titleLengths = lengths.empty() ? nullptr : keep(titleLengths, std::move(lengths));
    return *this;
  }
  Signals &plotStyles(std::vector<int32_t> codes) {
    info.plotStyles = keep(plotStyleCodes, std::move(codes));
    return *this;
  }
  Signals &blockNames(std::vector<const char *> names) {
    info.blockNames = keep(blockNameTexts, std::move(names));
    return *this;
  }
  Signals &stateNames(std::vector<const char *> names) {
    info.stateNames = keep(stateNameTexts, std::move(names));
    return *this;
  }
  Signals &referenced(std::vector<uint8_t> flags) {
    info.inReferencedModelFlags = keep(referencedFlags, std::move(flags));
    return *this;
  }
  Signals &conversions(std::vector<TypeConversion> list) {
    info.conversions = keep(conversionList, std::move(list));
    return *this;
  }

  std::vector<int32_t> widths;
  SignalInfo info{};

private:
  // Values of the same count are written over the old ones, so that a copy of `info` made
  // earlier sees a field set again.
  template <typename T> static const T *keep(std::vector<T> &store, std::vector<T> values) {
    if (store.size() == values.size())
      std::copy(values.begin(), values.end(), store.begin());
    else
      store = std::move(values);
    return store.data();
  }

  std::vector<int32_t> dims;
  std::vector<uint8_t> variableSize;
  std::vector<int32_t> numDims;
  std::vector<const void *> dimValuePtrs;
  std::vector<int32_t> dimValueSizes;
  std::vector<BuiltInTypeId> dataTypes;
  std::vector<int32_t> complexFlags;
  std::vector<int32_t> frameFlags;
  std::vector<PreprocessFn> preprocessFns;
  std::vector<const char *> labelTexts;
  std::string titleText;
  std::vector<int32_t> titleLengths;
  std::vector<int32_t> plotStyleCodes;
  std::vector<const char *> blockNameTexts;
  std::vector<const char *> stateNameTexts;
  std::vector<uint8_t> referencedFlags;
  std::vector<TypeConversion> conversionList;
};

} // namespace support
