// The library against a reference of the per-step update and of the appends, written as plain
// loops from the rules (decimation, full buffers, the element walk by division, storing with
// and without conversion, current sizes, growth, pieces), over random configurations: the three
// layouts, all nine types, complex data, frames, conversion, variable sizes, decimation, growth
// and wrapping; between steps the model changes its pointers, widths, preprocessing functions,
// current sizes and variable-size flags, the variables' decimation changes, and output logging
// is begun again. Each mirror starts from the variable creation made and is compared at the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "logging/datalogger.h"
#include "logging/heap.h"
#include "logging/logconfig.h"
#include "logging/logvar.h"
#include "logging/signals.h"
#include "logging/structlogvar.h"
#include "numeric/nonfinite.h"

namespace {

constexpr double STEP = 0.0001;
// Dimensions run up to 3 x 3 x 3, so the widest sample is 27 complex doubles of 16 bytes, or 432
// bytes.
constexpr size_t BUFFER_BYTES = 512; // more than any sample of these configurations
constexpr int MAX_SIGNALS = 3;
// At most three states and three outputs take a slot each, so the highest slot in use is 5.
constexpr int PREPROCESS_SLOTS = 12;

// Indexed by the enum's value, so the order of the sizes has to follow the order of the enum.
size_t typeBytes(BuiltInTypeId type) {
  static const size_t bytes[9] = {8, 4, 1, 1, 2, 2, 4, 4, 1};
  return bytes[type];
}

bool isFloating(BuiltInTypeId type) {
  return type == BUILTIN_DOUBLE || type == BUILTIN_SINGLE;
}

// ---- Preprocessing functions: each slot flips the bits of as many bytes as its signal has ----

size_t preprocessBytes[PREPROCESS_SLOTS];

// A preprocessing function receives no length, so each slot is its own instantiation and looks its
// byte count up in preprocessBytes. The exclusive or changes every byte it touches, so a call left
// out or made with the wrong slot shows up in the comparison.
template <int Slot> void flipBytes(void *destination, const void *source) {
  const auto *in = static_cast<const unsigned char *>(source);
  auto *out = static_cast<unsigned char *>(destination);
  for (size_t b = 0; b < preprocessBytes[Slot]; ++b)
    out[b] = static_cast<unsigned char>(in[b] ^ 0xA5);
}

template <int... Slots> constexpr std::array<PreprocessFn, sizeof...(Slots)> slotFunctions() {
  return {&flipBytes<Slots>...};
}
// The list has to run from 0 to PREPROCESS_SLOTS - 1, since a signal's slot is used directly as
// the index.
const auto preprocessFunctions = slotFunctions<0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11>();

// ---- The reference of one log variable ----

struct Mirror {
  // Shape and sizing, as creation made them.
  int32_t nRows, nCols, nDims;
  std::vector<int32_t> dims;
  size_t elementSize;
  BuiltInTypeId dataType;
  bool complex, frames;
  int32_t frameSize;
  TypeConversion conversion;
  bool growable;
  // hitCount starts at -1 so that the very first sample brings it to 0 and is logged. rowIdx is
  // the next row to write and equals nRows while a full buffer waits for its next sample.
  int32_t decimation, hitCount = -1, rowIdx = 0, wrapCount = 0;
  // Companion: columns, where the current sizes are read, one row of sizes per logged row.
  bool fullCompanion;
  int32_t companionCols;
  // These are the same places the library reads, not copies, so a size the model changes is seen
  // by both sides at the next append.
  const void *const *sizePlaces;
  const int32_t *sizeWidths;
  // Rows by index; a row never written, and sizes never recorded, are empty. Of a row put
  // together from pieces only the bytes the pieces reached, and what an earlier row left there,
  // are known.
  std::vector<std::vector<unsigned char>> real, imag;
  // Zero marks a row that was never written, which compare() skips.
  std::vector<size_t> knownBytes;
  std::vector<std::vector<double>> sizes;
};

// Copies the shape and the decimation but not the counters, which keep their starting values from
// Mirror. It therefore matches the variable only if taken before the first sample is appended.
Mirror mirrorOf(const LogVariable *var) {
  const LogEntry &e = var->entry;
  Mirror m{};
  m.nRows = e.nRows;
  m.nCols = e.nCols;
  m.nDims = e.nDims;
  m.dims.assign(e.dims, e.dims + e.nDims);
  m.elementSize = e.elementSize;
  m.dataType = e.dataType;
  m.complex = e.complexFlag != 0;
  m.frames = e.frameData != 0;
  m.frameSize = e.frameSize;
  m.conversion = e.conversion;
  m.growable = var->growable == 1;
  m.decimation = var->decimation;
  const ValueDimensionsLog *companion = var->valueDimensions;
  // A companion may exist without data. Then it records no sizes, and its variable neither follows
  // current sizes nor grows by 1024 rows.
  m.fullCompanion = companion && companion->data;
  m.companionCols = companion ? companion->nCols : 0;
  m.sizePlaces = companion ? companion->dimValuePtrs : nullptr;
  m.sizeWidths = companion ? companion->dimValueSizes : nullptr;
  m.real.resize(static_cast<size_t>(m.nRows));
  m.imag.resize(static_cast<size_t>(m.nRows));
  m.sizes.resize(static_cast<size_t>(m.nRows));
  m.knownBytes.resize(static_cast<size_t>(m.nRows));
  return m;
}

// A complex element is twice the width of a real one, except for a stored boolean, whose
// complex size is its size: both parts read the same byte.
size_t inputWidth(const Mirror &m) {
  const bool converted = m.conversion.needsConversion != 0;
  const size_t one = converted ? typeBytes(m.conversion.storedTypeId) : m.elementSize;
  if (converted && m.conversion.storedTypeId == BUILTIN_BOOLEAN) return one;
  return m.complex ? 2 * one : one;
}

// A size stored in 1, 2 or 4 bytes is read as unsigned. Any other width, such as the 8 that
// describe() sometimes picks, reads as 0, which puts every element outside the current size.
uint32_t currentSize(const Mirror &m, int32_t k) {
  const auto *place = static_cast<const unsigned char *>(m.sizePlaces[k]);
  switch (m.sizeWidths[k]) {
  case 1:
    return place[0];
  case 2: {
    uint16_t v;
    std::memcpy(&v, place, 2);
    return v;
  }
  case 4: {
    uint32_t v;
    std::memcpy(&v, place, 4);
    return v;
  }
  default:
    return 0;
  }
}

// Copies the bytes instead of casting the pointer, so the source needs no alignment. A double
// holds every value of these types exactly.
double readStored(const unsigned char *source, BuiltInTypeId type) {
  double d;
  float f;
  int8_t i8;
  int16_t i16;
  uint16_t u16;
  int32_t i32;
  uint32_t u32;
  switch (type) {
  case BUILTIN_DOUBLE:
    std::memcpy(&d, source, 8);
    return d;
  case BUILTIN_SINGLE:
    std::memcpy(&f, source, 4);
    return f;
  case BUILTIN_INT8:
    std::memcpy(&i8, source, 1);
    return i8;
  case BUILTIN_INT16:
    std::memcpy(&i16, source, 2);
    return i16;
  case BUILTIN_UINT16:
    std::memcpy(&u16, source, 2);
    return u16;
  case BUILTIN_INT32:
    std::memcpy(&i32, source, 4);
    return i32;
  case BUILTIN_UINT32:
    std::memcpy(&u32, source, 4);
    return u32;
  default:
    return source[0]; // uint8 and boolean
  }
}

// Truncated toward zero into a signed integer of `bits` (32 or 64) bits; NaN and values it
// cannot hold give its lowest value.
int64_t truncated(double value, int bits) {
  // The lower bounds differ on purpose. -2147483648.5 truncates to a valid 32-bit value, so that
  // bound lies one lower and is exclusive. The next integer below -2^63 has no double of its own,
  // so the 64-bit bound includes -2^63 itself. NaN fails either comparison.
  const bool fits = bits == 32 ? value > -2147483649.0 && value < 2147483648.0
                               : value >= -9223372036854775808.0 && value < 9223372036854775808.0;
  if (!fits) return bits == 32 ? INT32_MIN : INT64_MIN;
  return static_cast<int64_t>(std::trunc(value));
}

// Signed types up to int32 go through 32 bits and unsigned ones through 64, after which only the
// low bits are kept. So 200 in int8 becomes 0xC8, which is -56, and -1.5 in uint8 becomes 255.
// 3000000000 survives in uint32 because 64 bits hold it, where a 32-bit step would give
// 2147483648. For a boolean, NaN counts as true.
void narrow(unsigned char *destination, double value, BuiltInTypeId logged) {
  auto put = [&](auto v) { std::memcpy(destination, &v, sizeof v); };
  switch (logged) {
  case BUILTIN_DOUBLE:
    put(value);
    break;
  case BUILTIN_SINGLE:
    put(static_cast<float>(value));
    break;
  case BUILTIN_INT8:
    put(static_cast<uint8_t>(truncated(value, 32) & 0xFF));
    break;
  case BUILTIN_UINT8:
    put(static_cast<uint8_t>(static_cast<uint64_t>(truncated(value, 64)) & 0xFF));
    break;
  case BUILTIN_INT16:
    put(static_cast<uint16_t>(truncated(value, 32) & 0xFFFF));
    break;
  case BUILTIN_UINT16:
    put(static_cast<uint16_t>(static_cast<uint64_t>(truncated(value, 64)) & 0xFFFF));
    break;
  case BUILTIN_INT32:
    put(static_cast<int32_t>(truncated(value, 32)));
    break;
  case BUILTIN_UINT32:
    put(static_cast<uint32_t>(static_cast<uint64_t>(truncated(value, 64)) & 0xFFFFFFFFu));
    break;
  case BUILTIN_BOOLEAN:
    put(static_cast<uint8_t>(value != 0.0 ? 1 : 0));
    break;
  default:
    break;
  }
}

// The value is stored * slope * 2^exponent + bias. A stored 6 with slope 0.5, exponent 1 and bias
// -1 gives 3, then 6, then 5.
double convert(const Mirror &m, const unsigned char *source) {
  // volatile makes the scaled value a double rounded on its own. Were the addition fused with it,
  // the last bit could differ and the byte comparison would fail.
  volatile double scaled = std::ldexp(
      readStored(source, m.conversion.storedTypeId) * m.conversion.slope, m.conversion.exponent);
  return scaled + m.conversion.bias;
}

// Stores element j of a row; a null source is an element outside the current size.
void storeElement(const Mirror &m, const unsigned char *source, unsigned char *real,
                  unsigned char *imag) {
  // Distance from the real to the imaginary part. For a complex value stored as boolean it is 1 /
  // 2 = 0, so both parts read the same byte. For real data it is not used.
  const size_t half = inputWidth(m) / 2;
  if (!m.conversion.needsConversion) {
    if (source) {
      std::memcpy(real, source, m.elementSize);
      if (m.complex) std::memcpy(imag, source + half, m.elementSize);
      return;
    }
    // Outside the current size, only the real part of a floating type becomes NaN. Other types,
    // and the imaginary part of every type, become zero.
    if (m.dataType == BUILTIN_DOUBLE)
      std::memcpy(real, &notANumber, 8);
    else if (m.dataType == BUILTIN_SINGLE)
      std::memcpy(real, &notANumberSingle, 4);
    else
      std::memset(real, 0, m.elementSize);
    if (m.complex) std::memset(imag, 0, m.elementSize);
    return;
  }
  double re, im;
  if (source) {
    re = convert(m, source);
    im = m.complex ? convert(m, source + half) : 0.0;
  } else {
    // An integer type gets what a stored zero converts to, which is the bias: with bias 1.5 an
    // int32 logs 1. The imaginary part is the bias for floating types too, so only the real part
    // becomes NaN.
    re = isFloating(m.dataType) ? notANumber
                                : std::ldexp(0.0, m.conversion.exponent) + m.conversion.bias;
    im = m.conversion.bias;
  }
  narrow(real, re, m.conversion.loggedTypeId);
  if (m.complex) narrow(imag, im, m.conversion.loggedTypeId);
}

// Takes a full buffer's next row: growth (1024 rows with a full companion, else doubling) or
// wrapping. False when a circular buffer has no rows.
bool makeRoom(Mirror &m) {
  if (m.rowIdx < m.nRows) return true;
  if (m.growable) {
    // Without a full companion 0 rows become 1, then 2, then 4. With one, 5 rows become 1029.
    m.nRows = m.fullCompanion ? m.nRows + 1024 : (m.nRows == 0 ? 1 : 2 * m.nRows);
    m.real.resize(static_cast<size_t>(m.nRows));
    m.imag.resize(static_cast<size_t>(m.nRows));
    m.sizes.resize(static_cast<size_t>(m.nRows));
    m.knownBytes.resize(static_cast<size_t>(m.nRows));
    return true;
  }
  // Has to come before the wrap: row 0 does not exist in an empty buffer. The sample is lost, but
  // offered() has already counted it.
  if (m.nRows == 0) return false;
  m.rowIdx = 0;
  ++m.wrapCount;
  return true;
}

// With decimation 3 the count goes from -1 to 0 and logs, then 1 and 2 are dropped, and 3 logs and
// returns to 0. The count carries over when the decimation changes between steps: at 2 with a new
// decimation of 2, the next sample makes 3 and is dropped, and the one after makes 4 and is
// logged.
bool offered(Mirror &m) {
  m.hitCount += 1;
  if (m.hitCount % m.decimation != 0) return false;
  m.hitCount = 0;
  return true;
}

// Appends one sample, or with frames one row for each row of the frame. Decimation and room are
// decided separately for each of these rows, so a single frame can be logged in part, or wrap the
// buffer halfway.
void appendToLogVar(Mirror &m, const unsigned char *data, bool isVariableSize) {
  const bool variableSize = isVariableSize && m.fullCompanion;
  const int32_t count = m.frames ? m.frameSize : 1;
  const size_t frameSize = m.frames ? static_cast<size_t>(m.frameSize) : 1;
  for (int32_t i = 0; i < count; ++i) {
    // Decimation is asked first, so that a dropped sample neither grows nor wraps the buffer.
    if (!offered(m)) continue;
    if (!makeRoom(m)) continue;
    std::vector<uint32_t> current(static_cast<size_t>(m.nDims));
    std::vector<int64_t> strides(static_cast<size_t>(m.nDims)), currentStrides(current.size());
    // The logged row is laid out by the full dimensions, while the input is packed by the current
    // sizes, so each needs its own strides. Dimensions {3, 2} with current sizes {2, 2} give
    // strides {1, 3} and current strides {1, 2}.
    if (variableSize) {
      for (int32_t k = 0; k < m.nDims; ++k) {
        current[k] = currentSize(m, k);
        strides[k] = k == 0 ? 1 : strides[k - 1] * m.dims[k - 1];
        currentStrides[k] = k == 0 ? 1 : currentStrides[k - 1] * current[k - 1];
      }
    }
    std::vector<unsigned char> real(static_cast<size_t>(m.nCols) * m.elementSize);
    std::vector<unsigned char> imag(m.complex ? real.size() : 0);
    for (int32_t j = 0; j < m.nCols; ++j) {
      bool inRange = true;
      int64_t s = j;
      if (variableSize) {
        // Splits the column into one index per dimension, from the last to the first. With the
        // strides {1, 3} and {1, 2}, column 4 has the indices 1 and 1 and reads input element 1 *
        // 2 + 1 = 3. Column 2 has the indices 0 and 2, and since 2 is not below the current size 2
        // it is out of range.
        int64_t rem = j;
        s = 0;
        for (int32_t k = m.nDims - 1; k >= 0; --k) {
          const int64_t index = rem / strides[k];
          if (index >= current[k]) {
            inRange = false;
            break;
          }
          rem -= index * strides[k];
          s += index * currentStrides[k];
        }
      }
      // Frame data keeps the rows of one column together, so element s of frame row i is at i +
      // frameSize * s. With 4 rows per frame, row 1 of element 2 is input element 9.
      const unsigned char *source =
          inRange ? data + (i + frameSize * static_cast<size_t>(s)) * inputWidth(m) : nullptr;
      storeElement(m, source, real.data() + j * m.elementSize,
                   m.complex ? imag.data() + j * m.elementSize : nullptr);
    }
    const size_t row = static_cast<size_t>(m.rowIdx);
    m.real[row] = real;
    m.imag[row] = imag;
    m.knownBytes[row] = real.size();
    // Cleared first, so a row overwritten while the variable-size flag is off does not keep the
    // sizes of an earlier lap. compare() then checks no sizes for it.
    m.sizes[row].clear();
    if (variableSize)
      for (int32_t k = 0; k < m.companionCols; ++k)
        m.sizes[row].push_back(currentSize(m, k));
    m.rowIdx += 1;
  }
}

// Rows from pieces, real or complex pairs, through their preprocessing functions.
void appendRowFromPieces(Mirror &m, const void *const *pieces, const int32_t *widths,
                         int32_t nPieces, const PreprocessFn *functions) {
  if (!offered(m)) return;
  if (!makeRoom(m)) return;
  const size_t row = static_cast<size_t>(m.rowIdx);
  // Starts from what the row already holds: after a wrap, elements that narrower pieces no longer
  // reach keep their earlier values. On a first write the vectors are empty, and the zeros added
  // by the resize stay outside knownBytes.
  std::vector<unsigned char> real = m.real[row], imag = m.imag[row];
  real.resize(static_cast<size_t>(m.nCols) * m.elementSize);
  imag.resize(m.complex ? real.size() : 0);
  size_t at = 0;
  for (int32_t p = 0; p < nPieces; ++p) {
    // In the input a complex element is its real part directly followed by its imaginary part. The
    // loop below splits them into the two buffers.
    const size_t pair = m.complex ? 2 * m.elementSize : m.elementSize;
    const size_t bytes = static_cast<size_t>(widths[p]) * pair;
    std::vector<unsigned char> piece(bytes + 1); // never empty, so never without an address
    if (functions && functions[p])
      functions[p](piece.data(), pieces[p]);
    else
      std::memcpy(piece.data(), pieces[p], bytes);
    // The position at runs on from piece to piece, so widths 2 and 1 fill elements 0 and 1 and
    // then 2. A piece of width 0 adds nothing.
    for (int32_t n = 0; n < widths[p]; ++n, ++at) {
      std::memcpy(real.data() + at * m.elementSize, piece.data() + n * pair, m.elementSize);
      if (m.complex)
        std::memcpy(imag.data() + at * m.elementSize, piece.data() + n * pair + m.elementSize,
                    m.elementSize);
    }
  }
  m.real[row] = real;
  m.imag[row] = imag;
  // The largest reach counts. If an earlier lap wrote 3 elements and this one writes 1, all 3 are
  // still known, the last two from the earlier lap.
  m.knownBytes[row] = std::max(m.knownBytes[row], at * m.elementSize);
  m.sizes[row].clear();
  m.rowIdx += 1;
}

// ---- A random configuration ----

struct Described {
  int32_t width = 1;
  std::vector<int32_t> dims;
  uint8_t variableSize = 0;
  BuiltInTypeId type = BUILTIN_DOUBLE;
  int32_t complex = 0;
  int32_t frames = 0;
  TypeConversion conversion{};
  // The library reads the current sizes through pointers into this vector, so after build() its
  // values may change but it may not be resized or moved to other storage.
  std::vector<uint32_t> sizeStore;
  std::vector<int32_t> sizeWidths;
  int preprocessSlot = 0;
};

// The arrays of one SignalInfo, for its described signals.
struct InfoArrays {
  std::vector<int32_t> widths, numDims, dims, complexFlags, frameFlags, sizeWidths;
  std::vector<uint8_t> variableSize;
  std::vector<const void *> sizePlaces;
  std::vector<BuiltInTypeId> types;
  std::vector<TypeConversion> conversions;
  std::vector<PreprocessFn> functions;
  // Holds raw pointers into the vectors above. Once build() has run, those vectors must keep their
  // size, and a copy of this object would still point at the original's arrays.
  SignalInfo info{};

