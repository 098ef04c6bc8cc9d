// The per-step update of the data logger along a plan made at the start. The plan fixes what
// the start decided: which variables exist, in which order a step appends to them, and for
// each variable whether its rows are copied as they come (real, unconverted, without frames)
// and how many bytes a row has. Everything the model may change between steps is read at every
// step: the signal pointers, the signal descriptions with their preprocessing functions, the
// variable-size flags; and every variable's buffer, row count, row index and decimation, which
// growth and wrapping change. A plan names the generation of the loggers' variables it was made
// in: output logging begun again, or failed, and released variables start a new generation, and
// the next step makes the plan again. A generation is a count, not an address, so a variable or
// array the allocator hands back at a freed one's address cannot pass for the one planned.
//
// The common shapes, the time alone and one output row with or without the time, each have a
// short path of straight-line stores. A step takes one when its logger holds the ticket: a
// global naming the logger whose current plan has a short path, and the path. Making a plan
// issues the ticket; every change of a logger's variables (and every new logger) takes it back
// before the change is seen, and the next step, by the general path, finds the plan stale,
// makes it again and issues the ticket anew. So one subtraction of the logger's address from the
// ticket tells that a logger is there, that its plan is current and which short path it takes.
//
// The plan's entries live in room made with what they describe: those of the states and final
// states after the logger in its heap block, made at the start; those of the outputs after the
// entries of the output array, made by every begin of output logging. So any configuration has
// its plan, and a step has one walker.
#include "logging/private/updateplan.h"

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <type_traits>

#include "logging/append.h"
#include "logging/datalogger.h"
#include "logging/heap.h"
#include "logging/logvar.h"
#include "logging/private/outputarrays.h"
#include "logging/signals.h"
#include "logging/structlogvar.h"

