// The run loop's pieces: initialization, one step with overrun detection, the end report.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

extern uint8_t overrunCounter;

// Clears the overrun counter and initializes the model.
void DriverInitialize(void);
// One model step; a step entered while the previous one runs sets the overrun status instead.
void DriverStep(void);
void DriverLoop(void); // steps until the model reports a status or a stop is requested
// Terminates the model; returns 0 for a normal end, else 1 after printing the status (and the
// overrun line) on standard output.
int DriverFinish(void);
// The whole program: initialize, loop, stop data logging, report. Returns the exit status: 1
// after an abnormal end, a file not completely written or a failed standard output, else 0.
int DriverRun(void);
// Ends the run after the step in progress on SIGINT, SIGTERM or SIGHUP (each unless ignored
// already); a second one ends the process at once.
void DriverCatchInterruptions(void);
// The signal that interrupted the run, or 0.
int DriverInterruption(void);
// The program: names a journal an earlier run left, journals the log beside protomod.qnt,
// catches the interruptions and runs. An interrupted run writes its file as after a normal end,
// prints "Interrupted by SIGINT" (or SIGTERM, SIGHUP) and returns 128 + the signal's number.
int DriverRunJournaled(void);

#ifdef __cplusplus
}
#endif
