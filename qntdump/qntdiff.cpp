// Two array files compared value by value, in bounded memory.
//
// The reader hands values over in file order, one file at a time (the value sink, with the
// members of structures and cells offered too), and the two files may hold their matrices in
// different orders. So:
//   1. Both files are walked at once: the first on a thread of its own, whose sink puts the
//      start of each numeric matrix (its path and shape) and its values into a Handoff, blocks
//      with a bounded number in flight; the second on the calling thread.
//   2. A matrix of the second file whose path and size agree with the first file's next one is
//      compared as the two arrive, piece by piece. Any other goes to a spill, an unnamed
//      temporary file of doubles written front to back: the second file's matrix, or the first
//      file's matrices taken out of the way (those inside structure arrays, whose elements may
//      pair by label rather than by index, and what the second file never asked for). A time
//      axis is written to the spill as it is compared, to be looked up for the rows shown.
//   3. The records both walks kept (names, shapes, text, sparse values, 64-bit integers) are
//      matched, variables and fields by name, elements and cells by index, structure-log
//      signals by label, and each pair is reported: its storage, then its values, from the
//      comparison already made or from the spills and records.
// With a caller's allocator, which is called from one thread only, step 1 reads the first file
// whole into its spill and then the second against it (readOneAfterTheOther). Memory holds the
// records, the blocks in flight, a window of each spill and the first few differences of each
// matrix; the spills take at most the files' values on disk. Each file is read once, front to
// back, so pipes work.
#include "qntdump/qntdiff.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "qntdump/qntprogress.h"
#include "qntdump/qntshow.h"
#include "qntread/private/text.h"

namespace {

constexpr size_t PIECE = 1024;      // doubles compared at a time
constexpr size_t WINDOW = 1u << 17; // doubles of a spill written or read at a time (1 MiB)
constexpr uint64_t NO_UNIT = UINT64_MAX;

// ---- Spills: doubles written front to back, read back anywhere.

struct Spill {
  int fd = -1;
  std::vector<double> pending;
  uint64_t written = 0; // doubles, in the file and pending
  int error = 0;        // errno of the first failure
  std::vector<double> window;
  uint64_t windowStart = 0;
  size_t windowSize = 0;

  Spill() = default;
  Spill(const Spill &) = delete;
  Spill &operator=(const Spill &) = delete;
  ~Spill() {
    if (fd >= 0) close(fd);
  }
  bool fail(int code) {
    if (!error) error = code ? code : EIO;
    return false;
  }
  bool append(const double *values, size_t count) {
    if (fd < 0) {
      fd = sx_QntOpenTemporary();
      if (fd < 0) return fail(errno);
      pending.reserve(WINDOW);
    }
    while (count > 0) {
      const size_t step = std::min(count, WINDOW - pending.size());
      pending.insert(pending.end(), values, values + step);
      values += step;
      count -= step;
      written += step;
      if (pending.size() == WINDOW && !flush()) return false;
    }
    return true;
  }
  bool flush() {
    const auto *at = reinterpret_cast<const uint8_t *>(pending.data());
    size_t left = pending.size() * sizeof(double);
    while (left > 0) {
      const ssize_t done = ::write(fd, at, left);
      if (done < 0 && errno == EINTR) continue;
      if (done <= 0) return fail(done < 0 ? errno : ENOSPC);
      at += done;
      left -= static_cast<size_t>(done);
    }
    pending.clear();
    return true;
  }
  // Doubles at .. at + count - 1, all written and flushed.
  bool read(uint64_t at, double *out, size_t count) {
    while (count > 0) {
      if (at < windowStart || at >= windowStart + windowSize) {
        if (window.empty()) window.resize(WINDOW);
        const uint64_t left = written - at;
        const size_t want = static_cast<size_t>(std::min<uint64_t>(WINDOW, left));
        if (at >= written || want == 0) return fail(EIO);
        auto *bytes = reinterpret_cast<uint8_t *>(window.data());
        size_t got = 0;
        while (got < want * sizeof(double)) {
          const ssize_t n = pread(fd, bytes + got, want * sizeof(double) - got,
                                  static_cast<off_t>(at * sizeof(double) + got));
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) return fail(n < 0 ? errno : EIO);
          got += static_cast<size_t>(n);
        }
        windowStart = at;
        windowSize = want;
      }
      const size_t offset = static_cast<size_t>(at - windowStart);
      const size_t step = std::min(count, windowSize - offset);
      std::memcpy(out, window.data() + offset, step * sizeof(double));
      out += step;
      at += step;
      count -= step;
    }
    return true;
  }
};

// ---- Comparing numbers.

struct Tolerance {
  double absolute;
  double relative;
};

// Two values whose difference is not finite: NaN equals NaN, an infinity only itself, and a
// difference of finite values that overflows is taken in halves, where it is exact.
bool sameBeyondRange(double a, double b, const Tolerance &tolerance) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  if (std::isinf(a) || std::isinf(b)) return a == b;
  return std::fabs(a / 2 - b / 2) <=
         tolerance.absolute / 2 + tolerance.relative / 2 * std::max(std::fabs(a), std::fabs(b));
}

// |a - b| <= absolute + relative * max(|a|, |b|), with NaN equal to NaN and +0 to -0.
bool sameValue(double a, double b, const Tolerance &tolerance) {
  if (a == b) return true; // +0 and -0, and an infinity with itself
  const double absolute = std::fabs(a - b);
  if (!std::isfinite(absolute)) return sameBeyondRange(a, b, tolerance);
  return absolute <= tolerance.absolute + tolerance.relative * std::max(std::fabs(a), std::fabs(b));
}

struct Shown {
  uint64_t index;
  double a;
  double b;
};

// What the comparison of one part of two matrices found.
struct ValueDiff {
  uint64_t compared = 0;
  uint64_t differing = 0;
  double largestAbsolute = 0;
  uint64_t largestAbsoluteAt = NO_UNIT;
  double largestRelative = 0;
  uint64_t largestRelativeAt = NO_UNIT;
  std::vector<Shown> shown;
};

// The loop of every comparison: the common case, two equal pieces, is one memcmp; where values
// differ, the relative difference is divided out only where it may be the largest.
void compareValues(ValueDiff &diff, const double *a, const double *b, size_t count, uint64_t first,
                   const Tolerance &tolerance, uint64_t shownCap) {
  diff.compared += count;
  if (std::memcmp(a, b, count * sizeof(double)) == 0) return; // the same bits: equal
  for (size_t i = 0; i < count; ++i) {
    const double x = a[i], y = b[i];
    if (x == y) continue; // +0 and -0, and an infinity with itself
    const double absolute = std::fabs(x - y);
    const double larger = std::max(std::fabs(x), std::fabs(y));
    if (std::isfinite(absolute)) {
      if (absolute <= tolerance.absolute + tolerance.relative * larger) continue;
    } else if (sameBeyondRange(x, y, tolerance)) {
      continue;
    }
    ++diff.differing;
    const uint64_t index = first + i;
    if (std::isfinite(absolute)) {
      const bool none = diff.largestAbsoluteAt == NO_UNIT;
      if (none || absolute > diff.largestAbsolute) {
        diff.largestAbsolute = absolute;
        diff.largestAbsoluteAt = index;
      }
      // larger > 0: the two differ and are finite.
      if (none || absolute >= diff.largestRelative * larger * (1 - 1e-9)) {
        const double relative = absolute / larger;
        if (none || relative > diff.largestRelative) {
          diff.largestRelative = relative;
          diff.largestRelativeAt = index;
        }
      }
    }
    if (diff.shown.size() < shownCap) diff.shown.push_back({index, x, y});
  }
}