namespace {

// One values variable: rowBytes is the size of a row copied as it comes, or 0 when its rows
// need the full append (frames, conversion, complex data, an empty row).
struct PlannedSignal {
  LogVariable *values;
  size_t rowBytes;
};

// One structure log variable: its time (null when logged without time), its signals' own
// variable-size flags (borrowed from the model's description, read at every step) and the
// signals a step appends to.
struct PlannedStructure {
  const StructLogVariable *source;
  LogVariable *time;
  const uint8_t *variableSize;
  PlannedSignal *signals;
  int32_t signalCount;
};

// The short paths of a step, in the order a step tries them: the time alone, one output row of
// eight bytes (one double, say) without and with the time, and one output row of another size
// with and without the time. A plan of any other shape, and every step not logged, takes the
// general path.
enum ShortPath : uint8_t {
  TIME_ALONE,
  EIGHT_BYTES,
  TIME_AND_EIGHT_BYTES,
  TIME_AND_ROW,
  ROW,
  NO_SHORT_PATH
};

// Room for plan entries, and while a plan is made what it has not used yet.
struct PlanRoom {
  PlannedStructure *structures;
  size_t structuresLeft;
  PlannedSignal *signals;
  size_t signalsLeft;
};

// The generation of the loggers' variables: every operation that makes or frees a logger's
// variables or output array starts a new one. Counted for all loggers together, since those
// operations may be given a logger record that has no plan; another logger's change only makes
// a plan again that was still right. Generation 0 is never current, so that the zeroed plan of
// a new logger is stale.
std::atomic<uint64_t> currentGeneration{1};

uint64_t generationNow() {
  return currentGeneration.load(std::memory_order_relaxed);
}

struct UpdatePlan {
  // What the short paths read, first.
  LogVariable *time;
  PlannedSignal oneOutput; // the output of a one-row path (a plain copy)
  ShortPath shortPath;     // the plan's short path, NO_SHORT_PATH for none
  uint64_t madeIn;         // the generation the plan was made in
  bool matrix;             // the layout the variables were created in
  int32_t nameCount;       // names in the output list
  int32_t outputCount;     // outputs created, packed at the front
  LogVariable *matrixStates;
  LogVariable *matrixFinalStates;
  PlannedSignal *matrixOutputs;
  PlannedStructure *structStates;
  PlannedStructure *structFinalStates;
  PlannedStructure *structOutputs;
  PlanRoom statesRoom; // after the logger, sized at the start for the states and final states
};

// The logger comes first, so that the block is released as the logger.
struct PlannedDataLogger {
  DataLogger logger;
  UpdatePlan plan;
};
static_assert(std::is_standard_layout_v<PlannedDataLogger> &&
                  offsetof(PlannedDataLogger, logger) == 0,
              "a planned logger begins with its data logger");

UpdatePlan &planOf(DataLogger *logger) {
  return reinterpret_cast<PlannedDataLogger *>(logger)->plan;
}

// ---- The ticket of the short paths ----

// The ticket names the logger whose current plan has a short path, and the path: the logger's
// address plus the path's number, below the alignment of every logger's block (the heap's and
// the journal's blocks are aligned to 16 bytes; a logger that is not gets no ticket). So a step
// finds both with one subtraction: the ticket less its logger's address is the path when the
// logger holds the ticket, and a number past every path otherwise. No logger holds NO_TICKET:
// a block of a logger's size cannot begin within the last bytes of the address space, and a
// missing logger (address 0) is far from it too. One ticket is shared by all loggers, as the
// generation is: a logger whose ticket another logger's plan took goes by the general path
// once, which gives the ticket back to it.
constexpr uintptr_t TICKET_PATHS = 8;
static_assert(NO_SHORT_PATH <= TICKET_PATHS && sizeof(PlannedDataLogger) > TICKET_PATHS,
              "the short paths fit below the alignment of a logger's block");
constexpr uintptr_t NO_TICKET = UINTPTR_MAX;
std::atomic<uintptr_t> ticket{NO_TICKET};

uintptr_t addressOf(const DataLogger *logger) {
  return reinterpret_cast<uintptr_t>(logger);
}

// The short path of the logger's plan when the logger holds the ticket, else a number past
// every path.
inline uintptr_t ticketPathOf(const DataLogger *logger) {
  return ticket.load(std::memory_order_relaxed) - addressOf(logger);
}

void revokeTicket() {
  ticket.store(NO_TICKET, std::memory_order_relaxed);
}

// The ticket of a current plan goes to its logger.
void issueTicket(const UpdatePlan &plan, const DataLogger *logger) {
  if (plan.shortPath != NO_SHORT_PATH && addressOf(logger) % TICKET_PATHS == 0)
    ticket.store(addressOf(logger) + plan.shortPath, std::memory_order_relaxed);
}

// ---- The room of a configuration's plan ----

// The counts of a room's entries; an output array's room begins with its own.
struct RoomSize {
  size_t structures = 0;
  size_t signals = 0;
};

size_t signalCountOf(const SignalInfo *info) {
  return info->numSignals > 0 ? static_cast<size_t>(info->numSignals) : 0;
}

// In the structure layouts one structure for the states and one for the final states, each with
// every state signal; the matrix layout plans them without entries.
RoomSize statesRoomFor(const LoggingConfig *config) {
  RoomSize room;
  if (config->format == LOG_FORMAT_MATRIX) return room;
  for (const char *name : {config->stateVarName, config->finalStateVarName}) {
    if (!name[0]) continue;
    room.structures += 1;
    room.signals += signalCountOf(config->stateSignalInfo);
  }
  return room;
}

// As many entries as the begin of output logging creates: one values variable per output in
// the matrix layout; in the structure layouts one structure per output, with every signal of a
// single output and the first signal of each of several.
RoomSize outputsRoomFor(const LoggingConfig *config, int32_t names) {
  RoomSize room;
  size_t outputs = names == 1 ? 1 : 0;
  for (int32_t j = 0; names > 1 && j < names; ++j)
    if (config->outputSignalPtrs[j]) ++outputs;
  if (config->format == LOG_FORMAT_MATRIX) {
    room.signals = outputs;
    return room;
  }
  room.structures = outputs;
  room.signals = names == 1 ? signalCountOf(&config->outputSignalInfo[0]) : outputs;
  return room;
}

size_t roundUp(size_t bytes, size_t alignment) {
  return (bytes + alignment - 1) / alignment * alignment;
}

// Where a room of `size` placed at byte `at` of a block has its structures and signals, and
// the bytes the block then takes; 0 when they overflow.
struct RoomPlace {
  size_t structuresAt;
  size_t signalsAt;
  size_t end;
};
RoomPlace placeRoom(size_t at, const RoomSize &size) {
  RoomPlace place{};
  place.structuresAt = roundUp(at, alignof(PlannedStructure));
  if (size.structures > (SIZE_MAX - place.structuresAt) / sizeof(PlannedStructure)) return {};
  place.signalsAt = roundUp(place.structuresAt + size.structures * sizeof(PlannedStructure),
                            alignof(PlannedSignal));
  if (size.signals > (SIZE_MAX - place.signalsAt) / sizeof(PlannedSignal)) return {};
  place.end = place.signalsAt + size.signals * sizeof(PlannedSignal);
  return place;
}

PlanRoom roomAt(unsigned char *block, const RoomPlace &place, const RoomSize &size) {
  return {reinterpret_cast<PlannedStructure *>(block + place.structuresAt), size.structures,
          reinterpret_cast<PlannedSignal *>(block + place.signalsAt), size.signals};
}

// An output array of `names` entries is followed by the counts of its room, then the room.
constexpr size_t outputRoomSizeAlignment = alignof(RoomSize);

size_t outputRoomSizeAt(int32_t names) {
  return roundUp(static_cast<size_t>(names) * sizeof(void *), outputRoomSizeAlignment);
}

PlanRoom outputsRoomOf(void **outputs, int32_t names) {
  auto *block = reinterpret_cast<unsigned char *>(outputs);
  RoomSize size;
  std::memcpy(&size, block + outputRoomSizeAt(names), sizeof size);
  return roomAt(block, placeRoom(outputRoomSizeAt(names) + sizeof size, size), size);
}

// ---- Making the plan ----

// The bytes of a plain row (append.h's rule), which the plan copies itself; 0 for any other.
size_t plainRowBytes(const LogVariable *var) {
  const LogEntry &entry = var->entry;
  if (sxi_NonPlainFlags(&entry) != 0 || entry.nCols <= 0) return 0;
  return static_cast<size_t>(entry.nCols) * entry.elementSize;
}

PlannedSignal planSignal(LogVariable *values) {
  return {values, plainRowBytes(values)};
}

// A structure with up to signalLimit of its signals, in list order; null when the room is
// used up, which its sizing with the variables rules out.
PlannedStructure *planStructure(PlanRoom &room, StructLogVariable *svar, int32_t signalLimit) {
  if (room.structuresLeft == 0) return nullptr;
  PlannedStructure *structure = room.structures++;
  --room.structuresLeft;
  *structure = PlannedStructure{}; // the room may hold an earlier plan
  structure->source = svar;
  structure->time = svar->logTime ? svar->time : nullptr;
  structure->variableSize = svar->signals.variableSize;
  structure->signals = room.signals;
  LogVariable *values = svar->signals.values;
  for (int32_t i = 0; i < svar->signals.numSignals && i < signalLimit && values && room.signalsLeft;
       ++i, values = values->next) {
    *room.signals++ = planSignal(values);
    --room.signalsLeft;
    ++structure->signalCount;
  }
  return structure;
}

// ---- One step ----

// decimation and hitCount lie side by side and are read as one word.
static_assert(offsetof(LogVariable, hitCount) ==
                  offsetof(LogVariable, decimation) + sizeof(int32_t),
              "the decimation and the count of offers are read as one word");
static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big,
              "the word of the decimation and the count is built for one byte order");
