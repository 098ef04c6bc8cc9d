// Log variables: names with the name modifier, buffer sizing, creation with its failure
// reports, and release of a chain.
#include "logging/logvar.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "logging/heap.h"
#include "logging/logconfig.h"
#include "logging/private/errorstatus.h"
#include "logging/private/journal.h"
#include "logging/private/logvarbuild.h"
#include "logging/private/sizes.h"
#include "numeric/nonfinite.h"

namespace {
// This is the largest int32_t, the type that counts rows, so estimates are capped here before they
// are converted from double.
constexpr int32_t largestRowCount = 2147483647;
// Kept as a double because the size it is compared with is a double product. A size equal to the
// limit is already refused.
constexpr double memoryLimitBytes = 4294967295.0; // 2^32 - 1
// A sample time of -1 stands for the run's step size; countRows treats 0 the same way.
constexpr double sampleTimeOfBaseStep = -1.0;
// A sample time of -2 makes the final time itself the step. A run from 0 to 10 then has floor(10 /
// 10) + 1 = 2 points, one at each end.
constexpr double sampleTimeOfFinalTime = -2.0;
// Index 63 stays zero in names built here, so they end in a NUL even when the text was cut.
constexpr size_t lastNameChar = VAR_NAME_SIZE - 1;

// The outcome of sizing. A buffer with growable 0 is circular and keeps its length, while one with
// growable 1 starts at nRows and may be extended. defaultBufferUsed is 1 just when no run length
// or row limit gave a size.
struct RowCount {
  int32_t nRows;
  int32_t growable;
  int32_t defaultBufferUsed;
};

// Appends text to a name holding used characters, cut at 63 characters in all.
size_t appendCut(char destination[VAR_NAME_SIZE], size_t used, const char *text) {
  size_t length = std::strlen(text);
  // The used count must not exceed 63, or this unsigned subtraction would wrap. With 60 characters
  // used and a text of 10, 3 are copied. No NUL is written, so callers clear the destination
  // first.
  if (length > lastNameChar - used) length = lastNameChar - used;
  std::memcpy(destination + used, text, length);
  return used + length;
}

void copyName(char destination[VAR_NAME_SIZE], const char *name) {
  // Clearing the whole array supplies the terminating NUL that appendCut leaves out, and the
  // padding after short names.
  std::memset(destination, 0, VAR_NAME_SIZE);
  appendCut(destination, 0, name ? name : "");
}

// Reports a value that logging cannot work with and sets the status; always false.
bool refuse(const char **errorStatus, const char *varName, const char *what, int32_t value,
            const char *rule) {
  std::fprintf(stderr, "*** Invalid %s %d for logging variable %s: %s\n", what,
               static_cast<int>(value), varName, rule);
  sxi_SetErrorStatus(errorStatus, sxi_InvalidConfigurationError);
  return false;
}

// Checks the arguments that would make sizing divide by zero, give negative sizes or read
// outside the caller's arrays, and types the file cannot hold: the writer would refuse the
// variable at the stop, and with it the whole file.
bool argumentsAreValid(const LoggingConfig *config, const char **errorStatus,
                       const LogVariableDescription &description) {
  const char *varName = description.varName;
  const MatrixShape &shape = description.shape;
  const int32_t nDims = shape.nDims;
  const int32_t *dims = shape.dims;
  const int32_t maxRows = description.sizing.maxRows;
  const int32_t decimation = description.sizing.decimation;
  // The type is checked first because sx_TypeSize and the later sizing depend on it. Nothing has
  // been allocated while these checks run, so a refusal has nothing to release.
  if (shape.dataType < BUILTIN_DOUBLE || shape.dataType > BUILTIN_BOOLEAN)
    return refuse(errorStatus, varName, "type id", shape.dataType, "it must be from 0 to 8");
  // estimatedRows divides by the decimation, so 0 must not get past this point.
  if (decimation < 1)
    return refuse(errorStatus, varName, "decimation", decimation, "it must be 1 or more");
  // A limit of 0 is valid and means no limit. Refusing negative limits lets countRows take "not
  // above 0" as exactly 0.
  if (maxRows < 0)
    return refuse(errorStatus, varName, "row limit", maxRows, "it must be 0 or more");
  if (nDims < 0)
    return refuse(errorStatus, varName, "dimension count", nDims, "it must be 0 or more");
  // Zero dimensions may come without an array, since setDimensions then copies nothing.
  if (nDims > 0 && !dims)
    return refuse(errorStatus, varName, "dimension count", nDims, "the dimensions are missing");
  if (shape.frameData) {
    // Frame data takes its frame size from dims[0] and its column count from dims[1]. Needing two
    // dimensions here, after the null check above, makes both reads valid.
    if (nDims < 2)
      return refuse(errorStatus, varName, "dimension count", nDims, "frame data needs 2 or more");
    if (dims[0] < 0)
      return refuse(errorStatus, varName, "frame size", dims[0], "it must be 0 or more");
    if (dims[1] < 0)
      return refuse(errorStatus, varName, "column count", dims[1], "it must be 0 or more");
  } else if (shape.nCols < 0) {
    // The shape's own column count matters just for signals without frames; with frame data it is
    // ignored in favour of dims[1].
    return refuse(errorStatus, varName, "column count", shape.nCols, "it must be 0 or more");
  }
  // appendToLoggerList dereferences the data logger without a check of its own, so a missing one
  // has to be refused here.
  if (description.inLoggerList && !(config && config->dataLogger))
    return refuse(errorStatus, varName, "logger list flag", description.inLoggerList,
                  "the configuration has no data logger");
  return true;
}

// A row limit of maxRows keeps only the newest rows of a shorter, circular buffer.
void applyRowLimit(RowCount *count, int32_t maxRows) {
  // An estimate of 1000 rows with a limit of 100 becomes a circular buffer of 100. When the
  // estimate is equal to the limit or below it, the buffer keeps its length and stays growable.
  if (maxRows > 0 && maxRows < count->nRows) {
    count->nRows = maxRows;
    count->growable = 0;
  }
}

// maxRows + 1 rows, without passing the largest row count.
int32_t oneMoreThan(int32_t maxRows) {
  // Adding 1 to the largest int32_t would overflow, which is undefined for signed integers.
  return maxRows < largestRowCount ? maxRows + 1 : largestRowCount;
}

// One row per expected logged sample: both ends of the span, a partial last step and a
// partial decimation group count as one.
int32_t estimatedRows(double span, double step, int32_t frameSize, int32_t decimation) {
  // A span of 1.0 with step 0.3, frame size 1 and decimation 2 gives 3 whole steps, so 4 points,
  // then 5 for the partial step. Halved, that is 2.5, which becomes 3.5 and is cut to 3 by the
  // final conversion.
  double steps = std::floor(span / step);
  double points = steps + 1.0;
  if (steps * step < span) points += 1.0;
  points *= frameSize;
  points /= decimation;
  // Adding a whole 1 to a fraction and truncating at the return rounds up; whole values pass
  // unchanged.
  if (points != std::floor(points)) points += 1.0;
  // The negated comparison is true for NaN as well, which a plain "greater than" would let through
  // to a conversion whose result is undefined.
  if (!(points <= static_cast<double>(largestRowCount))) return largestRowCount; // or NaN
  if (points < 0.0) return 0; // a negative step: nothing is expected, the buffer grows
  return static_cast<int32_t>(points);
}

// Picks the initial buffer length from what is known of the run. A finite run is estimated from
// its span, a run of zero length gets one frame, and otherwise the row limit decides. A run with
// neither a usable span nor a limit falls to a single row or to the default buffer. The result
// leaves out the spare rows that sxi_BuildLogVariable may add for a journal.
RowCount countRows(const RunSpan &span, const Sizing &sizing, const char *varName,
                   int32_t frameSize) {
  const double startTime = span.startTime;
  const double finalTime = span.finalTime;
  const double stepSize = span.stepSize;
  const int32_t maxRows = sizing.maxRows;
  const double sampleTime = sizing.sampleTime;
  // The starting point is an empty, growable buffer; the branches below replace what differs.
  RowCount count = {0, 1, 0};
  // An infinite final time must compare equal to posInfinity here, or the estimate would divide an
  // infinite span and ask for the largest row count.
  if (finalTime > startTime && finalTime != posInfinity) {
    double step = sampleTime;
    if (sampleTime == sampleTimeOfFinalTime)
      step = finalTime;
    else if (sampleTime == sampleTimeOfBaseStep || sampleTime == 0.0)
      step = stepSize;
    // With no step to divide by, one row more than the limit is taken, so that applyRowLimit then
    // cuts it back and makes the buffer circular: a limit of 100 gives 101, then 100. With no
    // limit the result is 1 growable row.
    if (step == 0.0)
      count.nRows = oneMoreThan(maxRows);
    else
      count.nRows = estimatedRows(finalTime - startTime, step, frameSize, sizing.decimation);
    applyRowLimit(&count, maxRows);
  } else if (finalTime == startTime) {
    // A run that starts at its final time has one sample, which takes one row per frame element.
    // Decimation plays no part here.
    count.nRows = frameSize;
    applyRowLimit(&count, maxRows);
  } else if (maxRows > 0) {
    // This is reached for an infinite final time, and also for one before the start time. The
    // limit becomes the whole length, and the buffer is circular.
    count = {maxRows, 0, 0};
  } else if (stepSize == 0.0) {
    // The limit is 0 in this branch, so the result is 1 growable row.
    count.nRows = oneMoreThan(maxRows);
  } else {
    // Nothing bounds the run, so the buffer is circular with a fixed length. The flag records that
    // older rows may be lost without the caller having asked for a limit.
    count = {DEFAULT_BUFFER_SIZE, 0, 1};
    std::printf("*** Using a default buffer of size %d for logging variable %s\n",
                static_cast<int>(DEFAULT_BUFFER_SIZE), varName);
  }
  return count;
}

// The byte count arrives as a double because a refused size can exceed what a 32-bit integer
// holds; %.16g prints such whole numbers in full. Callers pad the label to 15 characters to keep
// the equals signs aligned.
void printDetails(const char *name, int32_t nRows, int32_t nCols, size_t elementSize,
                  const char *bytesLabel, double bytes) {
  std::fprintf(stderr,
               "*** Details:\n       varName         = %s\n       nRows           = %d\n"
               "       nCols           = %d\n       elementSize     = %lu\n"
               "       %s = %.16g\n\n",
               name, static_cast<int>(nRows), static_cast<int>(nCols),
               static_cast<unsigned long>(elementSize), bytesLabel, bytes);
}

// The report of a buffer the heap refused.
void reportBufferFailure(const char *name, int32_t nRows, int32_t nCols, size_t elementSize,
                         double bytes) {
  std::fprintf(stderr, "*** Error allocating memory for the circular buffer\n");
  printDetails(name, nRows, nCols, elementSize, "Bytes Requested", bytes);
}

// Returns null both when the byte count cannot be formed and when the heap refuses it, so callers
// report the two cases alike. Both counts must be 0 or more, since a negative one would turn into
// a huge size_t.
void *allocateBuffer(int32_t nRows, int32_t nCols, size_t elementSize) {
  size_t bytes = 0;
  if (!sxi_MultiplySizes(static_cast<size_t>(nRows), static_cast<size_t>(nCols), elementSize,
                         &bytes))
    return nullptr;
  return sx_HeapAllocZeroed(bytes, 1);
}

int32_t *allocateInt32Array(int32_t entries) {
  return static_cast<int32_t *>(sx_HeapAllocZeroed(static_cast<size_t>(entries), sizeof(int32_t)));
}

// Needs entry->nCols to be set already, because frame data is recorded as a single dimension
// holding the column count. A failed allocation is signalled by leaving entry->dims null, which
// fillVariable tests.
void setDimensions(LogVariable *var, const MatrixShape &shape) {
  const int32_t frameData = shape.frameData;
  const int32_t nDims = shape.nDims;
  const int32_t *dims = shape.dims;
  LogEntry *entry = &var->entry;
  entry->nDims = frameData ? 1 : nDims;
  if (entry->nDims <= 2) {
    entry->dims = entry->dimsStore;
  } else {
    // Frame data always has one dimension here, so this branch is for unframed signals of three or
    // more, and nDims is the length in both places.
    entry->dims = allocateInt32Array(nDims);
    if (!entry->dims) return;
  }
  if (frameData)
    entry->dims[0] = entry->nCols;
  else if (nDims > 0)
    std::memcpy(entry->dims, dims, static_cast<size_t>(nDims) * sizeof(int32_t));
}

// A bare companion marks a fixed-size signal among variable-size ones; a full one logs the
// current size of every dimension with each row. The frame dimension is not logged. A refused
// buffer is reported with the rows asked for, a journal's spare rows left out.
bool addCompanion(LogVariable *var, const MatrixShape &shape, int32_t askedRows) {
  const int32_t logValueDimensions = shape.logValueDimensions;
  // The setting has three cases: 0 means no companion, 1 a bare one that carries just its name,
  // and any other value a full one with data.
  if (logValueDimensions == 0) return true;
  ValueDimensionsLog *companion =
      static_cast<ValueDimensionsLog *>(sx_HeapAllocZeroed(1, sizeof(ValueDimensionsLog)));
  if (!companion) return false;
  // Attached before the next allocations, so that a later failure leaves it where
  // sx_FreeLogVarChain finds and frees it.
  var->valueDimensions = companion;
  std::memcpy(companion->varName, "valueDimensions", sizeof "valueDimensions");
  if (logValueDimensions == 1) return true;

  const LogEntry *entry = &var->entry;
  int32_t columns = entry->nDims;
  int32_t skipped = 0;
  if (entry->frameData) {
    columns = 1;
    skipped = 1;
  }
  // The frame size is the first dimension, so skipping one entry makes the lists begin at the
  // column dimension. The caller's arrays are not copied and must outlive their use by the
  // variable.
  companion->dimValuePtrs = shape.dimValuePtrs ? shape.dimValuePtrs + skipped : nullptr;
  companion->dimValueSizes = shape.dimValueSizes ? shape.dimValueSizes + skipped : nullptr;
  // The companion takes the entry's row count, spare rows included, so that a row index valid in
  // the matrix is valid here too.
  companion->data = static_cast<double *>(allocateBuffer(entry->nRows, columns, sizeof(double)));
  if (!companion->data) {
    reportBufferFailure("valueDimensions", askedRows, columns, sizeof(double),
                        8.0 * askedRows * columns);
    return false;
  }
  companion->nRows = entry->nRows;
  companion->nCols = columns;
  var->dimIndex = allocateInt32Array(entry->nDims);
  if (!var->dimIndex) return false;
  var->strides = allocateInt32Array(entry->nDims);
  if (!var->strides) return false;
  var->currentStrides = allocateInt32Array(entry->nDims);
  return var->currentStrides != nullptr;
}

// Builds everything after the sizing; false when an allocation failed (its report printed, with
// the rows asked for as the log in memory would have them).
bool fillVariable(LogVariable *var, LoggingConfig *config,
                  const LogVariableDescription &description, int32_t frameSize, int32_t nCols,
                  double bytes, int32_t askedRows) {
  const char *varName = description.varName;
  const MatrixShape &shape = description.shape;
  const BuiltInTypeId dataType = shape.dataType;
  // The variable was zeroed when allocated, so at a failure below the members not yet filled are
  // null and the caller can hand the whole variable to sx_FreeLogVarChain.
  LogEntry *entry = &var->entry;
  size_t elementSize = sx_TypeSize(dataType);
  entry->realData = allocateBuffer(entry->nRows, nCols, elementSize);
  if (!entry->realData) {
    reportBufferFailure(varName, askedRows, nCols, elementSize, bytes);
    return false;
  }
  // The imaginary part has a buffer of its own with the same shape; the byte count in the reports
  // is that of one part.
  if (shape.complex) {
    entry->imagData = allocateBuffer(entry->nRows, nCols, elementSize);
    if (!entry->imagData) {
      std::fprintf(stderr,
                   "*** Error allocating memory for the circular buffer for logging the "
                   "imaginary part of %s\n",
                   varName);
      printDetails(varName, askedRows, nCols, elementSize, "Bytes Requested", bytes);
      return false;
    }
  }
  // Variables in the logger's list get the configured modifier in their name; a variable the
  // caller owns keeps the plain name, cut to 63 characters.
  if (description.inLoggerList)
    sx_ApplyNameModifier(config, varName, entry->varName);
  else
    copyName(entry->varName, varName);

  // Must come before setDimensions, which reads it for frame data.
  entry->nCols = nCols;
  setDimensions(var, shape);
  if (!entry->dims) return false;

  entry->dataType = dataType;
  entry->elementSize = elementSize;
  sx_InitConversion(&entry->conversion, shape.conversion, dataType);
  entry->arrayClass = sx_FileTypeClass(dataType);
  entry->logicalFlag = dataType == BUILTIN_BOOLEAN ? LOGICAL_FLAG : 0;
  entry->complexFlag = shape.complex ? COMPLEX_FLAG : 0;
  entry->frameData = shape.frameData ? 1 : 0;
  entry->frameSize = frameSize;
  return addCompanion(var, shape, askedRows);
}

// Walks the links rather than the variables, so an empty list needs no special case. Appending at
// the end keeps the list in order of creation. The new variable's next must be null, as its zeroed
// allocation leaves it.
void appendToLoggerList(DataLogger *logger, LogVariable *var) {
  LogVariable **link = &logger->logVarList;
  while (*link)
    link = &(*link)->next;
  *link = var;
}
} // namespace

