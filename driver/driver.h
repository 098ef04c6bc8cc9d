// The run loop's pieces: initialization, one step with overrun detection, the end report.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

extern uint8_t overrunCounter;

void DriverInitialize(void);
void DriverStep(void);
void DriverLoop(void); // steps until the model reports a status or a stop is requested
int DriverFinish(void);
int DriverRun(void); // the whole program: initialize, loop, stop data logging, report

#ifdef __cplusplus
}
#endif