  // Takes the signals by reference because the addresses of their size stores are recorded. It
  // appends to the vectors, so it may run only once on an object.
  void build(std::vector<Described> &signals, bool withConversions) {
    for (Described &d : signals) {
      widths.push_back(d.width);
      numDims.push_back(static_cast<int32_t>(d.dims.size()));
      for (size_t k = 0; k < d.dims.size(); ++k) {
        dims.push_back(d.dims[k]);
        sizePlaces.push_back(&d.sizeStore[k]);
        sizeWidths.push_back(d.sizeWidths[k]);
      }
      variableSize.push_back(d.variableSize);
      types.push_back(d.type);
      complexFlags.push_back(d.complex);
      frameFlags.push_back(d.frames);
      conversions.push_back(d.conversion);
      // The entries stay null and info.preprocessFns stays unset until toggleFunctions() installs
      // the table.
      functions.push_back(nullptr);
    }
    // The pointers are taken only after the last push_back, since a growing vector moves its
    // storage.
    info.numSignals = static_cast<int32_t>(signals.size());
    info.widths = widths.data();
    info.numDims = numDims.data();
    info.dims = dims.data();
    info.variableSize = variableSize.data();
    info.dimValuePtrs = sizePlaces.data();
    info.dimValueSizes = sizeWidths.data();
    info.dataTypes = types.data();
    info.complexSignals = complexFlags.data();
    info.frameData = frameFlags.data();
    info.conversions = withConversions ? conversions.data() : nullptr;
  }
};

// One random configuration together with its reference. configure() comes first, then logging is
// started, then mirrorAll() and sizePreprocessing(). After that each step is change(),
// referenceUpdate() and the library's own update, so both sides see the same model.
class RandomRun {
public:
  // All choices come from this one generator, so a failing run can be repeated from its number.
  // Adding or removing a draw changes every choice after it.
  explicit RandomRun(uint32_t seed) : random(seed) {}

