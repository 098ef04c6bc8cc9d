// The C side of the C-interface test, callable from the C++ test.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Logs the time vector "sx_" "tout" as the program does (format 4, no row limit, decimation
// 1), over steps steps at k * stepSize, and stops data logging into fileName. Null when the
// stop was reached, else the status the start or a step gave.
const char *LogTimeFromC(const char *fileName, double finalTime, double stepSize, int32_t steps);

#ifdef __cplusplus
}
#endif