// ---- The passes.

// One streamed matrix of a file: where its values lie in the spill (real part, then the
// imaginary one), or the comparison made while the second file was read.
struct Unit {
  uint64_t offset = NO_UNIT; // in the spill; NO_UNIT: compared at once
  uint64_t numElements = 0;
  uint8_t isComplex = 0;
  uint64_t partner = NO_UNIT; // the first file's unit it was compared with
  ValueDiff parts[2];
};

struct Side {
  const char *name = nullptr;
  QntFile file{};
  bool opened = false;
  Spill spill;
  std::vector<Unit> units;
  std::unordered_map<const QntMatrix *, uint64_t> unitOf;
  bool walkFault = false; // a callback of its walk could not take memory
};

// The bytes of each file read so far; the first file's thread only counts them.
struct Progress {
  QntProgress line{};
  std::atomic<uint64_t> done[2]{};
};

struct Diff {
  const QntDiffOptions *options = nullptr;
  Tolerance tolerance{0, 0};
  uint64_t shownCap = QNT_DIFF_DEFAULT_COUNT;
  Side sides[2];
  FILE *out = nullptr;
  FILE *err = nullptr;
  bool different = false;
  std::string fault; // why the comparison could not be made
  Progress progress;
  // The first file is read on a thread of its own, handing its values over as they come (see
  // Handoff); false: read whole into its spill first.
  bool threaded = false;
  class Handoff *handoff = nullptr;
};

// Only the main thread writes the line; the first file's thread only counts.
void showProgress(Diff &diff, int side, uint64_t done) {
  Progress &p = diff.progress;
  if (!p.line.on) return;
  if (done > p.done[side].load(std::memory_order_relaxed))
    p.done[side].store(done, std::memory_order_relaxed);
  if (diff.threaded && side == 0) return;
  sx_QntProgressAt(&p.line, p.done[0].load(std::memory_order_relaxed) + p.done[1].load());
}

// ---- The first file's values handed from its thread to the comparison: blocks of items (the
// start of a streamed matrix, with its path and shape, or a run of its values), a bounded
// number of them in flight, so that the reader waits while the comparison is behind.

constexpr size_t BLOCK_VALUES = 1u << 16; // 512 KiB of values a block
constexpr size_t BLOCKS_IN_FLIGHT = 8;

struct Item {
  bool start; // a matrix starts; else `count` of its values follow
  uint64_t count;
  std::string path;
  uint64_t numElements;
  uint8_t isComplex;
  uint8_t inArray;
};

struct Block {
  std::vector<Item> items;
  std::vector<double> values;
  size_t itemsUsed = 0;
};

class Handoff {
public:
  // ---- The reader's side.
  void startUnit(const std::string &path, const QntMatrix &matrix, bool inArray) {
    if (!filling) filling = takeSpare();
    Item item{true, 0, path, matrix.numElements, matrix.isComplex, uint8_t(inArray)};
    if (filling->itemsUsed == filling->items.size())
      filling->items.push_back(std::move(item));
    else
      filling->items[filling->itemsUsed] = std::move(item);
    ++filling->itemsUsed;
  }
  // False once the comparison has ended, which ends the walk.
  bool putValues(const double *values, size_t count) {
    while (count > 0) {
      if (!filling) filling = takeSpare();
      const size_t step = std::min(count, BLOCK_VALUES - filling->values.size());
      Item *last = filling->itemsUsed ? &filling->items[filling->itemsUsed - 1] : nullptr;
      if (last && !last->start) {
        last->count += step;
      } else {
        Item item{false, step, std::string(), 0, 0, 0};
        if (filling->itemsUsed == filling->items.size())
          filling->items.push_back(std::move(item));
        else
          filling->items[filling->itemsUsed] = std::move(item);
        ++filling->itemsUsed;
      }
      filling->values.insert(filling->values.end(), values, values + step);
      values += step;
      count -= step;
      if (filling->values.size() == BLOCK_VALUES && !publish()) return false;
    }
    return true;
  }
  void finish() {
    if (filling) publish();
    std::lock_guard<std::mutex> lock(mutex);
    ended = true;
    changed.notify_all();
  }

  // ---- The comparison's side.
  // The next matrix start, or null after the last: waits for the reader.
  const Item *head() {
    for (;;) {
      if (!reading && !nextBlock()) return nullptr;
      while (itemAt < reading->itemsUsed) {
        const Item &item = reading->items[itemAt];
        if (item.start) return &item;
        // Values nobody asked for (cannot happen: a matrix's values are read whole).
        valueAt += item.count - usedInItem;
        usedInItem = 0;
        ++itemAt;
      }
      giveBack();
    }
  }
  void takeStart() {
    ++itemAt;
    usedInItem = 0;
  }
  // count values of the matrix whose start was taken; false when they are not there.
  bool read(double *out, size_t count) {
    while (count > 0) {
      if (!reading && !nextBlock()) return false;
      if (itemAt == reading->itemsUsed) {
        giveBack();
        continue;
      }
      const Item &item = reading->items[itemAt];
      if (item.start) return false;
      const size_t step = size_t(std::min<uint64_t>(count, item.count - usedInItem));
      std::memcpy(out, reading->values.data() + valueAt, step * sizeof(double));
      out += step;
      count -= step;
      valueAt += step;
      usedInItem += step;
      if (usedInItem == item.count) {
        ++itemAt;
        usedInItem = 0;
      }
    }
    return true;
  }
  // Whether the reader's walk was ended by a cancel; read once the reader is done.
  bool wasRefused() const { return refused; }
  // Ends the hand-over: the reader's next block is refused.
  void cancel() {
    std::lock_guard<std::mutex> lock(mutex);
    cancelled = true;
    changed.notify_all();
  }

private:
  std::unique_ptr<Block> takeSpare() {
    std::lock_guard<std::mutex> lock(mutex);
    std::unique_ptr<Block> block;
    if (!spare.empty()) {
      block = std::move(spare.back());
      spare.pop_back();
    } else {
      block = std::make_unique<Block>();
      block->values.reserve(BLOCK_VALUES);
    }
    block->values.clear();
    block->itemsUsed = 0;
    return block;
  }
  bool publish() {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return cancelled || ready.size() < BLOCKS_IN_FLIGHT; });
    if (cancelled) {
      refused = true;
      return false;
    }
    ready.push_back(std::move(filling));
    changed.notify_all();
    return true;
  }
  bool nextBlock() {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return !ready.empty() || ended; });
    if (ready.empty()) return false;
    reading = std::move(ready.front());
    ready.pop_front();
    changed.notify_all();
    itemAt = 0;
    valueAt = 0;
    usedInItem = 0;
    return true;
  }
  void giveBack() {
    std::lock_guard<std::mutex> lock(mutex);
    spare.push_back(std::move(reading));
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::unique_ptr<Block>> ready;
  std::vector<std::unique_ptr<Block>> spare;
  bool ended = false;
  bool cancelled = false;
  bool refused = false;           // a block came after the cancel: the reader's walk was ended
  std::unique_ptr<Block> filling; // the reader's
  std::unique_ptr<Block> reading; // the comparison's
  size_t itemAt = 0;
  size_t valueAt = 0;
  uint64_t usedInItem = 0;
};