  std::mt19937 random;
  int32_t format = 4;
  std::vector<Described> states, outputs;
  InfoArrays stateArrays;
  std::vector<InfoArrays> outputArrays;
  std::vector<SignalInfo> outputInfos;
  std::vector<std::vector<unsigned char>> buffers;
  std::vector<const void *> statePointers, outputPointers;
  std::string names;
  LoggingConfig config{};
  // Keyed by the address of the library's variable. Variables created by a later start get entries
  // of their own, and the earlier entries stay and are compared at the end as well.
  std::map<const LogVariable *, Mirror> mirrors;

  // Inclusive: upTo(2) gives 0, 1 or 2. So chance(25) holds for the draws 0 to 24 out of 0 to 99.
  int upTo(int n) { return static_cast<int>(random() % static_cast<uint32_t>(n + 1)); }
  bool chance(int percent) { return upTo(99) < percent; }

  Described describe(bool matrixState, const Described *first, bool output) {
    Described d;
    const int nDims = upTo(2) + 1;
    // A matrix state has one dimension, any other signal one to three, each of size 1 to 3.
    for (int k = 0; k < std::min(nDims, matrixState ? 1 : 3); ++k)
      d.dims.push_back(upTo(2) + 1);
    d.type = static_cast<BuiltInTypeId>(upTo(8));
    d.complex = d.type != BUILTIN_BOOLEAN && chance(25) ? 1 : 0;
    if (first) { // matrix states share the first signal's type
      d.type = first->type;
      d.complex = first->complex;
    }
    // Frames need a second dimension and a structure layout. Variable size is drawn only for
    // outputs without frames, so the two never occur together.
    if (format != LOG_FORMAT_MATRIX && d.dims.size() >= 2 && chance(25)) d.frames = 1;
    if (output && !d.frames && format != LOG_FORMAT_MATRIX && chance(45)) d.variableSize = 1;
    if (!matrixState && chance(35)) {
      d.conversion.needsConversion = 1;
      d.conversion.loggedTypeId = d.type;
      d.conversion.storedTypeId = static_cast<BuiltInTypeId>(upTo(8));
      // Slopes lie between 0.25 and 2.25, about one in five of them negative, exponents between -4
      // and 4 and biases between -1.5 and 1.5. Negative and fractional results therefore reach the
      // narrowing to integer types.
      d.conversion.slope = (upTo(8) + 1) * 0.25 * (chance(20) ? -1 : 1);
      d.conversion.exponent = upTo(8) - 4;
      d.conversion.bias = (upTo(6) - 3) * 0.5;
    }
    int32_t width = 1;
    for (int32_t n : d.dims)
      width *= n;
    d.width = width;
    for (size_t k = 0; k < d.dims.size(); ++k) {
      // The current sizes start at the full dimensions, and change() later draws them between 0
      // and that dimension.
      d.sizeStore.push_back(static_cast<uint32_t>(d.dims[k]));
      const int32_t widths[] = {1, 2, 4, 4, 8};
      // Nine times in ten the choice is among 1, 2, 4 and 4. Only otherwise can the 8 be picked,
      // which both currentSize() and this test treat as a size of zero.
      d.sizeWidths.push_back(widths[upTo(chance(90) ? 3 : 4)]);
    }
    return d;
  }

