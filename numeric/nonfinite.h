// Double and single infinity and NaN, built once from explicit bit patterns, and their tests.
#pragma once
#include <cstdint>

extern double posInfinity;
extern double negInfinity;
extern double notANumber;
extern float posInfinitySingle;
extern float negInfinitySingle;
extern float notANumberSingle;

void sx_InitNonFinites();
double sx_BuildPosInfinity();
float sx_BuildPosInfinitySingle();
double sx_BuildNegInfinity();
float sx_BuildNegInfinitySingle();
double sx_BuildNotANumber();
float sx_BuildNotANumberSingle();

uint8_t sx_IsInfinite(double x);
uint8_t sx_IsInfiniteSingle(float x);
uint8_t sx_IsNotANumber(double x);
uint8_t sx_IsNotANumberSingle(float x);
