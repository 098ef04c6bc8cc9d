// Plans of the heap requests of the start and of the stop of data logging, the outcomes their
// failures must have, and the check of a stop whose file refuses writes.
#include "sweep/plans.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <utility>

#include "logging/datalogger.h"
#include "logging/logvar.h"
#include "logging/structlogvar.h"

namespace sweep {

namespace {
constexpr const char *SPILL_SUFFIX = "_zqb_vyd.vyd";
constexpr int32_t LARGEST_ROW_COUNT = 2147483647;
// The writer keeps dimension lists of up to this many entries on the stack; a matrix with a
// longer list (its sample's dimensions and the row count) takes one from the heap.
constexpr int32_t INLINE_DIMENSION_LIST = 16;
// A nested matrix is sized once more for every level above it, then written: a top-level
// matrix takes its dimension list twice (sized, written), a field of a signals element four
// times: in the structure's size pass, in the signals' size pass, and in its own size and
// write passes, which come one field after the other. A reorder takes its block in the write
// pass alone.

int64_t limitRows(int64_t rows, int32_t maxRows) {
  return maxRows > 0 && maxRows < rows ? maxRows : rows;
}

bool takesHeapDimensionList(const LogEntry &entry) {
  return entry.nDims >= 2 && entry.nDims + 1 > INLINE_DIMENSION_LIST;
}

StopVariable stopVariableOf(const LogVariable *var) {
  const LogEntry &entry = var->entry;
  const int64_t rowsLogged = var->rowIdx + int64_t{var->wrapCount} * entry.nRows;
  const bool wrapped = var->wrapCount > 1 || (var->wrapCount == 1 && var->rowIdx != 0);
  StopVariable stop;
  stop.wrapReport = wrapped ? wrapReport(entry.varName, var->wrapCount, entry.nRows,
                                         var->defaultBufferUsed != 0, rowsLogged)
                            : "";
  return stop;
}

// Rows of one dimension and more than one column, of more than the small form's 4 bytes, are
// put into column order through a block.
bool takesReorderBlock(const LogVariable *var) {
  const LogEntry &entry = var->entry;
  const int64_t used = var->wrapCount != 0 ? entry.nRows : var->rowIdx;
  return entry.nDims < 2 && entry.nCols > 1 && used > 1 &&
         uint64_t(used) * uint64_t(entry.nCols) * entry.elementSize > 4;
}

// The requests of a matrix's size pass, or of its write pass.
void addRequests(std::vector<StopRequest> &requests, const LogEntry &entry, bool reorders,
                 bool writePass) {
  if (takesHeapDimensionList(entry)) requests.push_back(StopRequest::dimensionList);
  if (writePass && reorders) requests.push_back(StopRequest::reorderBlock);
}
std::string wrapsOf(const StopItem &item) {
  std::string text;
  for (const StopVariable &variable : item.variables)
    text += variable.wrapReport;
  return text;
}

std::string matrixFailure(const std::string &name, const std::string &fileName) {
  return "*** Error writing log variable " + name + " to file " + fileName;
}

std::string structFailure(const std::string &name, const std::string &fileName) {
  return "*** Error writing structure log variable " + name + " to file " + fileName;
}

bool endsWith(const std::string &text, const std::string &end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}
} // namespace

RowCount plannedRows(double startTime, double finalTime, double stepSize, double sampleTime,
                     int32_t frameSize, int32_t maxRows, int32_t decimation) {
  if (finalTime > startTime && finalTime != INFINITY) {
    double step = sampleTime;
    if (sampleTime == -2.0) step = finalTime;
    if (sampleTime == -1.0 || sampleTime == 0.0) step = stepSize;
    if (step == 0.0) return {limitRows(int64_t{maxRows} + 1, maxRows), false};
    const double span = finalTime - startTime;
    const double steps = std::floor(span / step);
    double points = steps + 1.0;
    if (steps * step < span) points += 1.0;
    points = points * frameSize / decimation;
    if (points != std::floor(points)) points += 1.0;
    const int64_t rows = points <= LARGEST_ROW_COUNT ? int64_t(points) : LARGEST_ROW_COUNT;
    return {limitRows(rows, maxRows), false};
  }
  if (finalTime == startTime) return {limitRows(frameSize, maxRows), false};
  if (maxRows > 0) return {maxRows, false};
  if (stepSize == 0.0) return {int64_t{maxRows} + 1, false};
  return {DEFAULT_BUFFER_SIZE, true};
}

void StartPlanner::plain(const std::string &then) {
  planned.push_back({then, printed, inOutputs});
}

void StartPlanner::variable(const PlannedVariable &v, const std::string &then) {
  if (v.rows.defaultBuffer) printed += support::defaultBufferNotice(v.name, v.rows.nRows);
  const support::CreatedVariable created{.name = v.name,
                                         .nRows = v.rows.nRows,
                                         .nCols = v.nCols,
                                         .elementSize = v.elementSize,
                                         .complex = v.complex,
                                         .nDims = v.nDims,
                                         .companion = v.companion,
                                         .companionCols = v.companionCols};
  for (const std::string &failure : support::creationFailures(created))
    plain(failure + then);
}

int64_t StopPlan::requestCount() const {
  int64_t count = 0;
  for (const StopItem &item : items)
    count += item.written ? int64_t(item.requests.size()) : 0;
  return count;
}

void StopPlan::put(Report &report) const {
  report.putList(items, [](Report &out, const StopItem &item) {
    out.putNumber(item.isStruct);
    out.putText(item.name);
    out.putNumber(item.written);
    out.putList(item.variables, [](Report &inner, const StopVariable &variable) {
      inner.putText(variable.wrapReport);
    });
    out.putList(item.requests,
                [](Report &inner, const StopRequest &request) { inner.putNumber(int(request)); });
  });
}

bool StopPlan::get(Report &report) {
  items = report.list<StopItem>([](Report &in, StopItem &item) {
    item.isStruct = in.number() != 0;
    item.name = in.text();
    item.written = in.number() != 0;
    item.variables = in.list<StopVariable>(
        [](Report &inner, StopVariable &variable) { variable.wrapReport = inner.text(); });
    item.requests = in.list<StopRequest>(
        [](Report &inner, StopRequest &request) { request = StopRequest(inner.number()); });
  });
  return !report.failed();
}

StopPlan stopPlanOf(const LoggingConfig &config) {
  StopPlan plan;
  const DataLogger *logger = config.dataLogger;
  if (logger == nullptr) return plan;
  for (const LogVariable *var = logger->logVarList; var != nullptr; var = var->next) {
    StopItem item{false, var->entry.varName, false, {stopVariableOf(var)}, {}};
    item.written = var->rowIdx > 0 || var->wrapCount > 0;
    for (const bool writePass : {false, true})
      addRequests(item.requests, var->entry, takesReorderBlock(var), writePass);
    plan.items.push_back(item);
  }
  for (const StructLogVariable *svar = logger->structLogVarList; svar != nullptr;
       svar = svar->next) {
    StopItem item{true, svar->varName, true, {}, {}};
    if (svar->logTime) item.variables.push_back(stopVariableOf(svar->time));
    const StructLogSignals &signals = svar->signals;
    auto eachSignal = [&](const std::function<void(const LogVariable *, const LogEntry *)> &f) {
      int32_t index = 0;
      for (const LogVariable *values = signals.values; values != nullptr;
           values = values->next, ++index)
        f(values, signals.plotStyle != nullptr ? &signals.plotStyle[index] : nullptr);
    };
    eachSignal([&](const LogVariable *values, const LogEntry *) {
      item.variables.push_back(stopVariableOf(values));
    });
    // The structure's size pass, then the signals' size pass: every field sized once each.
    for (int pass = 0; pass < 2; ++pass)
      eachSignal([&](const LogVariable *values, const LogEntry *plotStyle) {
        addRequests(item.requests, values->entry, false, false);
        if (plotStyle != nullptr) addRequests(item.requests, *plotStyle, false, false);
      });
    // The signals' write pass: each field sized and written before the next.
    eachSignal([&](const LogVariable *values, const LogEntry *plotStyle) {
      for (const bool writePass : {false, true})
        addRequests(item.requests, values->entry, takesReorderBlock(values), writePass);
      for (const bool writePass : {false, true})
        if (plotStyle != nullptr) addRequests(item.requests, *plotStyle, false, writePass);
    });
    plan.items.push_back(item);
  }
  return plan;
}

StopOutcome expectedStop(const StopPlan &plan, const std::string &fileName, int64_t failing,
                         bool persistent) {
  auto fails = [&](int64_t request) {
    return failing >= 0 && (persistent ? request >= failing : request == failing);
  };
  StopOutcome outcome{"", "", false, false};
  bool failed = false;
  bool written = false;
  bool loopLeft[2] = {false, false}; // the matrix loop, the structure loop
  int64_t request = 0;               // counted as in the run without failures
  for (const StopItem &item : plan.items) {
    const int64_t itemRequests = item.written ? int64_t(item.requests.size()) : 0;
    if (loopLeft[item.isStruct]) {
      request += itemRequests;
      continue;
    }
    for (const StopVariable &variable : item.variables)
      outcome.out += variable.wrapReport;
    if (!item.written) continue;
    bool itemFailed = false;
    for (const StopRequest kind : item.requests) // a refused block changes nothing
      if (fails(request++) && kind == StopRequest::dimensionList) itemFailed = true;
    if (itemFailed) {
      outcome.err +=
          item.isStruct ? structFailure(item.name, fileName) : matrixFailure(item.name, fileName);
      failed = true;
      loopLeft[item.isStruct] = true;
    } else {
      written = true;
    }
  }
  outcome.failed = failed;
  if (!failed && written) {
    outcome.out += "** created " + fileName + " **\n\n";
    outcome.fileKept = true;
  }
  return outcome;
}

std::vector<std::string> checkWriteLimit(const ChildResult &result, size_t limit,
                                         const StopPlan &plan, const std::string &fileName,
                                         const std::vector<uint8_t> &complete, size_t slack,
                                         const std::vector<std::string> &entriesLeft,
                                         const std::vector<uint8_t> &earlier) {
  std::vector<std::string> problems;
  const std::string what = format("write limit %zu of %zu: ", limit, complete.size());
  if (limit >= complete.size()) {
    const StopOutcome expected = expectedStop(plan, fileName, -1, false);
    if (result.out != expected.out || !result.err.empty())
      problems.push_back(what + "a complete write printed " + result.describe());
    std::vector<uint8_t> found;
    if (entriesLeft.size() == 1 && entriesLeft[0] == fileName) found = readFile(fileName);
    checkFilesLeft(problems, what, entriesLeft, fileName, &complete, found);
    return problems;
  }
  std::vector<uint8_t> found;
  if (entriesLeft.size() == 1 && entriesLeft[0] == fileName) found = readFile(fileName);
  checkFilesLeft(problems, what, entriesLeft, fileName, nullptr, found, &earlier);

  std::vector<TopElement> elements;
  if (!topElements(complete, elements)) {
    problems.push_back(what + "the complete file does not parse");
    return problems;
  }
  // The items in the file, in order: written matrices, then structures.
  std::vector<const StopItem *> writtenItems;
  std::vector<size_t> structItems;
  for (const StopItem &item : plan.items) {
    if (item.written) writtenItems.push_back(&item);
    if (item.isStruct) structItems.push_back(size_t(&item - plan.items.data()));
  }
  if (writtenItems.size() != elements.size()) {
    problems.push_back(what + "the plan and the complete file disagree");
    return problems;
  }

  // Split standard error into the stop's write messages, which end without a newline.
  struct Message {
    int kind; // 0 the header or the close, 1 a matrix, 2 a structure
    size_t item;
  };
  std::vector<Message> messages;
  size_t at = 0;
  while (at < result.err.size()) {
    std::vector<std::pair<std::string, Message>> candidates{
        {"*** Error writing to " + fileName, {0, 0}}};
    for (size_t i = 0; i < plan.items.size(); ++i) {
      const StopItem &item = plan.items[i];
      candidates.push_back(
          {item.isStruct ? structFailure(item.name, fileName) : matrixFailure(item.name, fileName),
           {item.isStruct ? 2 : 1, i}});
    }
    size_t best = 0;
    const Message *found = nullptr;
    for (const auto &candidate : candidates)
      if (result.err.compare(at, candidate.first.size(), candidate.first) == 0 &&
          candidate.first.size() > best) {
        best = candidate.first.size();
        found = &candidate.second;
      }
    if (found == nullptr) {
      problems.push_back(what + "unexpected message " + result.describe());
      return problems;
    }
    messages.push_back(*found);
    at += best;
  }

  // Standard output holds the wrap reports of the variables counted before the failure.
  auto countedUpTo = [&](size_t lastMatrix, size_t lastStruct) {
    std::string out;
    for (size_t i = 0; i < plan.items.size(); ++i) {
      const bool counted = plan.items[i].isStruct ? i <= lastStruct : i <= lastMatrix;
      if (counted) out += wrapsOf(plan.items[i]);
    }
    return out;
  };
  const size_t everything = plan.items.size();
  // The failure shows once the stream passes the limit: it names an item that ends beyond the
  // limit and begins at most `slack` bytes after it.
  auto failsHere = [&](size_t item) {
    for (size_t e = 0; e < writtenItems.size(); ++e)
      if (writtenItems[e] == &plan.items[item])
        return elements[e].end > limit && elements[e].start <= limit + slack;
    return false;
  };
  bool valid = false;
  if (messages.size() == 1 && messages[0].kind == 0) {
    const bool header = limit < 128 && result.out.empty();
    const bool close =
        complete.size() - limit <= slack && result.out == countedUpTo(everything, everything);
    valid = header || close;
  } else if (!messages.empty() && messages[0].kind == 1) {
    const size_t item = messages[0].item;
    if (structItems.empty()) {
      valid =
          messages.size() == 1 && result.out == countedUpTo(item, everything) && failsHere(item);
    } else {
      // The stream keeps its error, so the first structure fails at its first write.
      valid = messages.size() == 2 && messages[1].kind == 2 && messages[1].item == structItems[0] &&
              result.out == countedUpTo(item, structItems[0]) && failsHere(item);
    }
  } else if (messages.size() == 1 && messages[0].kind == 2) {
    valid = result.out == countedUpTo(everything, messages[0].item) && failsHere(messages[0].item);
  }
  if (!valid) problems.push_back(what + "messages do not fit the failure " + result.describe());
  return problems;
}

void checkFilesLeft(std::vector<std::string> &problems, const std::string &what,
                    const std::vector<std::string> &entries, const std::string &fileName,
                    const std::vector<uint8_t> *expected, const std::vector<uint8_t> &found,
                    const std::vector<uint8_t> *earlier) {
  for (const std::string &entry : entries) {
    if (endsWith(entry, SPILL_SUFFIX))
      problems.push_back(what + "spill file left: " + entry);
    else if (entry != fileName)
      problems.push_back(what + "temporary or stray file left: " + entry);
    else if (expected == nullptr && earlier == nullptr)
      problems.push_back(what + "file left: " + entry);
  }
  if (expected == nullptr && earlier != nullptr) {
    if (std::find(entries.begin(), entries.end(), fileName) == entries.end())
      problems.push_back(what + "the earlier file " + fileName + " is gone");
    else if (entries.size() != 1)
      return; // the strays are reported above
    else if (found != *earlier)
      problems.push_back(what + format("the earlier file was changed (%zu bytes, %zu before)",
                                       found.size(), earlier->size()));
    return;
  }
  if (expected == nullptr) return;
  if (entries.size() != 1 || entries[0] != fileName)
    problems.push_back(what + "no output file " + fileName);
  else if (found != *expected)
    problems.push_back(what + format("output file differs (%zu bytes, %zu expected)", found.size(),
                                     expected->size()));
}

std::vector<uint8_t> earlierFile() {
  const std::string line = "an earlier run's file, to be kept whole by a failed stop\n";
  std::vector<uint8_t> bytes;
  while (bytes.size() < 3000)
    bytes.insert(bytes.end(), line.begin(), line.end());
  return bytes;
}

void putEarlierFile(const std::string &path) {
  const std::vector<uint8_t> bytes = earlierFile();
  FILE *file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return; // the check of the files left then reports it missing
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

} // namespace sweep