  void configure() {
    format = std::vector<int32_t>{0, 2, 4}[upTo(2)];
    const bool matrix = format == LOG_FORMAT_MATRIX;
    const int stateCount = upTo(MAX_SIGNALS);
    for (int i = 0; i < stateCount; ++i)
      states.push_back(describe(matrix, i > 0 && matrix ? &states[0] : nullptr, false));
    const int nameCount = upTo(3);
    const bool oneName = nameCount == 1;
    // A single name in a structure layout covers one to three signals in one structure. In the
    // other cases there is one signal for each name.
    const int outputSignals = oneName && !matrix ? upTo(MAX_SIGNALS - 1) + 1 : nameCount;
    for (int i = 0; i < outputSignals; ++i)
      outputs.push_back(describe(false, nullptr, true));
    // The numbering runs on from the states to the outputs, so no two signals share a slot or a
    // byte count.
    int slot = 0;
    for (Described &d : states)
      d.preprocessSlot = slot++;
    for (Described &d : outputs)
      d.preprocessSlot = slot++;

    stateArrays.build(states, !matrix);
    // Several names: one record per logged output, each of one signal. One name: one record of
    // all its signals, side by side in one matrix in the matrix layout.
    if (oneName) {
      outputArrays.resize(1);
      outputArrays[0].build(outputs, true);
    } else {
      outputArrays.resize(outputs.size());
      for (size_t k = 0; k < outputs.size(); ++k) {
        std::vector<Described> one = {outputs[k]};
        outputArrays[k].build(one, true);
        // build() recorded addresses inside the temporary copy, which ends with this iteration.
        // They are replaced by those of the lasting outputs, where change() will write the new
        // sizes.
        outputArrays[k].sizePlaces[0] = &outputs[k].sizeStore[0];
        for (size_t d = 0; d < outputs[k].dims.size(); ++d)
          outputArrays[k].sizePlaces[d] = &outputs[k].sizeStore[d];
      }
    }
    if (oneName && matrix) {
      // The matrix of one name logs every signal in the first signal's type, unconverted.
      for (Described &d : outputs) {
        d.type = outputs[0].type;
        d.complex = outputs[0].complex;
      }
      // Begins from empty arrays because build() appends: a second call on the filled ones would
      // list each signal twice.
      outputArrays[0] = InfoArrays{};
      for (Described &d : outputs)
        d.conversion = TypeConversion{};
      outputArrays[0].build(outputs, false);
    }
    // These are copies of the info structs. They share the arrays, but a pointer member changed
    // later has to be set here as well, as change() does for the functions.
    for (InfoArrays &a : outputArrays)
      outputInfos.push_back(a.info);

    // All twelve have the full size, so change() can point any signal at any buffer. States start
    // at index 0 and outputs at index 6.
    buffers.assign(12, std::vector<unsigned char>(BUFFER_BYTES));
    for (size_t i = 0; i < states.size(); ++i)
      statePointers.push_back(buffers[i].data());
    // Several names: one pointer each, one in four null but the first.
    // One name in the structure layouts: the signals' pointers with a null among them.
    if (nameCount > 1) {
      for (int j = 0; j < nameCount; ++j)
        outputPointers.push_back(j > 0 && chance(25) ? nullptr : buffers[6 + j].data());
    } else if (nameCount == 1) {
      for (size_t i = 0; i < outputs.size(); ++i)
        outputPointers.push_back(buffers[6 + i].data());
      // The null can land at any position, also first or last. In the matrix layout only the first
      // pointer is read, so a null there leaves the output without samples until a shuffle moves
      // it.
      outputPointers.insert(outputPointers.begin() + upTo(static_cast<int>(outputs.size())),
                            nullptr);
    }
    const char *nameLists[] = {"", "y", "a,b", "a,b,c"};
    names = nameLists[nameCount];

    config.format = format;
    config.maxRows = chance(40) ? upTo(4) + 1 : 0;
    config.decimation = upTo(2) + 1;
    config.namePrefix = "none";
    config.timeVarName = chance(80) ? "t" : "";
    config.stateVarName = stateCount > 0 && chance(80) ? "x" : "";
    config.finalStateVarName = stateCount > 0 && chance(50) ? "xf" : "";
    config.outputVarNames = names.c_str();
    config.stateSignalPtrs = statePointers.data();
    // The config points at members of this object, so a RandomRun must stay where it is once
    // configured.
    config.stateSignalInfo = &stateArrays.info;
    config.outputSignalPtrs = outputPointers.data();
    config.outputSignalInfo = outputInfos.data();
  }