// That word for decimation 1 with no offer counted since the last kept one.
constexpr uint64_t EVERY_OFFER_KEPT =
    std::endian::native == std::endian::little ? uint64_t{1} : uint64_t{1} << 32;

// Takes the row of a step's offer in the case every step of a plan meets: decimation 1, no offer
// counted since the last kept one (so taking the row leaves the count as it is, 0) and a free
// row; false changes nothing and leaves the offer to the general append, which also keeps the
// rule in every other case. A row index outside the buffer (a broken variable) is not free.
[[gnu::always_inline]] inline bool takePlannedRow(LogVariable *var, uint32_t &row) {
  uint64_t decimationAndCount;
  std::memcpy(&decimationAndCount,
              reinterpret_cast<const unsigned char *>(var) + offsetof(LogVariable, decimation),
              sizeof decimationAndCount);
  const uint32_t next = static_cast<uint32_t>(var->rowIdx);
  if (decimationAndCount != EVERY_OFFER_KEPT || next >= static_cast<uint32_t>(var->entry.nRows))
      [[unlikely]]
    return false;
  var->rowIdx = static_cast<int32_t>(next + 1);
  row = next;
  return true;
}

// The appends' copy of a short run (sx_CopyShortRun), kept in line in every path of a step, as
// are the take of a row and the copy of a row below: the shared inline definition has callers
// enough here that the compiler may make it a call of its own, which costs a step of a structure
// of four signals a fifth of its time.
[[gnu::always_inline]] inline void copyRun(unsigned char *destination, const unsigned char *source,
                                           size_t bytes) {
  SX_OPAQUE_POINTER(source); // as in sx_CopyShortRun: only the moves of the size given are made
  if (bytes == 8) {
    std::memcpy(destination, source, 8);
  } else if (bytes <= 16) {
    if (bytes >= 8) {
      std::memcpy(destination, source, 8);
      std::memcpy(destination + bytes - 8, source + bytes - 8, 8);
    } else if (bytes >= 4) {
      std::memcpy(destination, source, 4);
      std::memcpy(destination + bytes - 4, source + bytes - 4, 4);
    } else {
      for (size_t b = 0; b < bytes; ++b)
        destination[b] = source[b];
    }
  } else if (bytes <= 32) {
    std::memcpy(destination, source, 16);
    std::memcpy(destination + bytes - 16, source + bytes - 16, 16);
  } else if (bytes <= 64) {
    std::memcpy(destination, source, 32);
    std::memcpy(destination + bytes - 32, source + bytes - 32, 32);
  } else {
    std::memcpy(destination, source, bytes);
  }
}

