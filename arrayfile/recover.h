// Recovering the log of a run that ended without its stop from the run's journal (see
// logging/journal.h): the file the stop would have written after the last completed step,
// through the same writer and replacement rules, and a listing of what the journal holds.
#pragma once
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

// A note about what a damaged or cut journal lost; text is valid during the call only.
typedef void (*JournalNoteFn)(void *context, const char *text);

typedef struct JournalOutcome JournalOutcome;
struct JournalOutcome {
  int32_t failed;        // 1 when the journal was refused or the file not completely written
  int32_t osError;       // the system's error number of the failure, 0 when it has none
  const char *reason;    // the failure for the user; null when not failed
  int64_t steps;         // the completed steps recovered; -1 when the run marked none
  int32_t variables;     // the variables written (or listed)
  int32_t dropped;       // the variables left out because the journal does not hold them whole
  char outputName[4096]; // the file written (or that would be written)
};

// Writes the file of the journal's last completed step to outputName, or, for null, to the name
// the run would have written (in the journal's folder), then removes the journal. A journal that
// cannot be read, is still locked by its run or holds no rows is refused and left as it is; one
// that is damaged or cut short is recovered as far as it is whole, each loss told to note
// (which may be null). Prints nothing itself.
JournalOutcome sx_RecoverJournal(const char *journalName, const char *outputName,
                                 JournalNoteFn note, void *context);
// Lists the variables the journal holds and their rows after the last completed step on `out`,
// one line each (structure members indented), writing no file.
JournalOutcome sx_ListJournal(const char *journalName, FILE *out, JournalNoteFn note,
                              void *context);

#ifdef __cplusplus
}
#endif