  // The output infos a structure output is described by, for the preprocessing sizes.
  size_t sampleBytes(const LogVariable *var) const {
    const Mirror m = mirrorOf(var);
    const size_t rows = m.frames ? static_cast<size_t>(m.frameSize) : 1;
    return static_cast<size_t>(m.nCols) * rows * inputWidth(m);
  }

  void mirror(const LogVariable *var) {
    // An existing mirror is kept. Replacing it when output logging starts again would lose the
    // rows and counters of the states and the time logged so far.
    if (var && !mirrors.count(var)) mirrors.emplace(var, mirrorOf(var));
  }
  void mirrorStructure(const void *p) {
    const auto *svar = static_cast<const StructLogVariable *>(p);
    if (!svar) return;
    if (svar->logTime) mirror(svar->time);
    for (const LogVariable *v = svar->signals.values; v; v = v->next)
      mirror(v);
  }
  void mirrorAll() {
    const DataLogger *logger = config.dataLogger;
    mirror(logger->timeLogVar);
    const bool matrix = format == LOG_FORMAT_MATRIX;
    for (const void *p : {logger->stateLogVar, logger->finalStateLogVar})
      matrix ? mirror(static_cast<const LogVariable *>(p)) : mirrorStructure(p);
    // Created outputs stand packed at the front of the array, so the first null entry ends the
    // walk even if the count is larger.
    for (int32_t k = 0; k < logger->numOutputLogVars && logger->outputLogVars[k]; ++k)
      matrix ? mirror(static_cast<const LogVariable *>(logger->outputLogVars[k]))
             : mirrorStructure(logger->outputLogVars[k]);
  }