// Copies a row as it comes into row `row` of var's buffer: Bytes bytes, or rowBytes when Bytes
// is 0.
template <size_t Bytes>
[[gnu::always_inline]] inline void copyRow(const LogVariable *var, uint32_t row, const void *data,
                                           size_t rowBytes) {
  auto *buffer = static_cast<unsigned char *>(var->entry.realData);
  const auto *source = static_cast<const unsigned char *>(data);
  if constexpr (Bytes != 0)
    std::memcpy(buffer + size_t{row} * Bytes, source, Bytes);
  else
    copyRun(buffer + size_t{row} * rowBytes, source, rowBytes);
}

// The append of a row as it comes when it is only a copy: the same as
// sx_AppendToLogVar(var, data, 0) then; false leaves everything to that call.
[[gnu::always_inline]] inline bool copyRowAsItComes(LogVariable *var, const void *data,
                                                    size_t rowBytes) {
  // The row is taken first, so that a long row's copy is the last thing done and keeps nothing.
  uint32_t row = 0;
  if (!takePlannedRow(var, row)) [[unlikely]]
    return false;
  copyRow<0>(var, row, data, rowBytes);
  return true;
}

// The time vector's append, as sx_AppendToTimeLogVar makes it: a store in the per-step case.
inline void appendTime(LogVariable *time, const double *value) {
  uint32_t row = 0;
  if (!takePlannedRow(time, row)) [[unlikely]] {
    sxi_AppendToTimeLogVarInFull(time, *value);
    return;
  }
  copyRow<sizeof(double)>(time, row, value, sizeof(double));
}