void sx_ApplyNameModifier(const LoggingConfig *config, const char *name,
                          char destination[VAR_NAME_SIZE]) {
  const char *modifier = config ? config->namePrefix : nullptr;
  // The word "none" is compared in full and in lower case; something like "none_" is an ordinary
  // modifier.
  if (modifier && std::strcmp(modifier, "none") == 0) modifier = nullptr;
  if (!name) name = "";
  std::memset(destination, 0, VAR_NAME_SIZE);
  if (!modifier) {
    appendCut(destination, 0, name);
  } else if (modifier[0] == '_') {
    // The inner call runs first, since its result is the outer call's offset. Name "x" with
    // modifier "_a" gives "x_a", while modifier "a_" gives "a_x". Whatever comes second loses
    // characters first when the 63 run out.
    appendCut(destination, appendCut(destination, 0, name), modifier);
  } else {
    appendCut(destination, appendCut(destination, 0, modifier), name);
  }
}

// Works in a fixed order: check the arguments, size the buffer, refuse excessive memory, allocate
// and fill, then hand the variable to the journal and the list. A failure before the last stage
// therefore leaves the logger's list untouched.
LogVariable *sxi_BuildLogVariable(LoggingConfig *config, const LogVariableDescription &given,
                                  const char **errorStatus) {
  errorStatus = sxi_ErrorStatusSlot(errorStatus);
  // A copy is made so that a null name can be replaced by an empty one without changing the
  // caller's description.
  LogVariableDescription description = given;
  if (!description.varName) description.varName = "";
  const char *varName = description.varName;
  const MatrixShape &shape = description.shape;
  if (!argumentsAreValid(config, errorStatus, description)) return nullptr;

  // These reads of dims rely on the checks just passed.
  int32_t frameSize = shape.frameData ? shape.dims[0] : 1;
  int32_t nCols = shape.frameData ? shape.dims[1] : shape.nCols;
  RowCount count = countRows(description.span, description.sizing, varName, frameSize);
  size_t elementSize = sx_TypeSize(shape.dataType);
  // The first factor is a double, so the product cannot overflow an integer. One column of 8-byte
  // values passes with 536870911 rows (4294967288 bytes) and is refused with one row more.
  double bytes = static_cast<double>(elementSize) * count.nRows * nCols;
  if (bytes >= memoryLimitBytes) {
    std::fprintf(stderr,
                 "\n*** Memory required to log variable '%s' is too\n    big. Use the "
                 "'Limit rows to last:' and (or)\n    'Decimation:' options to reduce the "
                 "required\n    memory size.\n",
                 varName);
    printDetails(varName, count.nRows, nCols, elementSize, "Bytes Required ", bytes);
    sxi_SetErrorStatus(errorStatus, sxi_MemoryAllocationError);
    return nullptr;
  }

  LogVariable *var = static_cast<LogVariable *>(sx_HeapAllocZeroed(1, sizeof(LogVariable)));
  if (!var) {
    std::fprintf(stderr, "*** Error allocating memory for logging %s\n", varName);
    sxi_SetErrorStatus(errorStatus, sxi_MemoryAllocationError);
    return nullptr;
  }
  // A journaled circular buffer holds the rows of one more append than asked for, so that a
  // step cut short by the end of the process never overwrites a row of the last complete one.
  int32_t spareRows = 0;
  // Growable buffers are left as they are. The variable must exist by now, because the journal is
  // asked about its address.
  if (!count.growable && count.nRows > 0 && sxi_JournalOwns(var)) {
    // One append of frame data fills a row per frame element, so a limit of 100 with frames of 4
    // gives a buffer of 104 rows.
    spareRows = frameSize > 0 ? frameSize : 1;
    // If the extra rows would push the count past int32_t, the buffer goes without them.
    if (count.nRows > INT32_MAX - spareRows) spareRows = 0;
  }
  var->entry.nRows = count.nRows + spareRows;
  // The count without spare rows is passed separately, so failure reports show the size that was
  // asked for.
  if (!fillVariable(var, config, description, frameSize, nCols, bytes, count.nRows)) {
    // The variable is not in any list yet and its next is null, so this frees it alone.
    sx_FreeLogVarChain(var);
    sxi_SetErrorStatus(errorStatus, sxi_MemoryAllocationError);
    return nullptr;
  }
  var->rowIdx = 0;
  var->wrapCount = 0;
  var->rowsLogged = 0;
  var->defaultBufferUsed = count.defaultBufferUsed;
  var->growable = count.growable;
  var->decimation = description.sizing.decimation;
  var->hitCount = -1;
  // The journal is told how many rows are spare, because entry.nRows now includes them and no
  // longer shows the limit by itself.
  sxi_JournalNoteVariable(var, spareRows);
  // Linked last, so the list receives complete variables; from here on the logger owns it.
  if (description.inLoggerList) appendToLoggerList(config->dataLogger, var);
  return var;
}

