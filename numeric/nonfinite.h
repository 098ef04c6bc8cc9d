// Double and single infinity and NaN, built once from explicit bit patterns, and their tests.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

extern double posInfinity;
extern double negInfinity;
extern double notANumber;
extern float posInfinitySingle;
extern float negInfinitySingle;
extern float notANumberSingle;

// Sets the six values above from their bit patterns; call once before logging starts.
void sx_InitNonFinites(void);
// Each returns the value built from its bit pattern.
double sx_BuildPosInfinity(void);
float sx_BuildPosInfinitySingle(void);
double sx_BuildNegInfinity(void);
float sx_BuildNegInfinitySingle(void);
double sx_BuildNotANumber(void);
float sx_BuildNotANumberSingle(void);

// Each returns 1 when x is the kind of value named (either sign for infinities), else 0.
uint8_t sx_IsInfinite(double x);
uint8_t sx_IsInfiniteSingle(float x);
uint8_t sx_IsNotANumber(double x);
uint8_t sx_IsNotANumberSingle(float x);

#ifdef __cplusplus
}
#endif