// Whether the model gives signal `index` a preprocessing function in this step.
inline bool isPreprocessed(const SignalInfo *info, int32_t index) {
  const PreprocessFn *preprocess = info->preprocessFns;
  return preprocess && preprocess[index];
}

// A signal whose row is not a plain copy in this step: a preprocessing function, a variable
// size, frames, conversion or complex data.
inline bool takesRowAsItComes(const PlannedSignal &signal, const SignalInfo *info, int32_t index,
                              uint8_t isVariableSize) {
  return signal.rowBytes != 0 && !isVariableSize && !isPreprocessed(info, index);
}

// sx_AppendSignal(info, index, ...) of one planned signal.
[[gnu::always_inline]] inline void appendSignal(const PlannedSignal &signal, const SignalInfo *info,
                                                int32_t index, const void *data,
                                                uint8_t isVariableSize) {
  if (takesRowAsItComes(signal, info, index, isVariableSize) &&
      copyRowAsItComes(signal.values, data, signal.rowBytes)) [[likely]]
    return;
  sx_AppendSignal(info, index, signal.values, data, isVariableSize);
}

uint8_t variableSizeOf(const PlannedStructure &structure, int32_t i) {
  return structure.variableSize ? structure.variableSize[i] : 0;
}

// Time, then each signal from its own pointer; states are logged at fixed size.
void appendStructStates(const LoggingConfig *config, const PlannedStructure &states,
                        const double *time) {
  if (states.time) appendTime(states.time, time);
  const SignalInfo *info = config->stateSignalInfo;
  const void *const *pointers = config->stateSignalPtrs;
  for (int32_t i = 0; i < states.signalCount; ++i)
    appendSignal(states.signals[i], info, i, pointers[i], 0);
}

// One output with several signals takes the non-null pointers in order, one per signal, all
// described by the first record; several outputs take one pointer and one record each.
void appendStructOutputs(const LoggingConfig *config, const UpdatePlan &plan, const double *time) {
  const void *const *pointers = config->outputSignalPtrs;
  const SignalInfo *infos = config->outputSignalInfo;
  int32_t j = 0;
  if (plan.nameCount == 1) {
    const PlannedStructure &output = plan.structOutputs[0];
    if (output.time) appendTime(output.time, time);
    for (int32_t i = 0; i < output.signalCount; ++i) {
      while (!pointers[j])
        ++j;
      appendSignal(output.signals[i], &infos[0], i, pointers[j], variableSizeOf(output, i));
      ++j;
    }
    return;
  }
  for (int32_t k = 0; k < plan.outputCount; ++k) {
    const PlannedStructure &output = plan.structOutputs[k];
    if (output.time) appendTime(output.time, time);
    while (!pointers[j])
      ++j;
    if (output.signalCount > 0)
      appendSignal(output.signals[0], &infos[k], 0, pointers[j], variableSizeOf(output, 0));
    ++j;
  }
}

// A null pointer skips its name without using up a variable.
void appendMatrixOutputs(const LoggingConfig *config, const UpdatePlan &plan) {
  const void *const *pointers = config->outputSignalPtrs;
  const SignalInfo *info = config->outputSignalInfo;
  const PlannedSignal *signal = plan.matrixOutputs;
  const PlannedSignal *end = signal + plan.outputCount;
  for (int32_t i = 0; i < plan.nameCount && signal != end; ++i) {
    const void *data = pointers[i];
    if (!data) continue;
    appendSignal(*signal++, info++, 0, data, 0);
  }
}

