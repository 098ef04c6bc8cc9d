// libFuzzer entry for the journal's reader: a journal that a journaled run left in the middle
// of a step, cut and changed as the input says, must be listed and recovered or refused
// cleanly, never read outside what it holds. The input is a cut (its first four bytes, as a
// share of the journal) and then changes of five bytes each: a four-byte offset and the byte
// put there, so that the fuzzer works on a journal whose structure it need not find first.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "arrayfile/recover.h"
#include "arrayfile/stoplogging.h"
#include "logging/datalogger.h"
#include "logging/journal.h"
#include "logging/signals.h"
#include "numeric/nonfinite.h"
#include "tests/support/logging_config.h"

namespace {

std::string folder;
std::vector<unsigned char> whole;

std::vector<unsigned char> readAll(const char *name) {
  std::vector<unsigned char> bytes;
  FILE *file = std::fopen(name, "rb");
  if (!file) return bytes;
  unsigned char buffer[65536];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
    bytes.insert(bytes.end(), buffer, buffer + n);
  std::fclose(file);
  return bytes;
}

// A wrapped structure log with time, a variable-size output and a final state, 30 steps in and
// half of the next one appended: its journal copied while the run lives.
void makeJournal() {
  static double states[2];
  static double output[4];
  static uint32_t sizes[2] = {1, 2};
  static const void *statePointers[2] = {&states[0], &states[1]};
  static const void *outputPointers[1] = {output};
  static const int32_t ones[2] = {1, 1};
  static const char *const labels[2] = {"x", "v"};
  static const int32_t outputWidth[1] = {4};
  static const int32_t outputNumDims[1] = {2};
  static const int32_t outputDims[2] = {2, 2};
  static const uint8_t variable[1] = {1};
  static const void *sizePlaces[2] = {&sizes[0], &sizes[1]};
  static const int32_t sizeWidths[2] = {4, 4};
  static SignalInfo stateInfo{};
  stateInfo.numSignals = 2;
  stateInfo.widths = ones;
  stateInfo.dims = ones;
  stateInfo.labels = labels;
  static SignalInfo outputInfo{};
  outputInfo.numSignals = 1;
  outputInfo.widths = outputWidth;
  outputInfo.numDims = outputNumDims;
  outputInfo.dims = outputDims;
  outputInfo.variableSize = variable;
  outputInfo.dimValuePtrs = sizePlaces;
  outputInfo.dimValueSizes = sizeWidths;
  support::Config program = support::programConfig(LOG_FORMAT_STRUCT_WITH_TIME, statePointers,
                                                   outputPointers, &stateInfo, &outputInfo);
  program.maxRows = 12;
  static LoggingConfig config{};
  config = program;
  sx_InitNonFinites();
  const std::string outputName = folder + "/run.qnt";
  sx_SetLogJournal(outputName.c_str());
  if (sx_BeginDataLoggingAt(&config, 0.0, 100.0, 1.0, nullptr) != nullptr) std::abort();
  for (int n = 0; n <= 30; ++n) {
    states[0] = n;
    states[1] = std::sin(n);
    for (double &value : output)
      value = n;
    sizes[0] = 1 + n % 2;
    const double time = n;
    sx_UpdateLogs(&config, &time);
    if (n < 30) sx_MarkLoggedStep();
  }
  whole = readAll(sx_LogJournalName());
  std::FILE *quiet = std::freopen("/dev/null", "w", stdout);
  (void)quiet;
  sx_StopDataLogging(outputName.c_str(), &config);
  std::remove(outputName.c_str());
  sx_SetLogJournal(nullptr);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  char pattern[] = "/tmp/journal_fuzz_XXXXXX";
  if (!mkdtemp(pattern)) std::abort();
  folder = pattern;
  makeJournal();
  if (whole.empty()) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<unsigned char> journal = whole;
  if (size >= 4) {
    uint32_t share = 0;
    std::memcpy(&share, data, 4);
    if (share != 0xFFFFFFFFU) journal.resize(size_t(uint64_t(journal.size()) * share >> 32));
    data += 4;
    size -= 4;
  }
  for (; size >= 5 && !journal.empty(); data += 5, size -= 5) {
    uint32_t offset = 0;
    std::memcpy(&offset, data, 4);
    journal[offset % journal.size()] = data[4];
  }
  const std::string name = folder + "/input.journal";
  const std::string out = folder + "/input.qnt";
  FILE *file = std::fopen(name.c_str(), "wb");
  if (!file) std::abort();
  std::fwrite(journal.data(), 1, journal.size(), file);
  std::fclose(file);
  FILE *listing = std::fopen("/dev/null", "w");
  sx_ListJournal(name.c_str(), listing, nullptr, nullptr);
  std::fclose(listing);
  sx_RecoverJournal(name.c_str(), out.c_str(), nullptr, nullptr);
  std::remove(name.c_str());
  std::remove(out.c_str());
  return 0;
}