  // The preprocessing sizes: a state piece is its width of elements (pairs when complex), a
  // signal appended whole its sample.
  void sizePreprocessing() {
    const DataLogger *logger = config.dataLogger;
    // Uses the current piece widths, which change() may have reduced, and not the widths at
    // creation. In the structure layouts the size is 0 here and is set from the variables below.
    for (size_t i = 0; i < states.size(); ++i) {
      const size_t element = typeBytes(states[i].type) * (states[i].complex ? 2 : 1);
      preprocessBytes[states[i].preprocessSlot] =
          format == LOG_FORMAT_MATRIX ? static_cast<size_t>(stateArrays.widths[i]) * element : 0;
    }
    if (format != LOG_FORMAT_MATRIX && logger->stateLogVar) {
      const LogVariable *v =
          static_cast<const StructLogVariable *>(logger->stateLogVar)->signals.values;
      for (size_t i = 0; v; v = v->next, ++i)
        preprocessBytes[states[i].preprocessSlot] = sampleBytes(v);
    }
    for (int32_t k = 0; k < logger->numOutputLogVars && logger->outputLogVars[k]; ++k) {
      const void *p = logger->outputLogVars[k];
      if (format == LOG_FORMAT_MATRIX) {
        preprocessBytes[outputs[k].preprocessSlot] =
            sampleBytes(static_cast<const LogVariable *>(p));
        continue;
      }
      const LogVariable *v = static_cast<const StructLogVariable *>(p)->signals.values;
      // With one name k is 0 and the list walks through all the signals. With several, each
      // structure holds a single signal, which is output k.
      for (size_t i = k; v; v = v->next, ++i)
        preprocessBytes[outputs[i].preprocessSlot] = sampleBytes(v);
    }
  }

  // ---- The reference update ----

  void appendSignal(const SignalInfo *info, int32_t index, const LogVariable *var, const void *data,
                    bool isVariableSize) {
    // at() throws if the variable has no mirror, so a variable that mirrorAll() missed cannot go
    // unnoticed.
    Mirror &m = mirrors.at(var);
    const PreprocessFn fn = info->preprocessFns ? info->preprocessFns[index] : nullptr;
    std::vector<unsigned char> scratch(BUFFER_BYTES);
    const unsigned char *source = static_cast<const unsigned char *>(data);
    // The function works on the raw input. Conversion and the choice of elements by current size
    // see its result.
    if (fn) {
      fn(scratch.data(), data);
      source = scratch.data();
    }
    appendToLogVar(m, source, isVariableSize);
  }

  // A structure's time and up to `limit` of its signals, each described by signal `index` of
  // info (-1: its own index), from the next non-null pointer with skipNulls, else pointer i.
  void appendStructure(const void *p, const SignalInfo *info, int32_t index,
                       const void *const *pointers, bool skipNulls, int32_t &j, int32_t limit,
                       bool flagsCount, const double *time) {
    const auto *svar = static_cast<const StructLogVariable *>(p);
    if (svar->logTime)
      appendToLogVar(mirrors.at(svar->time), reinterpret_cast<const unsigned char *>(time), false);
    // i counts the signals of this structure, while j belongs to the caller and goes on through
    // the pointers from one structure to the next. With {null, p, q}, the first one-signal
    // structure moves j to 1 and takes p, and the next one takes q.
    int32_t i = 0;
    for (const LogVariable *v = svar->signals.values; v && i < limit; v = v->next, ++i) {
      // The search has no end check. It relies on at least as many non-null pointers as signals,
      // which holds because change() shuffles the nulls but never adds one.
      if (skipNulls)
        while (!pointers[j])
          ++j;
      const void *data = pointers[skipNulls ? j : i];
      // The flag is read again at each step, since change() may flip it while logging runs. The
      // states are passed with flagsCount false and are always stored at full size.
      const uint8_t flag =
          flagsCount && svar->signals.variableSize ? svar->signals.variableSize[i] : 0;
      appendSignal(info, index < 0 ? i : index, v, data, flag != 0);
      ++j;
    }
  }

