// The rich logging run and its fault sweep: the configuration and signals, the plans of every
// heap request it makes, and the reruns with each request refused or the file cut short.
#include "sweep/rich.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <vector>

#include "arrayfile/recover.h"
#include "arrayfile/stoplogging.h"
#include "logging/append.h"
#include "logging/datalogger.h"
#include "logging/heap.h"
#include "logging/journal.h"
#include "logging/logvar.h"
#include "logging/private/journalformat.h"
#include "logging/signals.h"
#include "logging/structlogvar.h"
#include "numeric/nonfinite.h"
#include "support/logging_config.h"
#include "support/signal_info.h"
#include "sweep/plans.h"

namespace sweep {

namespace {

constexpr double STEP = 0.125;
constexpr int32_t DECIMATION = 2;
constexpr int32_t FRAME_ROWS = 8;
constexpr const char *OUTPUT = "rich.qnt";
// The journal of a journaled run, beside the output file, and where the sweep recovers one.
constexpr const char *JOURNAL_PREFIX = ".qntjournal.rich.qnt.";
constexpr const char *RECOVERED = "recovered.qnt";
// The text "Could not allocate memory for logging." printed with the format "%s.\n".
constexpr const char *PIECE_FAILURE = "Could not allocate memory for logging..\n";
// Samples of up to this many bytes are preprocessed on the stack; larger ones take a heap
// scratch buffer at every append.
constexpr size_t STACK_SCRATCH_BYTES = 256;

// The open run wraps the default buffers of its frames in the structure formats, and its file
// passes 64 KiB in every format.
int32_t stepCount(RunLength run) {
  return run == RunLength::Open ? 320 : 23;
}

double finalTime(RunLength run) {
  switch (run) {
  case RunLength::Bounded:
    return 22 * STEP; // one row per step, at both ends
  case RunLength::Open:
    return INFINITY;
  default:
    return 2 * STEP; // room for 2 of the 12 rows each variable logs
  }
}

int32_t rowLimit(RunLength run) {
  return run == RunLength::Bounded ? 5 : 0;
}

// ---- The signals, as a model would keep them ----
// States: a 3 x 11 and a 3-element double signal, each through a preprocessing function.
// Outputs: ya, double, complex and variable-size up to 2 x 3; yb, stored int32 logged as int16
// halves, in frames of 8 rows of 2; yc, two uint8 values shaped in 16 dimensions.

constexpr int32_t WIDE = 33; // 264 bytes: preprocessed through a heap scratch buffer
constexpr int32_t NARROW = 3;
double stateWide[WIDE];
double stateNarrow[NARROW];
double complexSamples[12]; // 6 pairs, packed by the current sizes
uint8_t complexRows;       // current sizes, one and two bytes wide
uint16_t complexColumns;
int32_t frameSamples[FRAME_ROWS * 2]; // stored values; 8 rows of 2 columns, column after column
uint8_t byteSamples[2];
double currentTime;

void negateWide(void *destination, const void *source) {
  double values[WIDE];
  std::memcpy(values, source, sizeof values);
  for (double &value : values)
    value = -value;
  std::memcpy(destination, values, sizeof values);
}

void doubleNarrow(void *destination, const void *source) {
  double values[NARROW];
  std::memcpy(values, source, sizeof values);
  for (double &value : values)
    value *= 2.0;
  std::memcpy(destination, values, sizeof values);
}

const PreprocessFn statePreprocess[2] = {negateWide, doubleNarrow};
const PreprocessFn statePreprocessWithoutFirst[2] = {nullptr, doubleNarrow};
const int32_t stateWidths[2] = {WIDE, NARROW};
const void *const statePointers[2] = {stateWide, stateNarrow};
const void *const statePointersWithoutFirst[2] = {nullptr, stateNarrow};

// The descriptions, filled by describeSignals(); a description set again is rewritten in place.
support::Signals stateSignals{{WIDE, NARROW}};
// The same states whose first piece, when null, fails the piece append before anything is
// written: the documented failure that stands in for a refused temporary.
support::Signals stateSignalsWithoutFirst{{WIDE, NARROW}};
support::Signals complexOutput{{6}};
support::Signals frameOutput{{FRAME_ROWS * 2}};
support::Signals byteOutput{{2}};
const SignalInfo &states = stateSignals.info;
const SignalInfo &statesWithoutFirst = stateSignalsWithoutFirst.info;
SignalInfo outputs[3];
const void *const outputPointers[3] = {complexSamples, frameSamples, byteSamples};

void describeStates(support::Signals &signals, const PreprocessFn *preprocess) {
  signals.shapes({2, 1}, {3, 11, NARROW})
      .types({BUILTIN_DOUBLE, BUILTIN_DOUBLE})
      .preprocess({preprocess[0], preprocess[1]})
      .labels({"x0", "x1"})
      .blockNames({"plant/x0", "plant/x1"})
      .stateNames({"x0", "x1"})
      .referenced({0, 1});
}

void describeSignals() {
  describeStates(stateSignals, statePreprocess);
  describeStates(stateSignalsWithoutFirst, statePreprocessWithoutFirst);
  outputs[0] = complexOutput.shapes({2}, {2, 3})
                   .variableSizes({1})
                   .currentSizes({&complexRows, &complexColumns}, {1, 2})
                   .types({BUILTIN_DOUBLE})
                   .complexSignals({1})
                   .frames({0})
                   .labels({"ya"})
                   .titles("Ya", {2})
                   .plotStyles({1, 2, 3, 4, 5, 6})
                   .info;
  // Stored int32 values, logged as int16 halves.
  outputs[1] = frameOutput.shapes({2}, {FRAME_ROWS, 2})
                   .types({BUILTIN_INT16})
                   .complexSignals({0})
                   .frames({1})
                   .labels({"yb"})
                   .titles("Yb", {2})
                   .plotStyles({0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1})
                   .conversions({{.needsConversion = 1,
                                  .loggedTypeId = BUILTIN_INT16,
                                  .storedTypeId = BUILTIN_INT32,
                                  .chunkBits = 32,
                                  .chunkCount = 1,
                                  .isSigned = 1,
                                  .slope = 1.0,
                                  .exponent = -1,
                                  .bias = 0.0}})
                   .info;
  outputs[2] = byteOutput.shapes({16}, {2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1})
                   .types({BUILTIN_UINT8})
                   .complexSignals({0})
                   .frames({0})
                   .labels({"yc"})
                   .titles("Yc", {2})
                   .plotStyles({7, 8})
                   .info;
}

// Static, so that whatever a run holds when the product ends it stays reachable.
LoggingConfig config;

void configure(const RichSetup &setup) {
  describeSignals();
  support::Config rich =
      support::richConfig(setup.format, statePointers, outputPointers, &states, outputs);
  rich.maxRows = rowLimit(setup.run);
  rich.decimation = DECIMATION;
  config = rich;
  sx_SetLogJournal(setup.journaled ? OUTPUT : nullptr);
}

void fillSignals(int32_t step) {
  currentTime = step * STEP;
  for (int32_t i = 0; i < WIDE; ++i)
    stateWide[i] = 1000.0 * step + i;
  for (int32_t i = 0; i < NARROW; ++i)
    stateNarrow[i] = step + 0.25 * i;
  complexRows = uint8_t(1 + step % 2);
  complexColumns = uint16_t(1 + step % 3);
  for (int32_t i = 0; i < 6; ++i) {
    complexSamples[2 * i] = 10.0 * step + i;
    complexSamples[2 * i + 1] = 0.5 - (10.0 * step + i);
  }
  for (int32_t i = 0; i < FRAME_ROWS * 2; ++i)
    frameSamples[i] = 4 * step + i - 20;
  byteSamples[0] = uint8_t(3 * step);
  byteSamples[1] = uint8_t(3 * step + 100);
}

const char *startLogging(const RichSetup &setup) {
  const char *status = nullptr;
  sx_BeginDataLoggingAt(&config, 0.0, finalTime(setup.run), STEP, &status);
  return status;
}

void step(int32_t k) {
  fillSignals(k);
  sx_UpdateLogs(&config, &currentTime);
  sx_MarkLoggedStep(); // nothing without a journal
}

// The step with the state append failing at its first piece.
void stepWithFailingStatePiece(int32_t k) {
  config.stateSignalPtrs = statePointersWithoutFirst;
  config.stateSignalInfo = &statesWithoutFirst;
  step(k);
  config.stateSignalPtrs = statePointers;
  config.stateSignalInfo = &states;
}

// The matrix format's update of one step made by hand, with the final-state append failing at
// its first piece: time, states, then the final states, whose failure ends the update. The step
// is marked as step() marks it: a journal whose last step went unmarked recovers one step short.
bool stepWithFailingFinalPiece(int32_t k) {
  fillSignals(k);
  DataLogger *logger = config.dataLogger;
  sx_AppendToLogVar(logger->timeLogVar, &currentTime, 0);
  const char *stateResult = sx_AppendRowFromPieces(static_cast<LogVariable *>(logger->stateLogVar),
                                                   statePointers, stateWidths, 2, statePreprocess);
  const char *finalResult = sx_AppendRowFromPieces(
      static_cast<LogVariable *>(logger->finalStateLogVar), statePointersWithoutFirst, stateWidths,
      2, statePreprocessWithoutFirst);
  sx_MarkLoggedStep();
  return stateResult == nullptr && finalResult != nullptr;
}

void stopLogging() {
  sx_StopDataLogging(OUTPUT, &config);
}

// ---- The start's requests, from the configuration above ----

RowCount rowsOf(const RichSetup &setup, int32_t frameRows, int32_t maxRows) {
  return plannedRows(0.0, finalTime(setup.run), STEP, STEP, frameRows, maxRows, DECIMATION);
}

void planStructure(StartPlanner &planner, const std::string &name, bool logTime, RowCount timeRows,
                   const std::vector<PlannedVariable> &values, int32_t blockRequests) {
  const std::string created = "*** Error creating log variable " + name + "\n";
  const std::string signals =
      "*** Error creating signals structure in the struct log variable sx_" + name + "\n" + created;
  planner.plain(created);
  if (logTime)
    planner.variable({"time", timeRows, 1, 8, false, 1, 0, 0}, created);
  else
    planner.plain(created); // the 0 x 0 time placeholder
  for (const PlannedVariable &variable : values)
    planner.variable(variable, signals);
  for (int32_t block = 0; block < blockRequests; ++block)
    planner.plain(signals);
}

StartPlanner richStartPlan(const RichSetup &setup) {
  const int32_t maxRows = rowLimit(setup.run);
  const RowCount rows = rowsOf(setup, 1, maxRows);
  const RowCount finalRows = rowsOf(setup, 1, 1);
  StartPlanner planner;
  planner.plain(""); // the data logger
  planner.variable({"tout", rows, 1, 8, false, 1, 0, 0}, "");
  if (setup.format == LOG_FORMAT_MATRIX) {
    // All states side by side in one row; each output one matrix of its own.
    planner.variable({"xs", rows, WIDE + NARROW, 8, false, 1, 0, 0}, "");
    planner.variable({"xf", finalRows, WIDE + NARROW, 8, false, 1, 0, 0}, "");
    planner.beginOutputs();
    planner.plain(""); // the array of output variables
    planner.variable({"ya", rows, 6, 8, true, 2, 0, 0}, "");
    planner.variable({"yb", rows, FRAME_ROWS * 2, 2, false, 2, 0, 0}, "");
    planner.variable({"yc", rows, 2, 1, false, 16, 0, 0}, "");
    return planner;
  }
  const bool logTime = setup.format == LOG_FORMAT_STRUCT_WITH_TIME;
  // States: dimensions, labels, block names, state names and referenced-model flags.
  const int32_t stateBlocks = 5;
  planStructure(
      planner, "xs", logTime, rows,
      {{"values", rows, WIDE, 8, false, 2, 0, 0}, {"values", rows, NARROW, 8, false, 1, 0, 0}},
      stateBlocks);
  planStructure(planner, "xf", logTime, finalRows,
                {{"values", finalRows, WIDE, 8, false, 2, 0, 0},
                 {"values", finalRows, NARROW, 8, false, 1, 0, 0}},
                stateBlocks);
  planner.beginOutputs();
  planner.plain("");
  // Outputs: dimensions, labels, plot styles and titles; the 16 plot-style dimensions of yc
  // are an allocation of their own.
  planStructure(planner, "ya", logTime, rows, {{"values", rows, 6, 8, true, 2, 2, 2}}, 4);
  planStructure(planner, "yb", logTime, rows,
                {{"values", rowsOf(setup, FRAME_ROWS, maxRows), 2, 2, false, 1, 0, 0}}, 4);
  planStructure(planner, "yc", logTime, rows, {{"values", rows, 2, 1, false, 16, 0, 0}}, 5);
  return planner;
}

// ---- The steps' requests, from the variables the start made and how they grow ----

constexpr int32_t ENDS_PROCESS = 0; // a growth resize or a scratch buffer
constexpr int32_t PIECE = 1;        // a piece temporary: the row fails and the run goes on

struct StepRequest {
  int32_t step;
  int32_t kind;
  std::string err; // for requests that end the process
  bool finalState; // for pieces: the final-state append rather than the state append
};

// One append of an update, in the update's order.
struct Slot {
  LogVariable *var;
  bool pieces; // a row put together from the preprocessed state pieces
  bool finalState;
  bool withValueDims;
  std::string scratchReport; // empty when no heap scratch buffer is taken
};

std::string scratchReportOf(const SignalInfo &info, int32_t index, const LogVariable *var) {
  if (info.preprocessFns == nullptr || info.preprocessFns[index] == nullptr) return "";
  const LogEntry &entry = var->entry;
  const int64_t rows = entry.frameData ? entry.frameSize : 1;
  const int64_t elements = std::max<int64_t>(info.widths[index], int64_t{entry.nCols} * rows);
  const int64_t width = int64_t(entry.elementSize) * (entry.complexFlag ? 2 : 1);
  const int64_t bytes = elements * width;
  if (size_t(bytes) <= STACK_SCRATCH_BYTES) return "";
  return "*** Memory allocation error.\n" +
         format("    varName          = %s\n    nCols            = %d\n"
                "    elementSize      = %lu\n    Scratch buffer   = %.16g\n\n",
                entry.varName, int(info.widths[index]), (unsigned long)width, double(bytes));
}

void addStructSlots(std::vector<Slot> &slots, const StructLogVariable *svar, const SignalInfo &info,
                    bool outputs) {
  if (svar->logTime) slots.push_back({svar->time, false, false, false, ""});
  int32_t index = 0;
  for (LogVariable *values = svar->signals.values; values != nullptr;
       values = values->next, ++index) {
    const bool withValueDims = outputs && info.variableSize && info.variableSize[index];
    slots.push_back(
        {values, false, false, withValueDims, scratchReportOf(info, outputs ? 0 : index, values)});
  }
}

std::vector<Slot> slotsOf(const RichSetup &setup) {
  const DataLogger *logger = config.dataLogger;
  std::vector<Slot> slots{{logger->timeLogVar, false, false, false, ""}};
  if (setup.format == LOG_FORMAT_MATRIX) {
    slots.push_back({static_cast<LogVariable *>(logger->stateLogVar), true, false, false, ""});
    slots.push_back({static_cast<LogVariable *>(logger->finalStateLogVar), true, true, false, ""});
    for (int32_t k = 0; k < 3; ++k)
      slots.push_back(
          {static_cast<LogVariable *>(logger->outputLogVars[k]), false, false, false, ""});
    return slots;
  }
  addStructSlots(slots, static_cast<StructLogVariable *>(logger->stateLogVar), states, false);
  for (int32_t k = 0; k < 3; ++k)
    addStructSlots(slots, static_cast<StructLogVariable *>(logger->outputLogVars[k]), outputs[k],
                   true);
  addStructSlots(slots, static_cast<StructLogVariable *>(logger->finalStateLogVar), states, false);
  return slots;
}

// The requests of one step: scratch buffers, then the growth resizes of each append (real part,
// imaginary part, value dimensions), then the one temporary of a row of preprocessed pieces.
void planStep(std::vector<StepRequest> &plan, std::vector<std::string> &problems, int32_t k,
              const std::vector<Slot> &slots, const std::vector<int64_t> &rowsBefore) {
  const bool rowTaken = k % DECIMATION == 0;
  for (size_t i = 0; i < slots.size(); ++i) {
    const Slot &slot = slots[i];
    const LogEntry &entry = slot.var->entry;
    if (!slot.scratchReport.empty()) plan.push_back({k, ENDS_PROCESS, slot.scratchReport, false});
    int64_t rows = rowsBefore[i];
    for (int growths = 0; rows < entry.nRows && growths < 64; ++growths) {
      const int64_t grown = slot.withValueDims ? rows + 1024 : rows == 0 ? 1 : 2 * rows;
      const int64_t size = int64_t(entry.elementSize);
      plan.push_back({k, ENDS_PROCESS,
                      growthReport(entry.varName, entry.complexFlag ? " (real part)" : "", rows,
                                   entry.nCols, size, grown),
                      false});
      if (entry.complexFlag)
        plan.push_back(
            {k, ENDS_PROCESS,
             growthReport(entry.varName, " (complex part)", rows, entry.nCols, size, grown),
             false});
      if (slot.withValueDims)
        plan.push_back(
            {k, ENDS_PROCESS,
             growthReport("valueDimensions", "", rows, slot.var->valueDimensions->nCols, 8, grown),
             false});
      rows = grown;
    }
    if (rows != entry.nRows)
      problems.push_back(format("step %d: %s grew from %lld to %d rows, not by the growth rule", k,
                                entry.varName, (long long)rowsBefore[i], entry.nRows));
    if (slot.pieces && rowTaken) plan.push_back({k, PIECE, "", slot.finalState});
  }
}

// ---- The baseline run: counts, plans, outputs ----

struct Baseline {
  std::vector<std::string> problems;
  int64_t startRequests = 0;
  std::vector<int64_t> stepRequests;
  std::vector<StepRequest> stepPlan;
  std::vector<int64_t> wrapSteps; // steps at which a ring of more than one offer wrapped
  StopPlan stopPlan;
  int64_t stopRequests = 0;
  std::vector<uint8_t> file;
};

void runBaseline(const RichSetup &setup, Report &report) {
  std::vector<std::string> problems;
  sx_HeapResetControl();
  configure(setup);
  const char *status = startLogging(setup);
  if (status != nullptr) problems.push_back(std::string("the start failed: ") + status);
  const int64_t startRequests = int64_t(sx_HeapRequestCount());
  std::vector<int64_t> stepRequests;
  std::vector<StepRequest> plan;
  std::vector<int64_t> wrapSteps;
  const std::vector<Slot> slots = status ? std::vector<Slot>{} : slotsOf(setup);
  for (int32_t k = 0; k < stepCount(setup.run); ++k) {
    std::vector<int64_t> rowsBefore;
    std::vector<int32_t> wrapsBefore;
    for (const Slot &slot : slots) {
      rowsBefore.push_back(slot.var->entry.nRows);
      wrapsBefore.push_back(slot.var->wrapCount);
    }
    const int64_t before = int64_t(sx_HeapRequestCount());
    const size_t planned = plan.size();
    step(k);
    for (size_t i = 0; i < slots.size(); ++i) {
      const LogEntry &entry = slots[i].var->entry;
      const int32_t rowsPerOffer = entry.frameData ? entry.frameSize : 1;
      if (slots[i].var->wrapCount != wrapsBefore[i] && entry.nRows > rowsPerOffer) {
        wrapSteps.push_back(k);
        break;
      }
    }
    stepRequests.push_back(int64_t(sx_HeapRequestCount()) - before);
    planStep(plan, problems, k, slots, rowsBefore);
    if (int64_t(plan.size() - planned) != stepRequests.back())
      problems.push_back(format("step %d made %lld requests, %zu planned", k,
                                (long long)stepRequests.back(), plan.size() - planned));
  }
  const StopPlan stopPlan = stopPlanOf(config);
  const int64_t beforeStop = int64_t(sx_HeapRequestCount());
  stopLogging();
  const int64_t stopRequests = int64_t(sx_HeapRequestCount()) - beforeStop;
  if (stopRequests != stopPlan.requestCount())
    problems.push_back(format("the stop made %lld requests, %lld planned", (long long)stopRequests,
                              (long long)stopPlan.requestCount()));

  report.putTexts(problems);
  report.putNumber(startRequests);
  report.putNumbers(stepRequests);
  report.putList(plan, [](Report &out, const StepRequest &request) {
    out.putNumber(request.step);
    out.putNumber(request.kind);
    out.putText(request.err);
    out.putNumber(request.finalState);
  });
  report.putNumbers(wrapSteps);
  stopPlan.put(report);
  report.putNumber(stopRequests);
  report.putNumber(sx_HeapLiveBlocks());
}

bool readBaseline(Report &report, Baseline &baseline, int64_t &live) {
  baseline.problems = report.texts();
  baseline.startRequests = report.number();
  baseline.stepRequests = report.numbers();
  baseline.stepPlan = report.list<StepRequest>([](Report &in, StepRequest &request) {
    request.step = int32_t(in.number());
    request.kind = int32_t(in.number());
    request.err = in.text();
    request.finalState = in.number() != 0;
  });
  baseline.wrapSteps = report.numbers();
  baseline.stopPlan.get(report);
  baseline.stopRequests = report.number();
  live = report.number();
  return !report.failed();
}

// ---- The sweep ----

class Sweep {
public:
  Sweep(const RichSetup &setup, const std::string &directory)
      : setup(setup), directory(directory), liveBefore(sx_HeapLiveBlocks()) {}