const char *appendMatrixStates(const LoggingConfig *config, LogVariable *var) {
  const SignalInfo *info = config->stateSignalInfo;
  return sx_AppendRowFromPieces(var, config->stateSignalPtrs, info->widths, info->numSignals,
                                info->preprocessFns);
}

// Every step after the time: states, final states and outputs in the order of their layout.
// Only a failed row of state pieces ends the update early.
const char *updateAfterTime(const LoggingConfig *config, const UpdatePlan &plan, const double *time,
                            bool logStep) {
  if (plan.matrix) {
    if (plan.matrixStates && logStep) {
      const char *failure = appendMatrixStates(config, plan.matrixStates);
      if (failure) return failure;
    }
    if (plan.matrixFinalStates) {
      const char *failure = appendMatrixStates(config, plan.matrixFinalStates);
      if (failure) return failure;
    }
    if (plan.outputCount > 0 && logStep) appendMatrixOutputs(config, plan);
    return nullptr;
  }
  if (plan.structStates && logStep) appendStructStates(config, *plan.structStates, time);
  if (plan.outputCount > 0 && logStep) appendStructOutputs(config, plan, time);
  if (plan.structFinalStates) appendStructStates(config, *plan.structFinalStates, time);
  return nullptr;
}

// Every plan's step, the short paths' shapes included.
const char *updateAlongPlan(const LoggingConfig *config, const UpdatePlan &plan, const double *time,
                            bool logStep) {
  if (logStep && plan.time) appendTime(plan.time, time);
  return updateAfterTime(config, plan, time, logStep);
}

// ---- The short paths ----
// Each keeps nothing across a call: what is not a store hands the whole rest of the step over.

// A one-row step after its time, whose row is not a plain copy or whose variable is not in the
// per-step case: the outputs' general append.
[[gnu::noinline]] const char *appendOneRowInFull(const LoggingConfig *config) {
  appendMatrixOutputs(config, planOf(config->dataLogger));
  return nullptr;
}

// Rows longer than this are copied by memcpy, a call, which the short paths make as their last
// act, so that they keep no frame of their own.
constexpr size_t SHORT_ROW_BYTES = 64;

[[gnu::noinline]] const char *copyLongRow(const LogVariable *var, uint32_t row, const void *data,
                                          size_t rowBytes) {
  std::memcpy(static_cast<unsigned char *>(var->entry.realData) + size_t{row} * rowBytes, data,
              rowBytes);
  return nullptr;
}

// The one matrix output of a step, planned as a plain copy of Bytes bytes (rowBytes when 0):
// copied unless the model gives it a preprocessing function in this step; a null pointer logs
// nothing.
template <size_t Bytes>
inline const char *appendOneRow(const LoggingConfig *config, const UpdatePlan &plan) {
  const void *data = config->outputSignalPtrs[0];
  if (!data) return nullptr;
  LogVariable *var = plan.oneOutput.values;
  uint32_t row = 0;
  if (config->outputSignalInfo->preprocessFns || !takePlannedRow(var, row)) [[unlikely]]
    return appendOneRowInFull(config);
  const size_t rowBytes = plan.oneOutput.rowBytes;
  if (Bytes == 0 && rowBytes > SHORT_ROW_BYTES) return copyLongRow(var, row, data, rowBytes);
  copyRow<Bytes>(var, row, data, rowBytes);
  return nullptr;
}

// A step whose time takes the full append: the rest of it along the plan.
[[gnu::noinline]] const char *updateAfterFullTimeAppend(const LoggingConfig *config,
                                                        const double *time) {
  const UpdatePlan &plan = planOf(config->dataLogger);
  sxi_AppendToTimeLogVarInFull(plan.time, *time);
  return updateAfterTime(config, plan, time, true);
}

