// What each heap request of the start and of the stop of data logging is for and what its
// failure must look like; and the check of a stop whose file refuses writes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "logging/logconfig.h"
#include "sweep/harness.h"

namespace sweep {

using support::MEMORY_ERROR;
using support::START_FAILURE_LINE;

// Rows of a new log variable by the sizing rules: known run length, empty run or open run.
struct RowCount {
  int64_t nRows;
  bool defaultBuffer; // the notice is printed and the advice may follow
};
RowCount plannedRows(double startTime, double finalTime, double stepSize, double sampleTime,
                     int32_t frameSize, int32_t maxRows, int32_t decimation);

// A log variable as creation makes it.
struct PlannedVariable {
  std::string name; // the name passed in, before any modifier
  RowCount rows;
  int64_t nCols;
  int64_t elementSize;
  bool complex;
  int32_t nDims;     // after the frame rule: 1 for frame data
  int32_t companion; // 0 none, 1 bare, 2 full
  int64_t companionCols;
};

// One request of the start: what standard error and standard output show when it fails,
// up to the start-failure line(s).
struct StartRequest {
  std::string err;
  std::string out;
  bool inOutputs; // the line is then printed twice
};

class StartPlanner {
public:
  // A request whose failure prints nothing of its own; `then` is what its callers print.
  void plain(const std::string &then);
  // The requests of one log-variable creation, in creation order.
  void variable(const PlannedVariable &variable, const std::string &then);
  void beginOutputs() { inOutputs = true; }
  const std::vector<StartRequest> &requests() const { return planned; }
  const std::string &notices() const { return printed; } // standard output of a full start

private:
  std::vector<StartRequest> planned;
  std::string printed;
  bool inOutputs = false;
};

// One log variable counted at the stop: its wrap report.
struct StopVariable {
  std::string wrapReport;
};

// A heap request of the writer: a dimension list, whose refusal fails the item, or the block a
// reorder works in, whose refusal changes nothing (a block on the stack stands in).
enum class StopRequest { dimensionList, reorderBlock };

// A matrix log variable or a structure log variable, in the order the stop writes them.
struct StopItem {
  bool isStruct;
  std::string name;
  bool written; // matrices with no rows are skipped
  std::vector<StopVariable> variables;
  std::vector<StopRequest> requests; // the writer's, in the order it makes them
};

struct StopPlan {
  std::vector<StopItem> items;
  int64_t requestCount() const;
  void put(Report &report) const;
  bool get(Report &report);
};

// Plans the stop of the data logger that the configuration holds now.
StopPlan stopPlanOf(const LoggingConfig &config);

struct StopOutcome {
  std::string out;
  std::string err;
  bool fileKept;
  bool failed; // a write failed: the run reports that the file was not written
};
// The stop with its request `failing` (counted from 0; -1 for none) refused, only that one or,
// when persistent, every one from it on.
StopOutcome expectedStop(const StopPlan &plan, const std::string &fileName, int64_t failing,
                         bool persistent);

// Checks a stop whose output file refused writes beyond `limit` bytes; `complete` is the file
// the stop writes without a limit, `slack` the most bytes the stream may hold back and
// `earlier` the file that stood at the name before the stop, which a failed stop must leave
// as it was.
std::vector<std::string> checkWriteLimit(const ChildResult &result, size_t limit,
                                         const StopPlan &plan, const std::string &fileName,
                                         const std::vector<uint8_t> &complete, size_t slack,
                                         const std::vector<std::string> &entriesLeft,
                                         const std::vector<uint8_t> &earlier);

// The file an earlier run left at the name: larger than the run's own files and unlike them.
std::vector<uint8_t> earlierFile();
void putEarlierFile(const std::string &path); // writes earlierFile() there

// Checks the directory a run left: the output file (equal to `expected` when it is to be
// kept, else to `earlier` when one stood there), nothing else, no spill file and no
// temporary. `found` holds the bytes at the file's name.
void checkFilesLeft(std::vector<std::string> &problems, const std::string &what,
                    const std::vector<std::string> &entries, const std::string &fileName,
                    const std::vector<uint8_t> *expected, const std::vector<uint8_t> &found,
                    const std::vector<uint8_t> *earlier = nullptr);

} // namespace sweep
