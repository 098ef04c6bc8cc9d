// The self-check of a log variable's invariants: on in builds that keep assertions (Debug, the
// sanitize build), compiled out of the optimized ones, so that it costs nothing there.
#pragma once
#include "logging/logvar.h"

#ifndef SX_CHECK_LOG_VAR_INVARIANTS
#ifdef NDEBUG
#define SX_CHECK_LOG_VAR_INVARIANTS 0
#else
#define SX_CHECK_LOG_VAR_INVARIANTS 1
#endif
#endif

// Whether this build checks; a test of the check skips itself where it is off.
inline constexpr bool sxi_LogVarInvariantsChecked = SX_CHECK_LOG_VAR_INVARIANTS != 0;

#if SX_CHECK_LOG_VAR_INVARIANTS
// Checks every invariant of logging/invariants.cpp on a variable as the appends leave it (before
// it is put into file order); a broken one prints the invariant's number and rule, the place,
// the variable's name and the fields concerned on standard error, then aborts.
void sxi_CheckLogVarInvariants(const LogVariable *var, const char *where);
#define SX_ASSERT_LOG_VAR(var, where) sxi_CheckLogVarInvariants((var), (where))
#else
#define SX_ASSERT_LOG_VAR(var, where) ((void)0)
#endif
