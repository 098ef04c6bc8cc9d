// The journal of the log's buffers: while it is on, the log variables of a run, their rows and
// their counters live in a file beside the output file, so that a run that is killed or crashes
// keeps every completed step for `qntdump --recover`. The stop writes the file from it as from
// memory and removes it. In a child forked during the run the journal stays the parent's: the
// child's log goes on in copies of its own, and its stop writes its file as from memory.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Journals the data logging started from now on (by sx_BeginDataLoggingAt) beside
// outputFileName, the name the stop will be given; null turns the journal off, which is where a
// library caller starts. The name is copied. Only one run's log is journaled at a time; a
// journal that cannot be made leaves the log in memory, with one note on standard error.
void sx_SetLogJournal(const char *outputFileName);
// Marks the end of a step: recovery keeps the rows of the steps marked so far and drops those of
// a step in progress. Without marks, recovery drops each variable's last row. Does nothing when
// no journal is open.
void sx_MarkLoggedStep(void);
// Puts the open journal on its device as it stands (after the last marked step, when called
// between steps), so that a power loss keeps it; 0, or the system's error number. Costs a
// write-back of what changed since the last call: a caller may call it every few seconds. Of the
// steps after the last call a power loss keeps what the system had written back, which may be a
// row count without all of its rows.
int32_t sx_SyncLogJournal(void);
// The name of the open journal (in the output's folder), or null when none is open.
const char *sx_LogJournalName(void);
// The name of the journal the last stop left because it could not write its file, or null.
const char *sx_KeptLogJournalName(void);
// Prints one line on standard error for each journal of an earlier run that logged for
// outputFileName and holds no lock (its run has ended), naming it and the command that
// recovers it; leaves them as they are. Returns how many it named.
int32_t sx_ReportLeftoverJournals(const char *outputFileName);

#ifdef __cplusplus
}
#endif