LogVariable *sxi_BuildTimeLogVariable(LoggingConfig *config, const RunSpan &span,
                                      const Sizing &sizing, const char *varName,
                                      int32_t inLoggerList, const char **errorStatus) {
  static const int32_t oneColumn[1] = {1};
  // Members not named in the description are zero: time is logged as a real, unframed double with
  // no conversion and no companion.
  return sxi_BuildLogVariable(
      config,
      {.span = span,
       .varName = varName,
       .shape = {.dataType = BUILTIN_DOUBLE, .nCols = 1, .nDims = 1, .dims = oneColumn},
       .sizing = sizing,
       .inLoggerList = inLoggerList},
      errorStatus);
}

// Lays several signals side by side in one row: widths 2, 3 and 1 give 6 columns described as a
// single dimension of 6. A lone signal keeps its own dimensions. The first signal's type and
// complexity apply to the whole matrix. The configuration must not be null, since its decimation
// is read here.
LogVariable *sxi_BuildSignalMatrix(LoggingConfig *config, const RunSpan &span, const char *varName,
                                   const SignalInfo &info, int32_t signalCount, int32_t maxRows,
                                   const char **errorStatus) {
  // Summed in 64 bits, so that widths which each fit int32_t cannot overflow before the range
  // check.
  int64_t width = 0;
  for (int32_t i = 0; i < signalCount; ++i)
    width += info.widths[i];
  // This return prints nothing and leaves the error status as it was.
  if (width > INT32_MAX) return nullptr; // the start refuses such descriptions
  // A local array is enough, because setDimensions copies the dimensions into the variable.
  const int32_t rowDims[1] = {static_cast<int32_t>(width)};
  const bool oneSignal = signalCount == 1;
  return sxi_BuildLogVariable(
      config,
      {.span = span,
       .varName = varName,
       .shape = {.dataType = info.dataTypes ? info.dataTypes[0] : BUILTIN_DOUBLE,
                 .conversion = info.conversions,
                 .complex = info.complexSignals ? info.complexSignals[0] : 0,
                 .nCols = rowDims[0],
                 .nDims = oneSignal ? (info.numDims ? info.numDims[0] : 1) : 1,
                 .dims = oneSignal ? info.dims : rowDims},
       .sizing = {.maxRows = maxRows,
                  .decimation = config->decimation,
                  .sampleTime = span.stepSize},
       .inLoggerList = 1},
      errorStatus);
}