// The callbacks of one file's pass: the path of every matrix being read, kept by depth, so that
// a streamed matrix of the second file finds its partner in the first.
struct Walk {
  Diff *diff;
  int side;
  std::vector<std::string> paths;
  std::vector<uint8_t> inArray; // the matrix at this depth lies in a structure array's element
  std::unordered_map<std::string, uint64_t> *index; // the first file's units by path
  Unit *unit = nullptr;                             // being streamed
  uint64_t variableOffset = 0;
  uint64_t valuesSeen = 0;
  uint32_t valueSize = 8;
  bool tee = false; // the partner's values also go to its spill: a time axis, looked up later
  double partner[PIECE];
};

int32_t visitUnguarded(void *context, const QntMatrix *matrix, const QntPlace *place) {
  auto &walk = *static_cast<Walk *>(context);
  const uint32_t depth = place->depth;
  walk.paths.resize(depth);
  walk.inArray.resize(depth);
  std::string path = depth ? walk.paths[depth - 1] : std::string();
  if (depth == 0) {
    path.assign(matrix->name, matrix->nameLength);
    walk.variableOffset = matrix->offset;
    walk.valuesSeen = 0;
    showProgress(*walk.diff, walk.side, matrix->offset);
  } else if (place->cellNumber) {
    path += "{" + std::to_string(place->cellNumber) + "}";
  } else {
    if (place->elementNumber) path += "(" + std::to_string(place->elementNumber) + ")";
    path += ".";
    path += place->fieldName ? place->fieldName : "";
  }
  walk.paths.push_back(std::move(path));
  walk.inArray.push_back(depth && (walk.inArray[depth - 1] || place->elementNumber));
  return 0;
}

// Moves the first file's next matrix, whole, from the hand-over into its spill.
bool spillHead(Diff &diff) {
  Handoff &handoff = *diff.handoff;
  const Item *head = handoff.head();
  Side &side = diff.sides[0];
  side.units.emplace_back();
  Unit &unit = side.units.back();
  unit.numElements = head->numElements;
  unit.isComplex = head->isComplex;
  unit.offset = side.spill.written;
  handoff.takeStart();
  double piece[PIECE];
  for (uint64_t left = unit.numElements * (unit.isComplex ? 2 : 1); left > 0;) {
    const size_t step = size_t(std::min<uint64_t>(left, PIECE));
    if (!handoff.read(piece, step) || !side.spill.append(piece, step)) return false;
    left -= step;
  }
  return true;
}

// Whether a matrix of the first file may give the time of rows: a structure's "time" field or
// the vector --time names. Its values are kept in the spill even when compared at once.
bool mayBeTime(const Diff &diff, const std::string &path) {
  const char *time = diff.options->timePath;
  return (time && path == time) ||
         (path.size() > 5 && path.compare(path.size() - 5, 5, ".time") == 0);
}

// A matrix of the second file, with the first file read beside it: compared as the two come
// when the first file's next matrix has the same path and size, else held in the spill. The
// first file's matrices inside structure arrays are held, since they may pair by label.
int32_t wantsInStep(Walk &walk, const QntMatrix &matrix) {
  Diff &diff = *walk.diff;
  Side &first = diff.sides[0];
  Side &second = diff.sides[1];
  const Item *head = diff.handoff->head();
  while (head && head->inArray) {
    if (!spillHead(diff)) return 2;
    head = diff.handoff->head();
  }
  second.units.emplace_back();
  Unit &unit = second.units.back();
  unit.numElements = matrix.numElements;
  unit.isComplex = matrix.isComplex;
  walk.unit = &unit;
  walk.valueSize = matrix.elementSize ? matrix.elementSize : 8;
  walk.tee = false;
  const std::string &path = walk.paths.back();
  if (head && !walk.inArray.back() && head->path == path &&
      head->numElements == matrix.numElements && head->isComplex == matrix.isComplex) {
    walk.tee = mayBeTime(diff, path);
    first.units.emplace_back();
    Unit &partner = first.units.back();
    partner.numElements = head->numElements;
    partner.isComplex = head->isComplex;
    if (walk.tee) partner.offset = first.spill.written;
    diff.handoff->takeStart();
    unit.partner = first.units.size() - 1;
  } else {
    unit.offset = second.spill.written;
  }
  return 1;
}

int32_t wantsUnguarded(void *context, const QntMatrix *matrix) {
  auto &walk = *static_cast<Walk *>(context);
  // 64-bit integers are kept, so that they are compared exactly rather than as doubles.
  if (matrix->arrayClass == QNT_CLASS_INT64 || matrix->arrayClass == QNT_CLASS_UINT64) return 0;
  Diff &diff = *walk.diff;
  if (diff.threaded && walk.side == 0) {
    diff.handoff->startUnit(walk.paths.back(), *matrix, walk.inArray.back());
    walk.valueSize = matrix->elementSize ? matrix->elementSize : 8;
    return 1;
  }
  if (diff.threaded) return wantsInStep(walk, *matrix);
  Side &side = walk.diff->sides[walk.side];
  side.units.emplace_back();
  Unit &unit = side.units.back();
  unit.numElements = matrix->numElements;
  unit.isComplex = matrix->isComplex;
  walk.unit = &unit;
  walk.valueSize = matrix->elementSize ? matrix->elementSize : 8;
  const std::string &path = walk.paths.back();
  const uint64_t number = side.units.size() - 1;
  if (walk.side == 0) {
    if (!walk.inArray.back()) walk.index->emplace(path, number);
  } else if (!walk.inArray.back()) {
    const auto found = walk.index->find(path);
    if (found != walk.index->end()) {
      const Unit &first = walk.diff->sides[0].units[found->second];
      if (first.numElements == unit.numElements && first.isComplex == unit.isComplex)
        unit.partner = found->second;
    }
  }
  if (unit.partner == NO_UNIT) unit.offset = side.spill.written;
  return 1;
}

int32_t takeUnguarded(void *context, const QntMatrix *matrix, int32_t part, uint64_t first,
                      const double *values, size_t count) {
  auto &walk = *static_cast<Walk *>(context);
  Diff &diff = *walk.diff;
  walk.valuesSeen += count;
  showProgress(diff, walk.side, walk.variableOffset + walk.valuesSeen * walk.valueSize);
  if (diff.threaded && walk.side == 0) return diff.handoff->putValues(values, count) ? 0 : 1;
  Side &side = diff.sides[walk.side];
  Unit &unit = *walk.unit;
  if (unit.partner == NO_UNIT) return side.spill.append(values, count) ? 0 : 1;
  if (diff.threaded) {
    Side &firstSide = diff.sides[0];
    for (size_t done = 0; done < count;) {
      const size_t step = std::min(count - done, PIECE);
      if (!diff.handoff->read(walk.partner, step) ||
          (walk.tee && !firstSide.spill.append(walk.partner, step)))
        return 1;
      compareValues(unit.parts[part ? 1 : 0], walk.partner, values + done, step, first + done,
                    diff.tolerance, diff.shownCap);
      done += step;
    }
    return 0;
  }
  Side &firstSide = diff.sides[0];
  const Unit &partner = firstSide.units[unit.partner];
  const uint64_t base = partner.offset + (part ? matrix->numElements : 0);
  for (size_t done = 0; done < count;) {
    const size_t step = std::min(count - done, PIECE);
    if (!firstSide.spill.read(base + first + done, walk.partner, step)) return 1;
    compareValues(unit.parts[part ? 1 : 0], walk.partner, values + done, step, first + done,
                  diff.tolerance, diff.shownCap);
    done += step;
  }
  return 0;
}

