// Stopping data logging: every log variable written to one array file, the file kept or
// deleted, and the data logger freed.
#pragma once
#include <cstdint>

#include "logging/logconfig.h"

void sx_StopDataLoggingExt(const char *fileName, LoggingConfig *config, uint8_t quietWriteAll);
void sx_StopDataLogging(const char *fileName, LoggingConfig *config);