LogVariable *sx_NewLogVariable(LoggingConfig *config, double startTime, double finalTime,
                               double stepSize, const char **errorStatus, const char *varName,
                               BuiltInTypeId dataType, const TypeConversion *conversion,
                               int32_t complex, int32_t frameData, int32_t nCols, int32_t nDims,
                               const int32_t *dims, int32_t logValueDimensions,
                               const void *const *dimValuePtrs, const int32_t *dimValueSizes,
                               int32_t maxRows, int32_t decimation, double sampleTime,
                               int32_t inLoggerList) {
  // Groups the flat C argument list into the description that sxi_BuildLogVariable takes. The
  // dimensions are copied during the call, but a full companion keeps pointing into dimValuePtrs
  // and dimValueSizes.
  return sxi_BuildLogVariable(
      config,
      {.span = {startTime, finalTime, stepSize},
       .varName = varName,
       .shape = {.dataType = dataType,
                 .conversion = conversion,
                 .complex = complex,
                 .frameData = frameData,
                 .nCols = nCols,
                 .nDims = nDims,
                 .dims = dims,
                 .logValueDimensions = logValueDimensions,
                 .dimValuePtrs = dimValuePtrs,
                 .dimValueSizes = dimValueSizes},
       .sizing = {.maxRows = maxRows, .decimation = decimation, .sampleTime = sampleTime},
       .inLoggerList = inLoggerList},
      errorStatus);
}