// The callbacks as the reader calls them: nothing thrown leaves them, a failed allocation ends
// the walk and is told as the side's.
template <typename Call> int32_t guarded(void *context, Call call) {
  auto &walk = *static_cast<Walk *>(context);
  try {
    return call();
  } catch (const std::bad_alloc &) {
    walk.diff->sides[walk.side].walkFault = true;
    return 2;
  }
}
int32_t visitMatrix(void *context, const QntMatrix *matrix, const QntPlace *place) {
  return guarded(context, [&] { return visitUnguarded(context, matrix, place); });
}
int32_t wantsMatrix(void *context, const QntMatrix *matrix) {
  return guarded(context, [&] { return wantsUnguarded(context, matrix); });
}
int32_t takeValues(void *context, const QntMatrix *matrix, int32_t part, uint64_t first,
                   const double *values, size_t count) {
  return guarded(context,
                 [&] { return takeUnguarded(context, matrix, part, first, values, count); });
}

// Maps the streamed records of a file, in the order the walk met them, to their units.
void numberUnits(Side &side, const QntMatrix *matrix, uint64_t &next) {
  if (matrix->isStreamed) {
    side.unitOf[matrix] = next++;
    return;
  }
  if (matrix->arrayClass == QNT_CLASS_STRUCT && matrix->fieldValues) {
    for (uint64_t e = 0; e < matrix->numElements; ++e)
      for (uint32_t f = 0; f < matrix->numFields; ++f)
        numberUnits(side, sx_QntFieldValue(matrix, e, f), next);
  } else if (matrix->arrayClass == QNT_CLASS_CELL && matrix->cells) {
    for (uint64_t k = 0; k < matrix->numElements; ++k)
      numberUnits(side, sx_QntCell(matrix, k), next);
  }
}

// The reader's options for a pass of the diff: every variable (or the one the path starts
// with) walked with its numeric matrices streamed, nested ones too, and its records kept.
QntOptions passOptions(const Diff &diff, Walk &walk) {
  const QntDiffOptions &given = *diff.options;
  QntOptions options{};
  options.values = given.path ? given.path : "*";
  options.keep = given.path ? QNT_KEEP_NAMED : QNT_KEEP_EVERY;
  options.allocator = given.allocator;
  options.inflateLimit = given.inflateLimit;
  options.context = &walk;
  options.visit = visitMatrix;
  options.valueSink = {wantsMatrix, takeValues, &walk};
  options.sinkMembers = 1;
  // With a path, the time axis is read in the same pass.
  options.moreValues = given.path ? given.timePath : nullptr;
  return options;
}

std::string spillFault(const Side &side) {
  return std::string(side.name) +
         ": the values could not be held in a temporary file: " + std::strerror(side.spill.error);
}

// Why a pass over side failed: its spill, the other side's spill it was compared against, or
// the file.
std::string passFault(const Diff &diff, int which) {
  const Side &side = diff.sides[which];
  if (side.walkFault) return std::string(side.name) + ": out of memory";
  if (side.spill.error) return spillFault(side);
  if (which == 1 && diff.sides[0].spill.error) return spillFault(diff.sides[0]);
  return std::string(side.name) + ": " + side.file.message;
}

// After a pass: the spill written out, and the streamed records numbered as they came.
bool endPass(Diff &diff, int which) {
  Side &side = diff.sides[which];
  side.opened = true;
  if (side.spill.fd >= 0 && !side.spill.flush()) {
    diff.fault = spillFault(side);
    return false;
  }
  uint64_t next = 0;
  for (uint32_t v = 0; v < side.file.numVariables; ++v)
    numberUnits(side, &side.file.matrices[v], next);
  if (next != side.units.size()) {
    diff.fault = std::string(side.name) + ": the values read do not match the matrices";
    return false;
  }
  return true;
}

// One file after the other: the first whole into its spill, then the second against it.
bool readOneAfterTheOther(Diff &diff) {
  std::unordered_map<std::string, uint64_t> index;
  for (int which = 0; which < 2; ++which) {
    Side &side = diff.sides[which];
    auto walk = std::make_unique<Walk>();
    walk->diff = &diff;
    walk->side = which;
    walk->index = &index;
    const QntOptions options = passOptions(diff, *walk);
    if (sx_QntOpen(side.name, &side.file, &options) != 0) {
      diff.fault = passFault(diff, which);
      return false;
    }
    if (!endPass(diff, which)) return false;
  }
  return true;
}

// Both files at once: the first on a thread of its own, handing its values over, the second
// on this one, compared against them as both are read.
bool readSideBySide(Diff &diff) {
  Handoff handoff;
  diff.handoff = &handoff;
  auto walkA = std::make_unique<Walk>();
  walkA->diff = &diff;
  walkA->side = 0;
  auto walkB = std::make_unique<Walk>();
  walkB->diff = &diff;
  walkB->side = 1;
  const QntOptions optionsA = passOptions(diff, *walkA);
  const QntOptions optionsB = passOptions(diff, *walkB);
  int32_t statusA = 1;
  std::thread reader([&] {
    statusA = sx_QntOpen(diff.sides[0].name, &diff.sides[0].file, &optionsA);
    handoff.finish();
  });
  bool ok = sx_QntOpen(diff.sides[1].name, &diff.sides[1].file, &optionsB) == 0;
  bool drained = ok;
  if (ok) diff.sides[1].opened = true;
  // What the second file did not take waits in the first file's spill.
  while (drained && handoff.head())
    drained = spillHead(diff);
  if (!drained) handoff.cancel();
  reader.join();
  diff.handoff = nullptr;
  if (statusA == 0) diff.sides[0].opened = true;
  // The first file's own fault comes first; a walk the comparison ended tells nothing.
  if (statusA != 0 && !handoff.wasRefused()) {
    diff.fault = passFault(diff, 0);
    return false;
  }
  if (!ok) {
    diff.fault = passFault(diff, 1);
    return false;
  }
  if (!drained) {
    diff.fault = spillFault(diff.sides[0]);
    return false;
  }
  if (statusA != 0) {
    diff.fault = passFault(diff, 0);
    return false;
  }
  return endPass(diff, 0) && endPass(diff, 1);
}

// ---- Writing what differs.

template <typename Number> void putNumber(Number value, FILE *out) {
  char text[64];
  std::to_chars_result result;
  if constexpr (std::is_floating_point_v<Number>) {
    if (std::isnan(value)) {
      std::fputs("NaN", out);
      return;
    }
    if (std::isinf(value)) {
      std::fputs(value < 0 ? "-Inf" : "Inf", out);
      return;
    }
    result = std::to_chars(text, text + sizeof text, value, std::chars_format::general);
  } else {
    result = std::to_chars(text, text + sizeof text, value);
  }
  std::fwrite(text, 1, static_cast<size_t>(result.ptr - text), out);
}

void putCharacter(uint32_t c, FILE *out) {
  char bytes[4];
  const size_t n = qnt::encodeUtf8(c, bytes);
  std::fputc('\'', out);
  sx_QntPutText(bytes, n, out);
  std::fputc('\'', out);
}

// A value as its class holds it, in the shortest form that reads back exactly.
void putValue(int32_t arrayClass, double value, FILE *out) {
  switch (arrayClass) {
  case QNT_CLASS_SINGLE:
    putNumber(static_cast<float>(value), out);
    return;
  case QNT_CLASS_CHAR:
    if (value >= 0 && value <= 0x10FFFF) {
      putCharacter(static_cast<uint32_t>(value), out);
      return;
    }
    break;
  case QNT_CLASS_INT8:
  case QNT_CLASS_UINT8:
  case QNT_CLASS_INT16:
  case QNT_CLASS_UINT16:
  case QNT_CLASS_INT32:
  case QNT_CLASS_UINT32:
    if (value >= -2147483648.0 && value <= 4294967295.0) {
      putNumber(static_cast<int64_t>(value), out);
      return;
    }
    break;
  default:
    break;
  }
  putNumber(value, out);
}