  bool prepare();
  void sweepStart();
  void sweepSteps();
  void sweepStop();
  void sweepJournalRoom();
  void sweepWrites();
  void send(Report &report) const;

private:
  // A run that returned: its report holds the live blocks after the stop.
  void checkReturned(const std::string &what, ChildResult &run);
  // A journaled run may leave its journal only where it could not stop: `recovers` is then the
  // file the journal must give back (null: no journal may be left), and a journal that holds
  // nothing may be refused when nothing was logged.
  void checkFiles(const std::string &what, const std::vector<uint8_t> *expected,
                  const std::vector<uint8_t> *recovers = nullptr, bool nothingLogged = false);
  void checkJournal(const std::string &what, std::vector<std::string> &entries,
                    const std::vector<uint8_t> *recovers, bool nothingLogged);
  // A journaled sweep forks no child from a journaled run, since in a child the journal stays
  // the parent's: each child starts its own run and takes `steps` steps, which should have
  // made `requests` requests. Does nothing in memory, where the sweep itself ran them.
  void catchUp(int32_t steps, int64_t requests) const;
  const std::vector<uint8_t> &stoppedAfter(int32_t steps); // the file, from memory
  // Whether the step sweep refuses the requests of step s, or leaves them out of its sample.
  bool sweepsStep(int32_t s) const;
  std::vector<uint8_t> takeOutput(); // the output file's bytes, then the directory emptied
  // The file a journal left recovers to, the journal then gone; empty when none is left.
  std::vector<uint8_t> takeJournal(const std::string &what);
  void compareWithReference(const std::string &what, ChildResult &run, ChildResult &reference,
                            const std::vector<uint8_t> &runFile, bool runFileLeft,
                            const std::vector<uint8_t> &referenceFile, bool referenceFileLeft);