template <size_t Bytes>
inline const char *appendTimeAndOneRow(const LoggingConfig *config, const UpdatePlan &plan,
                                       const double *time) {
  LogVariable *timeVar = plan.time;
  uint32_t row = 0;
  if (!takePlannedRow(timeVar, row)) [[unlikely]]
    return updateAfterFullTimeAppend(config, time);
  copyRow<sizeof(double)>(timeVar, row, time, sizeof(double));
  return appendOneRow<Bytes>(config, plan);
}

// A step of the time alone whose time takes the full append.
[[gnu::noinline]] const char *appendTimeAloneInFull(LogVariable *timeVar, const double *time) {
  sxi_AppendToTimeLogVarInFull(timeVar, *time);
  return nullptr;
}

inline const char *appendTimeAlone(LogVariable *timeVar, const double *time) {
  uint32_t row = 0;
  if (!takePlannedRow(timeVar, row)) [[unlikely]]
    return appendTimeAloneInFull(timeVar, time);
  copyRow<sizeof(double)>(timeVar, row, time, sizeof(double));
  return nullptr;
}

// Every step but those of the short paths, in one call: the plan is made again first when the
// logger's variables have changed, and a current plan gets its short path's ticket back.
[[gnu::noinline]] const char *updateGeneral(const LoggingConfig *config, const double *time,
                                            bool logStep) {
  DataLogger *logger = config->dataLogger;
  if (!logger) return nullptr; // a failed start leaves nothing to update
  const UpdatePlan &plan = planOf(logger);
  if (plan.madeIn != generationNow()) [[unlikely]]
    sxi_PlanUpdate(config);
  else
    issueTicket(plan, logger);
  return updateAlongPlan(config, plan, time, logStep);
}

inline const char *update(const LoggingConfig *config, const double *time, bool logStep) {
  DataLogger *logger = config->dataLogger;
  if (logStep) [[likely]] {
    const uintptr_t path = ticketPathOf(logger);
    if (path == TIME_ALONE) return appendTimeAlone(planOf(logger).time, time);
    if (path == EIGHT_BYTES) return appendOneRow<8>(config, planOf(logger));
    if (path == TIME_AND_EIGHT_BYTES) return appendTimeAndOneRow<8>(config, planOf(logger), time);
    if (path == TIME_AND_ROW) return appendTimeAndOneRow<0>(config, planOf(logger), time);
    if (path == ROW) return appendOneRow<0>(config, planOf(logger));
  }
  return updateGeneral(config, time, logStep);
}
} // namespace

DataLogger *sxi_NewPlannedDataLogger(const LoggingConfig *config) {
  const RoomSize size = statesRoomFor(config);
  const RoomPlace place = placeRoom(sizeof(PlannedDataLogger), size);
  if (place.end == 0) return nullptr;
  auto *block = static_cast<unsigned char *>(sx_HeapAllocZeroed(1, place.end));
  if (!block) return nullptr;
  // A new logger may have a freed one's address: no ticket may name it before its plan.
  revokeTicket();
  auto *planned = reinterpret_cast<PlannedDataLogger *>(block);
  planned->plan.shortPath = NO_SHORT_PATH;
  planned->plan.statesRoom = roomAt(block, place, size);
  return &planned->logger;
}

void **sxi_NewOutputArray(const LoggingConfig *config, int32_t nameCount) {
  const RoomSize size = outputsRoomFor(config, nameCount);
  const size_t sizeAt = outputRoomSizeAt(nameCount);
  const RoomPlace place = placeRoom(sizeAt + sizeof size, size);
  if (place.end == 0) return nullptr;
  auto *block = static_cast<unsigned char *>(sx_HeapAllocZeroed(1, place.end));
  if (!block) return nullptr;
  std::memcpy(block + sizeAt, &size, sizeof size);
  return reinterpret_cast<void **>(block);
}