void putDimensions(const QntMatrix *matrix, FILE *out) {
  for (uint32_t d = 0; d < matrix->nDims; ++d)
    std::fprintf(out, d ? "x%" PRIu32 : "%" PRIu32, matrix->dims[d]);
}

// The index of value number index as the listing writes positions: (row,column,...), from 1.
void putIndex(const QntMatrix *matrix, uint64_t index, FILE *out) {
  std::fputc('(', out);
  for (uint32_t d = 0; d < matrix->nDims; ++d) {
    const uint64_t extent = matrix->dims[d] ? matrix->dims[d] : 1;
    std::fprintf(out, d ? ",%" PRIu64 : "%" PRIu64, index % extent + 1);
    index /= extent;
  }
  std::fputc(')', out);
}

// One matrix's differences: its path written once, before the first of them.
class Finding {
public:
  Finding(Diff &diff, std::string path) : diff(diff), path(std::move(path)) {}
  // Starts a line of the finding, after the heading; false in brief mode, which writes none.
  bool line() {
    diff.different = true;
    if (!headed) {
      sx_QntPutText(path.data(), path.size(), diff.out);
      std::fputc('\n', diff.out);
      headed = true;
    }
    if (diff.options->brief) return false;
    std::fputs("  ", diff.out);
    return true;
  }
  FILE *out() const { return diff.out; }

private:
  Diff &diff;
  std::string path;
  bool headed = false;
};

// The time axis of a log: the first file's vector giving each row's time.
struct TimeAxis {
  const QntMatrix *matrix = nullptr;
};

// ---- Values of one part of a matrix, read in pieces: from a spill, a record, or zeros.

struct Source {
  Spill *spill = nullptr;
  uint64_t base = 0;
  const QntMatrix *record = nullptr;
  uint8_t imaginary = 0;
  bool read(uint64_t first, double *out, size_t count) {
    if (spill) return spill->read(base + first, out, count);
    for (size_t i = 0; i < count; ++i)
      out[i] = record ? sx_QntGetDouble(record, imaginary, first + i) : 0;
    return true;
  }
};

// Where the values of a part of matrix lie; false when they were not kept (cannot happen for a
// matrix the walk read).
bool sourceOf(Side &side, const QntMatrix *matrix, int part, Source &source) {
  source = Source{};
  if (part == 1 && !matrix->isComplex) return true; // zeros
  if (matrix->isStreamed) {
    const auto found = side.unitOf.find(matrix);
    if (found == side.unitOf.end()) return false;
    const Unit &unit = side.units[found->second];
    if (unit.offset == NO_UNIT) return false;
    source.spill = &side.spill;
    source.base = unit.offset + (part ? unit.numElements : 0);
    return true;
  }
  if (!matrix->hasValues) return false;
  source.record = matrix;
  source.imaginary = static_cast<uint8_t>(part);
  return true;
}

bool timeOfRow(Diff &diff, const TimeAxis &time, const QntMatrix *matrix, uint64_t index,
               double &value) {
  const QntMatrix *axis = time.matrix;
  if (!axis || axis == matrix || matrix->nDims < 2 || axis->numElements == 0) return false;
  uint64_t row = 0;
  if (matrix->nDims == 2) {
    if (axis->numElements != matrix->dims[0]) return false;
    row = index % matrix->dims[0];
  } else {
    uint64_t page = 1;
    for (uint32_t d = 0; d + 1 < matrix->nDims; ++d)
      page *= matrix->dims[d];
    if (page == 0 || axis->numElements != matrix->dims[matrix->nDims - 1]) return false;
    row = index / page;
  }
  Source source;
  return sourceOf(diff.sides[0], axis, 0, source) && source.read(row, &value, 1);
}

void reportValues(Diff &diff, Finding &finding, const ValueDiff &values, int part,
                  const QntMatrix *a, const QntMatrix *b, const TimeAxis &time) {
  if (values.differing == 0 || !finding.line()) return;
  FILE *out = finding.out();
  const bool text = a->arrayClass == QNT_CLASS_CHAR;
  const char *what = text                           ? "characters"
                     : part                         ? "imaginary parts"
                     : a->isComplex || b->isComplex ? "real parts"
                                                    : "values";
  std::fprintf(out, "%" PRIu64 " of %" PRIu64 " %s differ", values.differing, values.compared,
               what);
  if (values.largestAbsoluteAt != NO_UNIT && !text) {
    std::fputs("; largest absolute difference ", out);
    putNumber(values.largestAbsolute, out);
    std::fputs(" at ", out);
    putIndex(a, values.largestAbsoluteAt, out);
    std::fputs(", relative ", out);
    putNumber(values.largestRelative, out);
    std::fputs(" at ", out);
    putIndex(a, values.largestRelativeAt, out);
  }
  std::fputc('\n', out);
  for (const Shown &shown : values.shown) {
    finding.line();
    putIndex(a, shown.index, out);
    double at = 0;
    if (timeOfRow(diff, time, a, shown.index, at)) {
      std::fputs(" time ", out);
      putNumber(at, out);
    }
    std::fputs(": ", out);
    putValue(a->arrayClass, shown.a, out);
    std::fputs(" | ", out);
    putValue(b->arrayClass, shown.b, out);
    std::fputc('\n', out);
  }
}

// The nonzeros of one column of a sparse matrix by row, the first of a repeated row only (as
// element access finds it).
void columnEntries(const QntMatrix *m, uint64_t column,
                   std::vector<std::pair<uint32_t, uint32_t>> &out) {
  out.clear();
  for (uint32_t k = m->columnStarts[column]; k < m->columnStarts[column + 1]; ++k)
    out.emplace_back(m->rowIndices[k], k);
  if (!m->rowsAscending) {
    std::stable_sort(out.begin(), out.end(),
                     [](const auto &x, const auto &y) { return x.first < y.first; });
    out.erase(std::unique(out.begin(), out.end(),
                          [](const auto &x, const auto &y) { return x.first == y.first; }),
              out.end());
  }
}

// Two sparse matrices of one shape: only the positions where either stores a value are
// compared (zeros elsewhere agree), column by column, in index order.
void compareSparse(Diff &diff, const QntMatrix *a, const QntMatrix *b, int part,
                   ValueDiff &values) {
  const auto *valuesA = reinterpret_cast<const double *>(part ? a->imagData : a->realData);
  const auto *valuesB = reinterpret_cast<const double *>(part ? b->imagData : b->realData);
  const uint64_t rows = a->dims[0];
  const uint64_t columns = a->dims[1];
  std::vector<std::pair<uint32_t, uint32_t>> inA, inB;
  uint64_t compared = 0;
  for (uint64_t c = 0; c < columns; ++c) {
    columnEntries(a, c, inA);
    columnEntries(b, c, inB);
    size_t i = 0, j = 0;
    while (i < inA.size() || j < inB.size()) {
      const uint32_t rowA = i < inA.size() ? inA[i].first : UINT32_MAX;
      const uint32_t rowB = j < inB.size() ? inB[j].first : UINT32_MAX;
      const uint32_t row = std::min(rowA, rowB);
      const double x = row == rowA && valuesA ? valuesA[inA[i++].second] : 0;
      const double y = row == rowB && valuesB ? valuesB[inB[j++].second] : 0;
      compareValues(values, &x, &y, 1, c * rows + row, diff.tolerance, diff.shownCap);
      ++compared;
    }
  }
  values.compared += a->numElements - compared;
}

