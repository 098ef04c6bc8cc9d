// Compiler-specific hints and barriers behind a few macros, each with a plain fallback, so that
// the public headers compile with any C or C++ compiler. Defining SX_PLAIN_PORTABILITY before
// including this header selects the fallbacks everywhere (the tests compile the headers so).
#pragma once

#if (defined(__GNUC__) || defined(__clang__)) && !defined(SX_PLAIN_PORTABILITY)

// A condition that is almost always true, or almost always false.
#define SX_LIKELY(condition) __builtin_expect(!!(condition), 1)
#define SX_UNLIKELY(condition) __builtin_expect(!!(condition), 0)
// A function that is rarely called: kept apart from its callers' straight path.
#define SX_COLD __attribute__((cold))
// Makes the optimizer forget what it knows of a pointer's object, with no instruction.
#define SX_OPAQUE_POINTER(pointer) __asm__("" : "+r"(pointer))
// Asks for the cache line at an address to be fetched ahead of its use; no effect on results.
#define SX_PREFETCH(address) __builtin_prefetch(address)
// Makes a double an opaque value held in a register: the compiler can no longer fuse the
// operation that made it with the one that uses it (a multiply-add), whatever the build's
// contraction flags, link-time optimization included.
#if defined(__x86_64__) || (defined(__i386__) && defined(__SSE2_MATH__))
#define SX_ROUNDED_HERE(value) __asm__("" : "+x"(value))
#elif defined(__aarch64__)
#define SX_ROUNDED_HERE(value) __asm__("" : "+w"(value))
#else
#define SX_ROUNDED_HERE(value) __asm__("" : "+m"(value))
#endif

#else

#define SX_LIKELY(condition) (condition)
#define SX_UNLIKELY(condition) (condition)
#define SX_COLD
#define SX_OPAQUE_POINTER(pointer) ((void)0)
#define SX_PREFETCH(address) ((void)0)
// A volatile copy stores the value rounded to its type, and the compiler must take it back as
// an unknown value.
#define SX_ROUNDED_HERE(value)                                                                     \
  do {                                                                                             \
    volatile double sx_rounded_value = (value);                                                    \
    (value) = sx_rounded_value;                                                                    \
  } while (0)

#endif