LogVariable *sx_NewPlainLogVariable(LoggingConfig *config, double startTime, double finalTime,
                                    double stepSize, const char **errorStatus, const char *varName,
                                    BuiltInTypeId dataType, int32_t complex, int32_t frameData,
                                    int32_t nCols, int32_t nDims, const int32_t *dims,
                                    int32_t logValueDimensions, const void *const *dimValuePtrs,
                                    const int32_t *dimValueSizes, int32_t maxRows,
                                    int32_t decimation, double sampleTime, int32_t inLoggerList) {
  return sx_NewLogVariable(config, startTime, finalTime, stepSize, errorStatus, varName, dataType,
                           nullptr, complex, frameData, nCols, nDims, dims, logValueDimensions,
                           dimValuePtrs, dimValueSizes, maxRows, decimation, sampleTime,
                           inLoggerList);
}

// Does not unlink anything: a logger whose list is freed this way still holds the old pointer
// until its owner clears it.
void sx_FreeLogVarChain(LogVariable *first) {
  LogVariable *var = first;
  while (var) {
    // Read before the variable is freed, since the link lies inside it.
    LogVariable *next = var->next;
    LogEntry *entry = &var->entry;
    sx_HeapFree(entry->realData);
    sx_HeapFree(entry->imagData);
    // Up to two dimensions are stored inside the variable itself and are not a heap block of their
    // own.
    if (entry->dims != entry->dimsStore) sx_HeapFree(entry->dims);
    if (var->valueDimensions) {
      // The companion's data goes before the companion that points to it. Its dimension pointers
      // are borrowed and stay with the caller.
      sx_HeapFree(var->valueDimensions->data);
      sx_HeapFree(var->valueDimensions);
    }
    sx_HeapFree(var->dimIndex);
    sx_HeapFree(var->strides);
    sx_HeapFree(var->currentStrides);
    sx_HeapFree(var);
    var = next;
  }
}