bool compareParts(Diff &diff, const QntMatrix *a, const QntMatrix *b, Finding &finding,
                  const TimeAxis &time) {
  Side &sideA = diff.sides[0];
  Side &sideB = diff.sides[1];
  // Compared already, as the second file was read.
  const Unit *live = nullptr;
  if (b->isStreamed && a->isStreamed) {
    const auto unitB = sideB.unitOf.find(b);
    const auto unitA = sideA.unitOf.find(a);
    if (unitB != sideB.unitOf.end() && unitA != sideA.unitOf.end() &&
        sideB.units[unitB->second].partner == unitA->second)
      live = &sideB.units[unitB->second];
  }
  const int parts = a->isComplex || b->isComplex ? 2 : 1;
  for (int part = 0; part < parts; ++part) {
    if (live) {
      reportValues(diff, finding, live->parts[part], part, a, b, time);
      continue;
    }
    if (a->arrayClass == QNT_CLASS_SPARSE && b->arrayClass == QNT_CLASS_SPARSE && a->hasValues &&
        b->hasValues && a->nDims == 2 && a->columnStarts && b->columnStarts) {
      ValueDiff values;
      compareSparse(diff, a, b, part, values);
      reportValues(diff, finding, values, part, a, b, time);
      continue;
    }
    Source sourceA, sourceB;
    if (!sourceOf(sideA, a, part, sourceA) || !sourceOf(sideB, b, part, sourceB)) {
      diff.fault = "the values of a matrix were not read";
      return false;
    }
    ValueDiff values;
    double bufferA[PIECE], bufferB[PIECE];
    for (uint64_t first = 0; first < a->numElements;) {
      const size_t step = size_t(std::min<uint64_t>(a->numElements - first, PIECE));
      if (!sourceA.read(first, bufferA, step) || !sourceB.read(first, bufferB, step)) {
        diff.fault =
            std::string("reading back the values held in a temporary file: ") + std::strerror(EIO);
        return false;
      }
      compareValues(values, bufferA, bufferB, step, first, diff.tolerance, diff.shownCap);
      first += step;
    }
    reportValues(diff, finding, values, part, a, b, time);
  }
  return true;
}

// 64-bit integers kept whole: compared exactly where the classes agree.
bool compareWideIntegers(Diff &diff, const QntMatrix *a, const QntMatrix *b, Finding &finding) {
  ValueDiff values;
  for (uint64_t i = 0; i < a->numElements; ++i) {
    const uint64_t bitsA = sx_QntGetBits(a, 0, i);
    const uint64_t bitsB = sx_QntGetBits(b, 0, i);
    ++values.compared;
    if (bitsA == bitsB) continue;
    const double x = a->arrayClass == QNT_CLASS_INT64 ? double(int64_t(bitsA)) : double(bitsA);
    const double y = b->arrayClass == QNT_CLASS_INT64 ? double(int64_t(bitsB)) : double(bitsB);
    if (diff.tolerance.absolute + diff.tolerance.relative > 0 && x != y &&
        sameValue(x, y, diff.tolerance))
      continue;
    ++values.differing;
    if (values.shown.size() < diff.shownCap) values.shown.push_back({i, 0, 0});
  }
  if (values.differing == 0 || !finding.line()) return true;
  FILE *out = finding.out();
  std::fprintf(out, "%" PRIu64 " of %" PRIu64 " values differ\n", values.differing,
               values.compared);
  for (const Shown &shown : values.shown) {
    finding.line();
    putIndex(a, shown.index, out);
    std::fputs(": ", out);
    const uint64_t bitsA = sx_QntGetBits(a, 0, shown.index);
    const uint64_t bitsB = sx_QntGetBits(b, 0, shown.index);
    if (a->arrayClass == QNT_CLASS_INT64)
      putNumber(int64_t(bitsA), out);
    else
      putNumber(bitsA, out);
    std::fputs(" | ", out);
    if (b->arrayClass == QNT_CLASS_INT64)
      putNumber(int64_t(bitsB), out);
    else
      putNumber(bitsB, out);
    std::fputc('\n', out);
  }
  return true;
}

bool compareMatrices(Diff &diff, const QntMatrix *a, const QntMatrix *b, const std::string &path,
                     TimeAxis time);

void reportOnlyIn(Diff &diff, const std::string &path, int which) {
  Finding finding(diff, path);
  if (finding.line()) {
    std::fputs("only in ", diff.out);
    sx_QntPutText(diff.sides[which].name, std::strlen(diff.sides[which].name), diff.out);
    std::fputc('\n', diff.out);
  }
}

std::string elementPath(const std::string &path, const QntMatrix *matrix, uint64_t element) {
  return matrix->numElements == 1 ? path : path + "(" + std::to_string(element + 1) + ")";
}

// The text of a structure element's "label" field; false where it has none.
bool labelOf(const QntMatrix *matrix, uint64_t element, int32_t field, std::string &label) {
  const QntMatrix *value = sx_QntFieldValue(matrix, element, uint32_t(field));
  if (!value || value->arrayClass != QNT_CLASS_CHAR || !value->hasValues || value->numElements == 0)
    return false;
  label.clear();
  for (uint64_t i = 0; i < value->numElements; ++i) {
    const uint64_t c = sx_QntGetBits(value, 0, i);
    label.append(reinterpret_cast<const char *>(&c), 4); // code points, compared only
  }
  return true;
}

// Element pairs of two structure arrays: by label where every element of both has a label
// and no label repeats within a file, otherwise by index.
std::vector<std::pair<uint64_t, uint64_t>> pairElements(const QntMatrix *a, const QntMatrix *b,
                                                        std::vector<uint64_t> &onlyA,
                                                        std::vector<uint64_t> &onlyB) {
  std::vector<std::pair<uint64_t, uint64_t>> pairs;
  const int32_t labelA = sx_QntFindField(a, "label");
  const int32_t labelB = sx_QntFindField(b, "label");
  bool byLabel = labelA >= 0 && labelB >= 0 && (a->numElements > 1 || b->numElements > 1);
  std::unordered_map<std::string, uint64_t> labelsA, labelsB;
  std::string label;
  for (uint64_t e = 0; byLabel && e < a->numElements; ++e)
    byLabel = labelOf(a, e, labelA, label) && labelsA.emplace(label, e).second;
  for (uint64_t e = 0; byLabel && e < b->numElements; ++e)
    byLabel = labelOf(b, e, labelB, label) && labelsB.emplace(label, e).second;
  if (!byLabel) {
    const uint64_t common = std::min(a->numElements, b->numElements);
    for (uint64_t e = 0; e < common; ++e)
      pairs.emplace_back(e, e);
    for (uint64_t e = common; e < a->numElements; ++e)
      onlyA.push_back(e);
    for (uint64_t e = common; e < b->numElements; ++e)
      onlyB.push_back(e);
    return pairs;
  }
  for (uint64_t e = 0; e < a->numElements; ++e) {
    labelOf(a, e, labelA, label);
    const auto found = labelsB.find(label);
    if (found == labelsB.end())
      onlyA.push_back(e);
    else
      pairs.emplace_back(e, found->second);
  }
  for (uint64_t e = 0; e < b->numElements; ++e) {
    labelOf(b, e, labelB, label);
    if (labelsA.find(label) == labelsA.end()) onlyB.push_back(e);
  }
  return pairs;
}

