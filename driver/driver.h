// The run loop's pieces: initialization, one step with overrun detection, the end report.
#pragma once
#include <cstdint>

extern uint8_t overrunCounter;

void DriverInitialize();
void DriverStep();
void DriverLoop(); // steps until the model reports a status or a stop is requested
int DriverFinish();
int DriverRun(); // the whole program: initialize, loop, stop data logging, report
