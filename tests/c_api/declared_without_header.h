// The C side of the test of the library's operations declared without its headers.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct LogVariable LogVariable;

// Appends the row {1, 2, 3} and the row of the pieces {4} and {5, 6} to threeColumns, the time
// 0.5 to time, and copies the bytes 1 to 5 into copy; returns what the piece append returned.
const char *AppendWithoutHeaders(LogVariable *threeColumns, LogVariable *time, unsigned char *copy);

#ifdef __cplusplus
}
#endif