// The time of a structure log: its own numeric "time" vector.
TimeAxis ownTime(const QntMatrix *structure, TimeAxis inherited) {
  const int32_t field = sx_QntFindField(structure, "time");
  if (field < 0 || structure->numElements != 1) return inherited;
  const QntMatrix *time = sx_QntFieldValue(structure, 0, uint32_t(field));
  if (!time || time->isComplex || time->arrayClass < QNT_CLASS_DOUBLE ||
      time->arrayClass > QNT_CLASS_UINT64)
    return inherited;
  return TimeAxis{time};
}

// The field of y that matches field f of x: the same name, and where a name repeats, the same
// occurrence of it; -1 where there is none.
int32_t matchingField(const QntMatrix *x, uint32_t f, const QntMatrix *y) {
  const char *name = sx_QntFieldName(x, f);
  uint32_t before = 0;
  for (uint32_t g = 0; g < f; ++g)
    if (std::strcmp(sx_QntFieldName(x, g), name) == 0) ++before;
  for (uint32_t g = 0; g < y->numFields; ++g)
    if (std::strcmp(sx_QntFieldName(y, g), name) == 0 && before-- == 0) return int32_t(g);
  return -1;
}

// Fields matched by name in element ea of a and eb of b; fields in one of them only are told
// once for the whole structure, by the caller.
bool compareElements(Diff &diff, const QntMatrix *a, uint64_t ea, const QntMatrix *b, uint64_t eb,
                     const std::string &path, const TimeAxis &time) {
  for (uint32_t f = 0; f < a->numFields; ++f) {
    const char *name = sx_QntFieldName(a, f);
    const int32_t g = matchingField(a, f, b);
    if (g < 0) continue;
    if (!compareMatrices(diff, sx_QntFieldValue(a, ea, f), sx_QntFieldValue(b, eb, uint32_t(g)),
                         path + "." + name, time))
      return false;
  }
  return true;
}

void reportFieldsOnlyIn(Diff &diff, const QntMatrix *x, const QntMatrix *y, const std::string &path,
                        int which) {
  for (uint32_t f = 0; f < x->numFields; ++f) {
    if (matchingField(x, f, y) < 0) reportOnlyIn(diff, path + "." + sx_QntFieldName(x, f), which);
  }
}

bool compareStructures(Diff &diff, const QntMatrix *a, const QntMatrix *b, const std::string &path,
                       const TimeAxis &inherited) {
  reportFieldsOnlyIn(diff, a, b, path, 0);
  reportFieldsOnlyIn(diff, b, a, path, 1);
  const TimeAxis time = ownTime(a, inherited);
  std::vector<uint64_t> onlyA, onlyB;
  const auto pairs = pairElements(a, b, onlyA, onlyB);
  for (const auto &[ea, eb] : pairs)
    if (!compareElements(diff, a, ea, b, eb, elementPath(path, a, ea), time)) return false;
  for (uint64_t e : onlyA)
    reportOnlyIn(diff, path + "(" + std::to_string(e + 1) + ")", 0);
  for (uint64_t e : onlyB)
    reportOnlyIn(diff, path + "(" + std::to_string(e + 1) + ")", 1);
  return true;
}

bool sameDimensions(const QntMatrix *a, const QntMatrix *b) {
  if (a->nDims != b->nDims) return false;
  for (uint32_t d = 0; d < a->nDims; ++d)
    if (a->dims[d] != b->dims[d]) return false;
  return true;
}

bool isNumeric(int32_t arrayClass) {
  return arrayClass == QNT_CLASS_SPARSE ||
         (arrayClass >= QNT_CLASS_DOUBLE && arrayClass <= QNT_CLASS_UINT64);
}

// Storage first (class, dimensions, complexity, logical flag, sparsity), then the members or
// values where the two can be compared.
bool compareMatrices(Diff &diff, const QntMatrix *a, const QntMatrix *b, const std::string &path,
                     TimeAxis time) {
  Finding finding(diff, path);
  FILE *out = diff.out;
  const bool sparseA = a->arrayClass == QNT_CLASS_SPARSE;
  const bool sparseB = b->arrayClass == QNT_CLASS_SPARSE;
  if (!a->isSupported || !b->isSupported) {
    if ((a->arrayClass != b->arrayClass || !sameDimensions(a, b)) && finding.line())
      std::fprintf(out, "class %" PRId32 " | %" PRId32 " (not read)\n", a->arrayClass,
                   b->arrayClass);
    return true;
  }
  if (sparseA != sparseB && finding.line())
    std::fprintf(out, "storage: %s | %s\n", sparseA ? "sparse" : "dense",
                 sparseB ? "sparse" : "dense");
  const int32_t classA = sparseA ? QNT_CLASS_DOUBLE : a->arrayClass;
  const int32_t classB = sparseB ? QNT_CLASS_DOUBLE : b->arrayClass;
  if (classA != classB && finding.line())
    std::fprintf(out, "class: %s | %s\n", sx_QntClassName(classA), sx_QntClassName(classB));
  const bool sameShape = sameDimensions(a, b);
  if (!sameShape && finding.line()) {
    std::fputs("dimensions: ", out);
    putDimensions(a, out);
    std::fputs(" | ", out);
    putDimensions(b, out);
    std::fputc('\n', out);
  }
  if (a->isComplex != b->isComplex && finding.line())
    std::fprintf(out, "complexity: %s | %s\n", a->isComplex ? "complex" : "real",
                 b->isComplex ? "complex" : "real");
  if (a->isLogical != b->isLogical && finding.line())
    std::fprintf(out, "logical: %s | %s\n", a->isLogical ? "yes" : "no",
                 b->isLogical ? "yes" : "no");

  if (a->arrayClass == QNT_CLASS_STRUCT || b->arrayClass == QNT_CLASS_STRUCT) {
    return a->arrayClass != b->arrayClass || compareStructures(diff, a, b, path, time);
  }
  if (a->arrayClass == QNT_CLASS_CELL || b->arrayClass == QNT_CLASS_CELL) {
    if (a->arrayClass != b->arrayClass || !sameShape) return true;
    for (uint64_t k = 0; k < a->numElements; ++k)
      if (!compareMatrices(diff, sx_QntCell(a, k), sx_QntCell(b, k),
                           path + "{" + std::to_string(k + 1) + "}", time))
        return false;
    return true;
  }
  const bool textA = a->arrayClass == QNT_CLASS_CHAR;
  const bool textB = b->arrayClass == QNT_CLASS_CHAR;
  // Text with text, numbers with numbers; and values only where the shapes agree.
  if (textA != textB || !sameShape ||
      !(textA || (isNumeric(a->arrayClass) && isNumeric(b->arrayClass))))
    return true;
  const auto wide = [](int32_t c) { return c == QNT_CLASS_INT64 || c == QNT_CLASS_UINT64; };
  if (wide(a->arrayClass) && wide(b->arrayClass)) return compareWideIntegers(diff, a, b, finding);
  if (textA) {
    // Characters match exactly, whatever the tolerance.
    const Tolerance tolerance = diff.tolerance;
    diff.tolerance = Tolerance{0, 0};
    const bool done = compareParts(diff, a, b, finding, TimeAxis{});
    diff.tolerance = tolerance;
    return done;
  }
  return compareParts(diff, a, b, finding, time);
}