  const RichSetup setup;
  const std::string directory;
  const int64_t liveBefore;
  Baseline baseline;
  StartPlanner start;
  std::vector<std::string> problems;
  int64_t allocationPoints = 0;
  int64_t leftOut = 0; // step requests the sample leaves out
  int64_t writePoints = 0;
  int64_t roomPoints = 0; // runs whose journal was refused its room
  std::map<int32_t, std::vector<uint8_t>> stoppedFiles;
};

std::string mode(int32_t persistent) {
  return persistent ? "from then on" : "once";
}

bool Sweep::prepare() {
  start = richStartPlan(setup);
  // The plans come from the run in memory, which a journaled one must match request for request
  // and byte for byte.
  RichSetup inMemory = setup;
  inMemory.journaled = false;
  ChildResult run =
      runInChild(directory, [&inMemory](Report &report) { runBaseline(inMemory, report); });
  int64_t live = 0;
  if (!run.exited || run.status != 0 || !readBaseline(run.report, baseline, live)) {
    problems.push_back("baseline: " + run.describe());
    return false;
  }
  for (const std::string &problem : baseline.problems)
    problems.push_back("baseline: " + problem);
  if (live != liveBefore) problems.push_back(format("baseline: %lld blocks live", (long long)live));
  const StopOutcome stop = expectedStop(baseline.stopPlan, OUTPUT, -1, false);
  if (run.out != start.notices() + stop.out || !run.err.empty())
    problems.push_back("baseline: " + run.describe() + "; expected stdout \"" +
                       show(start.notices() + stop.out) + "\"");
  if (int64_t(start.requests().size()) != baseline.startRequests)
    problems.push_back(format("baseline: the start made %lld requests, %zu planned",
                              (long long)baseline.startRequests, start.requests().size()));
  baseline.file = readFile(directory + "/" + OUTPUT);
  if (directoryEntries(directory) != std::vector<std::string>{OUTPUT} || !stop.fileKept)
    problems.push_back("baseline: the output file is missing or not alone");
  clearDirectory(directory);
  if (setup.journaled) {
    int64_t steps = 0;
    for (int64_t count : baseline.stepRequests)
      steps += count;
    const int64_t requests = baseline.startRequests + steps;
    ChildResult journaled = runInChild(directory, [&](Report &report) {
      catchUp(stepCount(setup.run), requests);
      stopLogging();
      report.putNumber(int64_t(sx_HeapRequestCount()) - requests);
      report.putNumber(sx_HeapLiveBlocks());
    });
    const int64_t stopRequests = journaled.report.number();
    checkReturned("journaled baseline: ", journaled);
    if (start.notices() + journaled.out != run.out || journaled.err != run.err ||
        stopRequests != baseline.stopRequests)
      problems.push_back("journaled baseline: " + journaled.describe() +
                         format(", %lld stop requests; in memory ", (long long)stopRequests) +
                         run.describe() + format(", %lld", (long long)baseline.stopRequests));
    checkFiles("journaled baseline: ", &baseline.file);
  }
  return problems.empty();
}

void Sweep::checkReturned(const std::string &what, ChildResult &run) {
  const int64_t live = run.report.number();
  if (!run.exited || run.status != 0 || run.report.failed())
    problems.push_back(what + "the run did not end by returning: " + run.describe());
  else if (live != liveBefore)
    problems.push_back(what + format("%lld blocks left live", (long long)(live - liveBefore)));
}

void Sweep::checkJournal(const std::string &what, std::vector<std::string> &entries,
                         const std::vector<uint8_t> *recovers, bool nothingLogged) {
  std::vector<std::string> journals;
  std::erase_if(entries, [&](const std::string &name) {
    const bool journal = name.rfind(JOURNAL_PREFIX, 0) == 0;
    if (journal) journals.push_back(name);
    return journal;
  });
  if (recovers == nullptr) {
    if (!journals.empty()) problems.push_back(what + "a journal left: " + journals[0]);
    return;
  }
  if (journals.size() != 1) {
    problems.push_back(what + format("%zu journals left, one expected", journals.size()));
    return;
  }
  const std::string into = directory + "/" + RECOVERED;
  const JournalOutcome outcome =
      sx_RecoverJournal((directory + "/" + journals[0]).c_str(), into.c_str(), nullptr, nullptr);
  if (outcome.failed) {
    if (!nothingLogged)
      problems.push_back(what + "the journal left is refused: " +
                         (outcome.reason ? outcome.reason : "(no reason)"));
  } else if (readFile(into) != *recovers) {
    problems.push_back(what + format("the journal left recovers to %zu bytes unlike the %zu of "
                                     "the stop after the same steps",
                                     readFile(into).size(), recovers->size()));
  }
  std::remove(into.c_str());
  if (!outcome.failed && support::pathExists(directory + "/" + journals[0]))
    problems.push_back(what + "the recovered journal stayed");
}

void Sweep::catchUp(int32_t steps, int64_t requests) const {
  if (!setup.journaled) return;
  // What the start and the steps print was checked in the baseline.
  std::fflush(stdout);
  const int shown = dup(STDOUT_FILENO);
  const int hidden = open("/dev/null", O_WRONLY);
  if (hidden >= 0) dup2(hidden, STDOUT_FILENO);
  sx_HeapResetControl();
  configure(setup);
  const char *status = startLogging(setup);
  for (int32_t t = 0; t < steps; ++t)
    step(t);
  std::fflush(stdout);
  if (shown >= 0) dup2(shown, STDOUT_FILENO);
  for (int fd : {shown, hidden})
    if (fd >= 0) close(fd);
  if (status != nullptr || int64_t(sx_HeapRequestCount()) != requests || !sx_LogJournalName())
    std::fprintf(stderr, "the journaled run did not start and step as the baseline did\n");
}

const std::vector<uint8_t> &Sweep::stoppedAfter(int32_t steps) {
  auto found = stoppedFiles.find(steps);
  if (found != stoppedFiles.end()) return found->second;
  runInChild(directory, [&](Report &) {
    configure(setup);
    sx_SetLogJournal(nullptr);
    startLogging(setup);
    for (int32_t t = 0; t < steps; ++t)
      step(t);
    stopLogging();
  });
  std::vector<uint8_t> &file = stoppedFiles[steps];
  file = readFile(directory + "/" + OUTPUT);
  clearDirectory(directory);
  return file;
}

void Sweep::checkFiles(const std::string &what, const std::vector<uint8_t> *expected,
                       const std::vector<uint8_t> *recovers, bool nothingLogged) {
  std::vector<std::string> entries = directoryEntries(directory);
  checkJournal(what, entries, recovers, nothingLogged);
  std::vector<uint8_t> found;
  if (expected != nullptr && entries.size() == 1) found = readFile(directory + "/" + OUTPUT);
  checkFilesLeft(problems, what, entries, OUTPUT, expected, found);
  clearDirectory(directory);
}

void Sweep::sweepStart() {
  for (int64_t k = 1; k <= baseline.startRequests; ++k) {
    const StartRequest &planned = start.requests()[size_t(k - 1)];
    const std::string expectedErr =
        planned.err + START_FAILURE_LINE + (planned.inOutputs ? START_FAILURE_LINE : "");
    for (int32_t persistent = 0; persistent <= 1; ++persistent) {
      const std::string what =
          format("start request %lld %s: ", (long long)k, mode(persistent).c_str());
      ChildResult run = runInChild(directory, [&](Report &report) {
        sx_HeapResetControl();
        configure(setup);
        sx_HeapFailRequest(uint64_t(k), persistent);
        const char *status = startLogging(setup);
        const bool loggerLeft = config.dataLogger != nullptr;
        for (int32_t t = 0; t < stepCount(setup.run); ++t)
          step(t);     // nothing to update without a data logger
        stopLogging(); // nothing to stop either
        report.putText(status ? status : "(none)");
        report.putNumber(loggerLeft);
        report.putNumber(sx_HeapLiveBlocks());
      });
      const std::string status = run.report.text();
      const bool loggerLeft = run.report.number() != 0;
      checkReturned(what, run);
      if (status != MEMORY_ERROR || loggerLeft)
        problems.push_back(what + "status " + status + (loggerLeft ? ", a data logger left" : ""));
      if (run.out != planned.out || run.err != expectedErr)
        problems.push_back(what + run.describe() + "; expected stdout \"" + show(planned.out) +
                           "\", stderr \"" + show(expectedErr) + "\"");
      checkFiles(what, nullptr);
      ++allocationPoints;
    }
  }
}

std::vector<uint8_t> Sweep::takeJournal(const std::string &what) {
  std::vector<uint8_t> recovered;
  for (const std::string &name : directoryEntries(directory)) {
    if (name.rfind(JOURNAL_PREFIX, 0) != 0) continue;
    const std::string into = directory + "/" + RECOVERED;
    const JournalOutcome outcome =
        sx_RecoverJournal((directory + "/" + name).c_str(), into.c_str(), nullptr, nullptr);
    if (outcome.failed)
      problems.push_back(what + "the journal left is refused: " +
                         (outcome.reason ? outcome.reason : "(no reason)"));
    recovered = readFile(into);
    std::remove(into.c_str());
  }
  return recovered;
}

std::vector<uint8_t> Sweep::takeOutput() {
  std::vector<uint8_t> bytes = readFile(directory + "/" + OUTPUT);
  return bytes;
}

void Sweep::compareWithReference(const std::string &what, ChildResult &run, ChildResult &reference,
                                 const std::vector<uint8_t> &runFile, bool runFileLeft,
                                 const std::vector<uint8_t> &referenceFile,
                                 bool referenceFileLeft) {
  if (run.err.rfind(PIECE_FAILURE, 0) != 0)
    problems.push_back(what + "no piece failure first: " + run.describe());
  if (run.exited != reference.exited || run.status != reference.status ||
      run.out != reference.out || run.err != reference.err)
    problems.push_back(what + run.describe() +
                       "; the same run with the piece missing: " + reference.describe());
  if (runFileLeft != referenceFileLeft || runFile != referenceFile)
    problems.push_back(what + format("output file %s (%zu bytes); with the piece missing %s (%zu "
                                     "bytes)",
                                     runFileLeft ? "left" : "absent", runFile.size(),
                                     referenceFileLeft ? "left" : "absent", referenceFile.size()));
  if (!run.report.raw().empty()) checkReturned(what, run);
  if (!reference.report.raw().empty()) checkReturned(what + "with the piece missing: ", reference);
}

// A journaled child replays every step before the one it refuses, so a sweep of every step costs
// the square of the run's length. The open structure runs (hundreds of steps of the same
// requests) sweep a sample: the first and last steps, every 16th, each step whose requests differ
// from those of the step a decimation before, and the steps at and after each wrap of a buffer.
bool Sweep::sweepsStep(int32_t s) const {
  if (!setup.journaled || setup.run != RunLength::Open || setup.format == LOG_FORMAT_MATRIX)
    return true;
  const int32_t steps = stepCount(setup.run);
  if (s < 4 || s >= steps - 4 || s % 16 == 0) return true;
  if (baseline.stepRequests[size_t(s)] != baseline.stepRequests[size_t(s - DECIMATION)])
    return true;
  for (int64_t wrapped : baseline.wrapSteps)
    if (s == wrapped || s == wrapped + 1) return true;
  return false;
}

void Sweep::sweepSteps() {
  sx_HeapResetControl();
  configure(setup);
  if (!setup.journaled && startLogging(setup) != nullptr) {
    problems.push_back("the sweep's own start failed");
    return;
  }
  const int32_t steps = stepCount(setup.run);
  size_t planned = 0;
  int64_t requestsSoFar = baseline.startRequests;
  for (int32_t s = 0; s < steps; ++s) {
    const int64_t requestsBefore = requestsSoFar;
    // The reruns count their requests from here, as the baseline did.
    if (!setup.journaled && int64_t(sx_HeapRequestCount()) != requestsSoFar) {
      problems.push_back(format("before step %d the sweep made %lld requests, the baseline %lld", s,
                                (long long)sx_HeapRequestCount(), (long long)requestsSoFar));
      return;
    }
    requestsSoFar += baseline.stepRequests[size_t(s)];
    const bool swept = sweepsStep(s);
    if (!swept) leftOut += baseline.stepRequests[size_t(s)];
    for (int64_t j = 0; swept && j < baseline.stepRequests[size_t(s)]; ++j) {
      const StepRequest &request = baseline.stepPlan[planned + size_t(j)];
      for (int32_t persistent = 0; persistent <= 1; ++persistent) {
        const std::string what =
            format("step %d request %lld %s: ", s, (long long)j + 1, mode(persistent).c_str());
        // What a run that ends here must keep: every step before this one.
        const std::vector<uint8_t> *recovers =
            setup.journaled && request.kind == ENDS_PROCESS ? &stoppedAfter(s) : nullptr;
        ChildResult run = runInChild(directory, [&](Report &report) {
          catchUp(s, requestsBefore);
          sx_HeapFailRequest(uint64_t(j + 1), persistent);
          for (int32_t t = s; t < steps; ++t)
            step(t);
          stopLogging();
          report.putNumber(sx_HeapLiveBlocks());
        });
        ++allocationPoints;
        if (request.kind == ENDS_PROCESS) {
          if (!run.exited || run.status != 1 || !run.report.raw().empty() || !run.out.empty() ||
              run.err != request.err)
            problems.push_back(what + run.describe() + "; expected exit 1 with \"" +
                               show(request.err) + "\"");
          checkFiles(what, nullptr, recovers, s == 0);
          continue;
        }
        if (setup.format != LOG_FORMAT_MATRIX) {
          problems.push_back(what + "a piece request outside the matrix format");
          continue;
        }
        const bool runFileLeft = support::pathExists(directory + "/" + OUTPUT);
        const std::vector<uint8_t> runFile = takeOutput();
        // A stop that fails as every request does keeps the journal: it must recover as the one
        // of the run with the piece missing.
        const std::vector<uint8_t> runJournal = takeJournal(what);
        checkFiles(what, runFileLeft ? &runFile : nullptr); // spill files, strays
        // The same run with the piece missing instead; from then on every request fails.
        ChildResult reference = runInChild(directory, [&](Report &report) {
          catchUp(s, requestsBefore);
          bool emulated = true;
          if (request.finalState)
            emulated = stepWithFailingFinalPiece(s);
          else
            stepWithFailingStatePiece(s);
          if (persistent) sx_HeapFailRequest(1, 1);
          for (int32_t t = s + 1; t < steps; ++t)
            persistent ? stepWithFailingStatePiece(t) : step(t);
          stopLogging();
          report.putNumber(sx_HeapLiveBlocks());
          if (!emulated) std::fprintf(stderr, "the hand-made update did not fail as planned\n");
        });
        const bool referenceFileLeft = support::pathExists(directory + "/" + OUTPUT);
        const std::vector<uint8_t> referenceFile = takeOutput();
        const std::vector<uint8_t> referenceJournal =
            takeJournal(what + "with the piece missing: ");
        checkFiles(what + "with the piece missing: ", referenceFileLeft ? &referenceFile : nullptr);
        if (runJournal != referenceJournal)
          problems.push_back(
              what + format("the journal left recovers to %zu bytes, with the piece "
                            "missing to %zu%s",
                            runJournal.size(), referenceJournal.size(),
                            runJournal.size() == referenceJournal.size() ? " unlike them" : ""));
        compareWithReference(what, run, reference, runFile, runFileLeft, referenceFile,
                             referenceFileLeft);
      }
    }
    planned += size_t(baseline.stepRequests[size_t(s)]);
    if (!setup.journaled) step(s);
  }
}

void Sweep::sweepStop() {
  int64_t requestsSoFar = baseline.startRequests;
  for (int64_t count : baseline.stepRequests)
    requestsSoFar += count;
  if (!setup.journaled && int64_t(sx_HeapRequestCount()) != requestsSoFar) {
    problems.push_back(format("before the stop the sweep made %lld requests, the baseline %lld",
                              (long long)sx_HeapRequestCount(), (long long)requestsSoFar));
    return;
  }
  for (int64_t j = 0; j < baseline.stopRequests; ++j) {
    for (int32_t persistent = 0; persistent <= 1; ++persistent) {
      const std::string what =
          format("stop request %lld %s: ", (long long)j + 1, mode(persistent).c_str());
      ChildResult run = runInChild(directory, [&](Report &report) {
        catchUp(stepCount(setup.run), requestsSoFar);
        sx_HeapFailRequest(uint64_t(j + 1), persistent);
        stopLogging();
        report.putNumber(sx_HeapLiveBlocks());
      });
      ++allocationPoints;
      const StopOutcome expected = expectedStop(baseline.stopPlan, OUTPUT, j, persistent != 0);
      checkReturned(what, run);
      if (run.out != expected.out || run.err != expected.err)
        problems.push_back(what + run.describe() + "; expected stdout \"" + show(expected.out) +
                           "\", stderr \"" + show(expected.err) + "\"");
      // A stop that fails keeps the journal, which holds every step.
      checkFiles(what, expected.fileKept ? &baseline.file : nullptr,
                 setup.journaled && expected.failed ? &baseline.file : nullptr);
    }
  }
}

void Sweep::sweepWrites() {
  sx_HeapResetControl();
  configure(setup);
  int64_t requests = baseline.startRequests;
  for (int64_t count : baseline.stepRequests)
    requests += count;
  if (!setup.journaled) {
    if (startLogging(setup) != nullptr) {
      problems.push_back("the sweep's own start failed");
      return;
    }
    for (int32_t s = 0; s < stepCount(setup.run); ++s)
      step(s);
  }
  const bool sampled = sampledBuild();
  const std::vector<size_t> limits =
      // A journaled stop writes as the one from memory: a sample, around every element, shows it.
      setup.journaled ? writeLimits(baseline.file, 0, 64)
                      : writeLimits(baseline.file, sampled ? 0 : 65536, sampled ? 512 : 4096);
  const size_t slack = streamSlack(directory);
  const std::vector<uint8_t> earlier = earlierFile();
  for (size_t limit : limits) {
    putEarlierFile(directory + "/" + OUTPUT);
    // A journaled stop is its own run's: each child runs the journaled run, then stops it under
    // the limit.
    ChildResult run = setup.journaled
                          ? runInChild(directory,
                                       [&](Report &report) {
                                         catchUp(stepCount(setup.run), requests);
                                         signal(SIGXFSZ, SIG_IGN);
                                         rlimit before{};
                                         getrlimit(RLIMIT_FSIZE, &before);
                                         const rlimit fileSize{rlim_t(limit), before.rlim_max};
                                         if (setrlimit(RLIMIT_FSIZE, &fileSize) != 0) _exit(124);
                                         stopLogging();
                                         setrlimit(RLIMIT_FSIZE, &before);
                                         report.putNumber(sx_HeapLiveBlocks());
                                       })
                          : runWithFileSizeLimit(directory, limit, [](Report &report) {
                              stopLogging();
                              report.putNumber(sx_HeapLiveBlocks());
                            });
    const std::string what = format("write limit %zu: ", limit);
    checkReturned(what, run);
    std::vector<std::string> entries = directoryEntries(directory);
    if (setup.journaled) {
      // Either the complete file is in place and the journal gone, or the stop said it failed
      // and the journal stays with every step.
      const bool left = std::any_of(entries.begin(), entries.end(), [](const std::string &name) {
        return name.rfind(JOURNAL_PREFIX, 0) == 0;
      });
      if (!left && readFile(directory + "/" + OUTPUT) != baseline.file)
        problems.push_back(what + "the journal removed without the complete file in place");
      if (left && run.err.empty())
        problems.push_back(what + "the journal left by a stop that reported no failure");
      checkJournal(what, entries, left ? &baseline.file : nullptr, false);
    }
    for (const std::string &problem : checkWriteLimit(run, limit, baseline.stopPlan, OUTPUT,
                                                      baseline.file, slack, entries, earlier))
      problems.push_back(problem);
    clearDirectory(directory);
    ++writePoints;
  }
}

// The offsets at which the journal of the whole run begins each of its chunks, walked by the
// chunks' own lengths, and the journal's size.
std::vector<int64_t> chunkOffsets(const std::vector<uint8_t> &journal) {
  std::vector<int64_t> offsets;
  size_t at = JOURNAL_PAGE_BYTES;
  while (at + sizeof(JournalChunkHeader) <= journal.size()) {
    JournalChunkHeader head{};
    std::memcpy(&head, journal.data() + at, sizeof head);
    if (std::memcmp(head.magic, JOURNAL_CHUNK_MAGIC, sizeof head.magic) != 0 ||
        head.bytes < JOURNAL_PAGE_BYTES || head.bytes > journal.size() - at)
      break;
    offsets.push_back(int64_t(at));
    at += size_t(head.bytes);
  }
  offsets.push_back(int64_t(journal.size()));
  return offsets;
}

// The journal refused its room: no journal at all (a file-size limit below its first page), or
// each chunk of the run's journal refused in turn, and the journal as large as the run makes it.
// The run logs on in memory, says so once, and its stop writes the file of the run in memory and
// leaves no journal; the same run ended without its stop leaves a journal that recovers to the
// stop after the steps it marked before it filled.
void Sweep::sweepJournalRoom() {
  const int32_t steps = stepCount(setup.run);
  int64_t requests = baseline.startRequests;
  for (int64_t count : baseline.stepRequests)
    requests += count;
  ChildResult whole = runInChild(directory, [&](Report &report) {
    catchUp(steps, requests);
    report.putNumbers(chunkOffsets(readFile(sx_LogJournalName())));
    stopLogging();
  });
  std::vector<int64_t> limits{0};
  for (int64_t offset : whole.report.numbers())
    limits.push_back(offset);
  clearDirectory(directory);
  if (whole.report.failed() || limits.size() < 2) {
    problems.push_back("the journal of the whole run could not be read: " + whole.describe());
    return;
  }
  const StopOutcome stop = expectedStop(baseline.stopPlan, OUTPUT, -1, false);
  for (size_t i = 0; i < limits.size(); ++i) {
    const int64_t limit = limits[i];
    const bool last = i + 1 == limits.size();
    const std::string note =
        last ? ""
             : format(
                   "*** %s for %s (File too large); the log is kept in memory only from here on\n",
                   limit < int64_t(JOURNAL_PAGE_BYTES) ? "No journal can be made"
                                                       : "The journal cannot grow",
                   OUTPUT);
    for (int32_t stops = 1; stops >= 0; --stops) {
      const std::string what = format("journal limited to %lld bytes%s: ", (long long)limit,
                                      stops ? "" : ", run ended without its stop");
      ChildResult run = runInChild(directory, [&](Report &report) {
        rlimit room{};
        getrlimit(RLIMIT_FSIZE, &room);
        const rlim_t unlimited = room.rlim_cur;
        room.rlim_cur = rlim_t(limit);
        setrlimit(RLIMIT_FSIZE, &room);
        sx_HeapResetControl();
        configure(setup);
        if (startLogging(setup) != nullptr) std::fprintf(stderr, "the start failed\n");
        for (int32_t t = 0; t < steps; ++t)
          step(t);
        room.rlim_cur = unlimited;
        setrlimit(RLIMIT_FSIZE, &room);
        if (!stops) _exit(0); // as if killed after its last step
        stopLogging();
        report.putNumber(sx_HeapLiveBlocks());
      });
      ++roomPoints;
      if (stops) {
        checkReturned(what, run);
        if (run.out != start.notices() + stop.out || run.err != note)
          problems.push_back(what + run.describe() + "; expected stderr \"" + show(note) + "\"");
        checkFiles(what, &baseline.file);
        continue;
      }
      if (!run.exited || run.status != 0 || run.err != note)
        problems.push_back(what + run.describe() + "; expected stderr \"" + show(note) + "\"");
      std::vector<std::string> entries = directoryEntries(directory);
      std::vector<std::string> journals;
      for (const std::string &name : entries)
        if (name.rfind(JOURNAL_PREFIX, 0) == 0) journals.push_back(name);
      if (journals.size() != (limit < int64_t(JOURNAL_PAGE_BYTES) ? 0U : 1U) ||
          journals.size() != entries.size())
        problems.push_back(what + format("%zu entries left, %zu of them journals", entries.size(),
                                         journals.size()));
      for (const std::string &name : journals) {
        const std::string into = directory + "/" + RECOVERED;
        const JournalOutcome outcome =
            sx_RecoverJournal((directory + "/" + name).c_str(), into.c_str(), nullptr, nullptr);
        const std::vector<uint8_t> recovered = readFile(into);
        const std::string reason = outcome.reason ? outcome.reason : "";
        // A journal that could not hold the data logger, or filled before any row, holds no log.
        if (outcome.failed && reason != "the journal does not hold its run's data logger" &&
            reason != "the journal holds no rows")
          problems.push_back(what + "the journal left is refused: " + reason);
        // A journal that filled during the start marks no step (-1) and holds no rows; the
        // variables made after it filled are not in it.
        if (!outcome.failed && (outcome.steps < -1 || outcome.steps > steps))
          problems.push_back(what +
                             format("recovered %lld steps of %d", (long long)outcome.steps, steps));
        else if (!outcome.failed && outcome.steps >= 0) {
          const std::vector<uint8_t> &stopped = stoppedAfter(int32_t(outcome.steps));
          if (recovered != stopped)
            problems.push_back(what + format("the journal left recovers to %zu bytes unlike the "
                                             "%zu of the stop after its %lld steps",
                                             recovered.size(), stopped.size(),
                                             (long long)outcome.steps));
        }
        if (last && (outcome.failed || recovered != baseline.file))
          problems.push_back(what + "the journal that had room recovers unlike the stop");
      }
      clearDirectory(directory);
    }
  }
}

void Sweep::send(Report &report) const {
  report.putTexts(problems);
  report.putNumber(baseline.startRequests);
  int64_t stepRequests = 0;
  for (int64_t count : baseline.stepRequests)
    stepRequests += count;
  report.putNumber(stepRequests);
  report.putNumber(baseline.stopRequests);
  report.putNumber(allocationPoints / 2);
  report.putNumber(writePoints);
  report.putNumber(int64_t(baseline.file.size()));
  report.putNumber(leftOut);
  report.putNumber(roomPoints);
}

} // namespace

std::string setupName(const RichSetup &setup) {
  const char *run = setup.run == RunLength::Bounded ? "bounded"
                    : setup.run == RunLength::Open  ? "open"
                                                    : "growing";
  return format("format %d, %s run%s", setup.format, run, setup.journaled ? ", journaled" : "");
}

void sweepRichRun(const RichSetup &setup, bool allocations, const std::string &directory,
                  Report &report) {
  sx_InitNonFinites();
  Sweep sweep(setup, directory);
  if (sweep.prepare()) {
    if (allocations) {
      sweep.sweepStart();
      sweep.sweepSteps();
      sweep.sweepStop();
      if (setup.journaled) sweep.sweepJournalRoom();
    } else {
      sweep.sweepWrites();
    }
  }
  sweep.send(report);
}

} // namespace sweep