namespace {
// The short path of one matrix output planned as a plain copy, with the time or without it.
ShortPath oneRowPath(const UpdatePlan &plan) {
  if (plan.oneOutput.rowBytes == 8) return plan.time ? TIME_AND_EIGHT_BYTES : EIGHT_BYTES;
  return plan.time ? TIME_AND_ROW : ROW;
}

// Plans the update of the logger's variables: the states and final states into the room after
// the logger, the outputs into the room after the output array's entries.
void makePlan(const LoggingConfig *config, DataLogger *logger, UpdatePlan &plan) {
  plan.matrix = config->format == LOG_FORMAT_MATRIX;
  plan.nameCount = logger->numOutputLogVars;
  plan.time = logger->timeLogVar;
  const bool timeOnly = !logger->stateLogVar && !logger->finalStateLogVar && plan.nameCount == 0;
  if (timeOnly && plan.time) plan.shortPath = TIME_ALONE;
  int32_t created = 0;
  while (created < logger->numOutputLogVars && logger->outputLogVars[created])
    ++created;
  PlanRoom outputsRoom{};
  if (plan.nameCount > 0) outputsRoom = outputsRoomOf(logger->outputLogVars, plan.nameCount);
  if (plan.matrix) {
    plan.matrixStates = static_cast<LogVariable *>(logger->stateLogVar);
    plan.matrixFinalStates = static_cast<LogVariable *>(logger->finalStateLogVar);
    plan.matrixOutputs = outputsRoom.signals;
    for (int32_t k = 0; k < created && outputsRoom.signalsLeft > 0; ++k) {
      *outputsRoom.signals++ = planSignal(static_cast<LogVariable *>(logger->outputLogVars[k]));
      --outputsRoom.signalsLeft;
      ++plan.outputCount;
    }
    if (!plan.matrixStates && !plan.matrixFinalStates && plan.nameCount == 1 &&
        plan.outputCount == 1 && plan.matrixOutputs[0].rowBytes != 0) {
      plan.oneOutput = plan.matrixOutputs[0];
      plan.shortPath = oneRowPath(plan);
    }
    return;
  }
  constexpr int32_t everySignal = INT32_MAX;
  PlanRoom statesRoom = plan.statesRoom;
  if (logger->stateLogVar)
    plan.structStates = planStructure(
        statesRoom, static_cast<StructLogVariable *>(logger->stateLogVar), everySignal);
  plan.structOutputs = outputsRoom.structures;
  for (int32_t k = 0; k < created; ++k) {
    auto *svar = static_cast<StructLogVariable *>(logger->outputLogVars[k]);
    if (!planStructure(outputsRoom, svar, plan.nameCount == 1 ? everySignal : 1)) break;
    ++plan.outputCount;
  }
  if (logger->finalStateLogVar)
    plan.structFinalStates = planStructure(
        statesRoom, static_cast<StructLogVariable *>(logger->finalStateLogVar), everySignal);
}
} // namespace

void sxi_PlanUpdate(const LoggingConfig *config) {
  DataLogger *logger = config->dataLogger;
  UpdatePlan &plan = planOf(logger);
  UpdatePlan made{};
  made.shortPath = NO_SHORT_PATH;
  made.statesRoom = plan.statesRoom;
  made.madeIn = generationNow();
  makePlan(config, logger, made);
  plan = made;
  if (ticketPathOf(logger) < TICKET_PATHS) revokeTicket(); // a logger holds its current plan's
  issueTicket(plan, logger);
}

void noteLoggerVariablesChanged(void) {
  revokeTicket();
  currentGeneration.fetch_add(1, std::memory_order_relaxed);
}

const char *sx_UpdateLogsExt(LoggingConfig *config, const double *time, uint8_t logStep) {
  return update(config, time, logStep != 0);
}

const char *sx_UpdateLogs(LoggingConfig *config, const double *time) {
  return update(config, time, true);
}