// Every variable of the first file against the one of the same name in the second, then those
// of the second file alone. Names are looked up in a table, so the order does not matter.
bool compareFiles(Diff &diff, const TimeAxis &time) {
  const QntFile &fileA = diff.sides[0].file;
  const QntFile &fileB = diff.sides[1].file;
  std::unordered_map<std::string, const QntMatrix *> namesA, namesB;
  for (uint32_t v = 0; v < fileA.numVariables; ++v)
    namesA.emplace(std::string(fileA.matrices[v].name, fileA.matrices[v].nameLength),
                   &fileA.matrices[v]);
  for (uint32_t v = 0; v < fileB.numVariables; ++v)
    namesB.emplace(std::string(fileB.matrices[v].name, fileB.matrices[v].nameLength),
                   &fileB.matrices[v]);
  for (uint32_t v = 0; v < fileA.numVariables; ++v) {
    const QntMatrix *a = &fileA.matrices[v];
    std::string name(a->name, a->nameLength);
    const auto found = namesB.find(name);
    if (namesA[name] != a) continue; // a repeated name: its first variable is compared
    if (found == namesB.end())
      reportOnlyIn(diff, name, 0);
    else if (!compareMatrices(diff, a, found->second, name, time))
      return false;
  }
  for (uint32_t v = 0; v < fileB.numVariables; ++v) {
    const QntMatrix *b = &fileB.matrices[v];
    std::string name(b->name, b->nameLength);
    if (namesB[name] == b && namesA.find(name) == namesA.end()) reportOnlyIn(diff, name, 1);
  }
  return true;
}

// Outcome of resolving the command line's path in one file.
struct Found {
  const QntMatrix *matrix = nullptr;
  uint64_t element = QNT_WHOLE;
  int32_t status = QNT_PATH_NOT_IN_FILE;
  std::string message;
};

Found findPath(const QntFile &file, const char *path) {
  Found found;
  std::vector<char> message(2 * std::strlen(path) + QNT_MESSAGE_SIZE);
  found.status =
      sx_QntFindPath(&file, path, &found.matrix, &found.element, message.data(), message.size());
  found.message = message.data();
  return found;
}

bool comparePath(Diff &diff, const TimeAxis &time) {
  const char *path = diff.options->path;
  const Found a = findPath(diff.sides[0].file, path);
  const Found b = findPath(diff.sides[1].file, path);
  if (a.status == QNT_PATH_MALFORMED || b.status == QNT_PATH_MALFORMED) {
    diff.fault = a.status == QNT_PATH_MALFORMED ? a.message : b.message;
    return false;
  }
  if (a.status != QNT_PATH_FOUND && b.status != QNT_PATH_FOUND) {
    diff.fault = std::string(diff.sides[0].name) + ": " + a.message;
    return false;
  }
  if (a.status != QNT_PATH_FOUND || b.status != QNT_PATH_FOUND) {
    reportOnlyIn(diff, path, a.status == QNT_PATH_FOUND ? 0 : 1);
    return true;
  }
  // A member of a structure log is shown against the log's own time.
  TimeAxis axis = time;
  const std::string variable(path, sx_QntPathNameLength(path));
  const Found log = axis.matrix ? Found{} : findPath(diff.sides[0].file, variable.c_str());
  if (log.status == QNT_PATH_FOUND && log.matrix->arrayClass == QNT_CLASS_STRUCT)
    axis = ownTime(log.matrix, axis);
  if (a.element == QNT_WHOLE && b.element == QNT_WHOLE)
    return compareMatrices(diff, a.matrix, b.matrix, path, axis);
  if (a.element != QNT_WHOLE && b.element != QNT_WHOLE) {
    reportFieldsOnlyIn(diff, a.matrix, b.matrix, path, 0);
    reportFieldsOnlyIn(diff, b.matrix, a.matrix, path, 1);
    return compareElements(diff, a.matrix, a.element, b.matrix, b.element, path,
                           ownTime(a.matrix, axis));
  }
  Finding finding(diff, path);
  if (finding.line()) std::fputs("class: struct element | whole matrix\n", diff.out);
  return true;
}

// The axis --time names, in the first file: a real numeric vector.
bool findTime(Diff &diff, TimeAxis &time) {
  const char *path = diff.options->timePath;
  if (!path) return true;
  const Found found = findPath(diff.sides[0].file, path);
  if (found.status != QNT_PATH_FOUND) {
    diff.fault = std::string(diff.sides[0].name) + ": " + found.message;
    return false;
  }
  const QntMatrix *m = found.matrix;
  if (found.element != QNT_WHOLE || m->isComplex || !isNumeric(m->arrayClass) ||
      m->arrayClass == QNT_CLASS_SPARSE) {
    diff.fault = std::string("--time needs a real numeric vector: ") + path;
    return false;
  }
  time.matrix = m;
  return true;
}

// Whether A and B name one pipe (or device), whose bytes could be read only once between them.
bool onePipe(const char *pathA, const char *pathB) {
  struct stat a {
  }, b{};
  return stat(pathA, &a) == 0 && stat(pathB, &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino && !S_ISREG(a.st_mode);
}

int32_t runDiff(Diff &diff, const char *pathA, const char *pathB) {
  diff.sides[0].name = pathA;
  diff.sides[1].name = pathB;
  if (onePipe(pathA, pathB)) {
    std::fprintf(diff.err, "qntdump: %s and %s are one pipe, which is read only once\n", pathA,
                 pathB);
    return QNT_DIFF_TROUBLE;
  }
  sx_QntProgressStart(&diff.progress.line, sx_QntFileSize(pathA) + sx_QntFileSize(pathB), diff.err,
                      diff.options->progress);
  bool ok = diff.threaded ? readSideBySide(diff) : readOneAfterTheOther(diff);
  TimeAxis time;
  if (ok) ok = findTime(diff, time);
  sx_QntProgressEnd(&diff.progress.line);
  if (ok) ok = diff.options->path ? comparePath(diff, time) : compareFiles(diff, time);
  for (Side &side : diff.sides)
    if (side.opened) sx_QntClose(&side.file);
  if (!ok) {
    std::fprintf(diff.err, "qntdump: %s\n", diff.fault.c_str());
    return QNT_DIFF_TROUBLE;
  }
  return diff.different ? QNT_DIFF_DIFFERENT : QNT_DIFF_EQUAL;
}

} // namespace

int32_t sx_QntDiff(const char *pathA, const char *pathB, const QntDiffOptions *options, FILE *out,
                   FILE *err) noexcept {
  try {
    Diff diff;
    diff.options = options;
    diff.tolerance = Tolerance{options->absolute, options->relative};
    diff.shownCap = options->count;
    diff.out = out;
    diff.err = err;
    // A caller's allocator is called from one thread only.
    diff.threaded = options->allocator.reallocate == nullptr;
    return runDiff(diff, pathA, pathB);
  } catch (const std::bad_alloc &) {
    std::fputs("qntdump: out of memory while comparing the files\n", err);
    return QNT_DIFF_TROUBLE;
  }
}

int32_t sx_QntParseTolerance(const char *text, double *value) noexcept {
  if (!text || !*text) return 1;
  char *end = nullptr;
  errno = 0;
  const double parsed = std::strtod(text, &end);
  if (*end != '\0' || errno == ERANGE || !std::isfinite(parsed) || parsed < 0 ||
      std::isspace(static_cast<unsigned char>(text[0])))
    return 1;
  *value = parsed;
  return 0;
}