  void referenceUpdate(const double *time, bool logStep) {
    const DataLogger *L = config.dataLogger;
    if (L->timeLogVar && logStep)
      appendToLogVar(mirrors.at(L->timeLogVar), reinterpret_cast<const unsigned char *>(time),
                     false);
    const SignalInfo *S = config.stateSignalInfo;
    if (format == LOG_FORMAT_MATRIX) {
      // A step that is not logged still updates the final state, here and in the structure layouts
      // below. Time, states and outputs are left alone, and their decimation counts do not
      // advance.
      for (const void *p : {logStep ? L->stateLogVar : nullptr, L->finalStateLogVar})
        if (p)
          appendRowFromPieces(mirrors.at(static_cast<const LogVariable *>(p)),
                              config.stateSignalPtrs, S->widths, S->numSignals, S->preprocessFns);
      if (L->outputLogVars && logStep) {
        int32_t k = 0;
        for (int32_t i = 0; i < L->numOutputLogVars; ++i) {
          // i walks the names and k the created variables with their descriptions. For {p, null,
          // q} the second variable, k = 1, takes its data from pointer 2.
          if (!config.outputSignalPtrs[i]) continue;
          appendSignal(&config.outputSignalInfo[k], 0,
                       static_cast<const LogVariable *>(L->outputLogVars[k]),
                       config.outputSignalPtrs[i], false);
          ++k;
        }
      }
      return;
    }
    int32_t unused = 0;
    if (L->stateLogVar && logStep)
      appendStructure(L->stateLogVar, S, -1, config.stateSignalPtrs, false, unused, INT32_MAX,
                      false, time);
    if (L->outputLogVars && logStep) {
      int32_t j = 0;
      // A single output finds each of its signals under the signal's own index in one record.
      // Several outputs have a record each, so there the index is 0 and the limit 1, and j carries
      // the pointer position across them.
      if (L->numOutputLogVars == 1)
        appendStructure(L->outputLogVars[0], &config.outputSignalInfo[0], -1,
                        config.outputSignalPtrs, true, j, INT32_MAX, true, time);
      else
        for (int32_t k = 0; k < L->numOutputLogVars && L->outputLogVars[k]; ++k)
          appendStructure(L->outputLogVars[k], &config.outputSignalInfo[k], 0,
                          config.outputSignalPtrs, true, j, 1, true, time);
    }
    unused = 0;
    if (L->finalStateLogVar)
      appendStructure(L->finalStateLogVar, S, -1, config.stateSignalPtrs, false, unused, INT32_MAX,
                      false, time);
  }

  // ---- What the model changes between steps ----

  void change(int step) {
    for (auto &buffer : buffers)
      for (unsigned char &b : buffer)
        b = static_cast<unsigned char>(random());
    // Sizes are drawn from 0 to the created dimension. Zero leaves the whole sample out of range,
    // and a larger size than the dimension never occurs.
    for (Described &d : outputs)
      for (size_t k = 0; k < d.dims.size(); ++k)
        if (chance(50)) d.sizeStore[k] = static_cast<uint32_t>(upTo(d.dims[k]));
    if (chance(15)) // a pointer moves to another buffer
      for (auto &p : statePointers)
        if (chance(50)) p = buffers[upTo(11)].data();
    if (chance(15) && !outputPointers.empty()) { // the nulls move, as many as before
      std::shuffle(outputPointers.begin(), outputPointers.end(), random);
      for (auto &p : outputPointers)
        if (p && chance(50)) p = buffers[upTo(11)].data();
    }
    // Drawn from the width at creation, not from the current one, so a width can become 0 and
    // later grow back but never exceeds the row.
    if (format == LOG_FORMAT_MATRIX && chance(15)) // piece widths that still fit the row
      for (size_t i = 0; i < states.size(); ++i)
        stateArrays.widths[i] = upTo(states[i].width);
    if (chance(15)) toggleFunctions(stateArrays, states);
    if (chance(15))
      for (size_t k = 0; k < outputArrays.size(); ++k) {
        toggleFunctions(outputArrays[k], outputs, k);
        // The library reads outputInfos, whose structs are copies, so the new table has to be
        // passed on. The states need no such step because the config points at stateArrays.info
        // itself.
        outputInfos[k].preprocessFns = outputArrays[k].info.preprocessFns;
      }
    if (chance(20))
      for (InfoArrays &a : outputArrays)
        for (uint8_t &flag : a.variableSize)
          if (chance(50)) flag = static_cast<uint8_t>(!flag);
    // Set in the mirror and in the library's variable alike. The hit count is left as it is on
    // both sides, so the new decimation takes effect in the middle of a count.
    if (chance(10)) // the decimation of one variable
      for (auto &[var, m] : mirrors)
        if (chance(30)) {
          m.decimation = upTo(2) + 1;
          const_cast<LogVariable *>(var)->decimation = m.decimation;
        }
    (void)step;
    // Comes last, because the byte counts depend on the piece widths changed above.
    sizePreprocessing();
  }

  // first is the place in signals of this record's first signal. With several names record k
  // describes only output k, and with one name k is 0. In about three of ten calls the whole table
  // is removed, otherwise each entry is a function or null with equal chance.
  void toggleFunctions(InfoArrays &a, const std::vector<Described> &signals, size_t first = 0) {
    if (chance(30)) {
      a.info.preprocessFns = nullptr;
      return;
    }
    for (size_t i = 0; i < a.functions.size(); ++i)
      a.functions[i] =
          chance(50) ? preprocessFunctions[signals[first + i].preprocessSlot] : nullptr;
    a.info.preprocessFns = a.functions.data();
  }

