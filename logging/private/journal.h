// The journal's side of the heap seam and of the start and stop of data logging (private to the
// project). While the start creates a journaled logger's variables, the heap seam takes their
// blocks from the journal's shared mapping; a block stays there through resizes until freed.
#pragma once
#include <cstddef>
#include <cstdint>

#include "logging/logconfig.h"
#include "logging/logvar.h"

// ---- The heap seam's path ----

// Whether new blocks come from the journal now.
bool sxi_JournalTakesBlocks();
// A block of `bytes` from the journal (zero-filled when asked), or null when the journal cannot
// give it; the seam then takes the block from the heap, and the journal takes no more.
void *sxi_JournalAllocate(size_t bytes, bool zeroed);
bool sxi_JournalOwns(const void *block);
// Resizes a block the journal owns, keeping its contents: in the journal, or, when the journal
// cannot grow, moved to the heap (the journal keeps the old block). Null when neither can give
// the room; the block then stays as it was.
void *sxi_JournalResize(void *block, size_t bytes);
void sxi_JournalRelease(void *block);
// One request of the heap seam: a zero-filled block where `neighbour` lives, the journal (while
// it can grow) or the heap; null on failure.
void *sxi_HeapAllocZeroedBeside(const void *neighbour, size_t bytes);
// Which buffer of its variable a kept block was.
enum JournalKeptPart { JOURNAL_KEPT_REAL = 1, JOURNAL_KEPT_IMAGINARY = 2, JOURNAL_KEPT_SIZES = 3 };
// Notes in a journal block whose contents went on in the heap (the journal could not grow) the
// variable record it belongs to and which of its buffers it was. A journal that fills keeps its
// file as it stood then, its records pointing at these blocks, so the note stays in the run's
// copy; recovery reads it where a journal's file has it. Nothing unless `block` is the journal's
// and `moved` is not.
void sxi_JournalNoteKept(const void *block, const void *moved, const void *owner,
                         JournalKeptPart part);
// The bytes a block the journal owns was given.
size_t sxi_JournalBlockBytes(const void *block);

// ---- The start and the stop ----

// At the start of data logging: opens the journal when one is asked for and none is open, and
// lets it take the blocks the start makes. Returns whether it does.
bool sxi_JournalBeginStart();
// After the start: a started logger becomes the journal's run; a failed one closes the journal
// and removes its file.
void sxi_JournalEndStart(DataLogger *logger, bool started);
// Output logging begun again takes its blocks from the journal of its logger, if it has one.
bool sxi_JournalBeginOutputs(const DataLogger *logger);
void sxi_JournalEndOutputs(bool began);
bool sxi_JournalBelongsTo(const DataLogger *logger);
// At the stop: the file stays as it stood after the last marked step; releases no longer
// change it.
void sxi_JournalFreeze();
// At the stop, before it changes a journaled block in place: the block's chunk becomes the
// stop's own copy, so that the file keeps the last step whatever the stop does to it.
void sxi_JournalMakePrivate(const void *block);
// At the stop, once the file is written or has failed: every chunk becomes the stop's own copy,
// so that freeing the logger, which clears the links of its records, leaves the file as after
// the last marked step (and a forked copy of the run as it was).
void sxi_JournalMakeAllPrivate();
// After the logger's blocks are freed: the file is removed unless keep; the journal closes.
void sxi_JournalFinish(bool keep);
// The rows a journaled circular buffer holds beyond those asked for (0 for any other).
int32_t sxi_JournalSpareRows(const LogVariable *var);
// Records a journaled variable's spare rows (and its creation step) with its record.
void sxi_JournalNoteVariable(const LogVariable *var, int32_t spareRows);
