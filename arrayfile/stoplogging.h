// Stopping data logging: every log variable written to one array file, the file kept or
// deleted, and the data logger freed.
#pragma once
#include <stdint.h>

#include "logging/logconfig.h"

#ifdef __cplusplus
extern "C" {
#endif

void sx_StopDataLoggingExt(const char *fileName, LoggingConfig *config, uint8_t quietWriteAll);
void sx_StopDataLogging(const char *fileName, LoggingConfig *config);

#ifdef __cplusplus
}
#endif