  // ---- Comparison ----

  static std::string hexOf(const unsigned char *bytes, size_t count) {
    std::string text;
    for (size_t b = 0; b < count; ++b) {
      char pair[3];
      std::snprintf(pair, sizeof pair, "%02x", bytes[b]);
      text += pair;
    }
    return text;
  }

  static std::string describe(const Mirror &m) {
    return "type " + std::to_string(m.dataType) + ", stored type " +
           (m.conversion.needsConversion ? std::to_string(m.conversion.storedTypeId) : "none") +
           (m.complex ? ", complex" : "") + (m.frames ? ", frames" : "") +
           (m.fullCompanion ? ", variable size" : "") + ", " + std::to_string(m.nDims) +
           " dimensions, " + std::to_string(m.nCols) + " columns";
  }

  void compare(const LogVariable *var, const Mirror &m) const {
    const std::string name = var->entry.varName;
    // The counters come first. If the row counts differed, the loop over the mirror's rows could
    // read past the library's buffer.
    ASSERT_EQ(var->entry.nRows, m.nRows) << name;
    ASSERT_EQ(var->rowIdx, m.rowIdx) << name;
    ASSERT_EQ(var->wrapCount, m.wrapCount) << name;
    ASSERT_EQ(var->hitCount, m.hitCount) << name;
    const size_t rowBytes = static_cast<size_t>(m.nCols) * m.elementSize;
    for (size_t r = 0; r < m.real.size(); ++r) {
      const size_t known = m.knownBytes[r];
      // Rows never written are skipped, and of a row made from pieces only the known part is
      // compared.
      if (known == 0) continue;
      const auto *real = static_cast<const unsigned char *>(var->entry.realData) + r * rowBytes;
      ASSERT_EQ(hexOf(real, known), hexOf(m.real[r].data(), known))
          << name << " row " << r << ", " << describe(m);
      if (m.complex) {
        const auto *imag = static_cast<const unsigned char *>(var->entry.imagData) + r * rowBytes;
        ASSERT_EQ(hexOf(imag, known), hexOf(m.imag[r].data(), known))
            << name << " imaginary row " << r << ", " << describe(m);
      }
      if (m.fullCompanion) {
        const ValueDimensionsLog *c = var->valueDimensions;
        ASSERT_EQ(c->nRows, var->entry.nRows) << name;
        for (size_t k = 0; k < m.sizes[r].size(); ++k)
          ASSERT_EQ(c->data[r + k * static_cast<size_t>(c->nRows)], m.sizes[r][k])
              << name << " sizes row " << r << " column " << k;
      }
    }
  }
};

TEST(ReferenceModel, TheUpdateAndTheAppendsGiveTheReferencesBytes) {
  sx_InitNonFinites();
  const int runs = 300;
  for (int run = 0; run < runs; ++run) {
    // The run number alone decides the seed, and run 0 gives 1, so the trace below is enough to
    // find a failing configuration again.
    RandomRun r(static_cast<uint32_t>(run) * 2654435761u + 1);
    r.configure();
    SCOPED_TRACE("run " + std::to_string(run) + ", format " + std::to_string(r.format) +
                 ", outputs \"" + r.names + "\"");
    const char *status = nullptr;
    testing::internal::CaptureStderr();
    // At least 20 steps follow, so the short time of two steps makes it likely that buffers fill
    // up and have to grow or wrap.
    const double finalTime = r.chance(50) ? 2 * STEP : 40 * STEP;
    const int steps = 20 + r.upTo(30);
    const int restartAt = r.chance(30) ? r.upTo(steps - 1) : -1;
    // Output logging begun only later, with the names the start did not have.
    if (restartAt >= 0 && r.chance(50)) r.config.outputVarNames = "";
    const char *started = sx_BeginDataLoggingAt(&r.config, 0.0, finalTime, STEP, &status);
    const std::string printed = testing::internal::GetCapturedStderr();
    // The text captured from stderr is attached, so a failed start shows the library's own
    // message.
    ASSERT_EQ(started, nullptr) << printed;
    // Has to happen before the first update, while the counters and rows of the variables are
    // still as creation left them.
    r.mirrorAll();
    r.sizePreprocessing();
    for (int k = 0; k < steps; ++k) {
      r.change(k);
      // With no names the string is empty and names[0] is its terminating zero, so output logging
      // is not begun again.
      if (k == restartAt && r.names[0]) { // output logging begun again, or for the first time
        r.config.outputVarNames = r.names.c_str();
        ASSERT_EQ(sx_BeginOutputLogging(&r.config, 0.0, finalTime, STEP, &status), nullptr);
        // Adds mirrors for the newly created outputs only. The byte counts are then taken again,
        // since the output variables they are derived from may be new.
        r.mirrorAll();
        r.sizePreprocessing();
      }
      const double time = k * STEP;
      const bool logStep = r.chance(85);
      // Both updates read the same buffers, pointers and sizes, and neither the reference nor its
      // preprocessing functions write to them. The library's update follows before the next
      // change().
      r.referenceUpdate(&time, logStep);
      ASSERT_EQ(sx_UpdateLogsExt(&r.config, &time, logStep ? 1 : 0), nullptr);
    }
    for (const auto &[var, m] : r.mirrors) {
      r.compare(var, m);
      // A fatal assertion inside compare() only leaves that function, so the loop has to ask for
      // the failure itself. The variables are still released below before the test returns.
      if (testing::Test::HasFatalFailure()) break;
    }
    sx_ReleaseLoggerVariables(r.config.dataLogger);
    sx_HeapFree(r.config.dataLogger);
    if (testing::Test::HasFatalFailure()) return;
  }
}

} // namespace
