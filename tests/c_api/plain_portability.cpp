// Every public header compiled as C++ with the portability macros at their plain fallbacks, as a
// compiler without the GNU extensions would see them: past the system headers they include,
// the extensions' keywords are poisoned, so that any use left in a header fails the build.
#include <assert.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#pragma GCC poison __attribute__ __builtin_expect __asm__
#define SX_PLAIN_PORTABILITY
#include "public_headers.h"
