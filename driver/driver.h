// The run loop's pieces: initialization, one step with overrun detection, the end report.
#pragma once
#include <cstdint>

extern uint8_t overrunCounter;

void DriverInitialize();
void DriverStep();
int DriverFinish();
int DriverRun(); // the whole program: initialize, loop, stop data logging, report
