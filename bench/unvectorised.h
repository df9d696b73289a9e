// Bench-local copies of scalar references are built with the compiler's automatic vectorisation
// off: GCC turns the plain loops of some references into SSE2 code, so "scalar" beside them is
// already a vector figure. Mark such a copy's function NOCTURNIX_NO_AUTOVEC_FN and its loop
// NOCTURNIX_NO_AUTOVEC_LOOP; the library's own references are untouched.
#pragma once

#if defined(__clang__)
#define NOCTURNIX_NO_AUTOVEC_FN __attribute__((noinline))
#define NOCTURNIX_NO_AUTOVEC_LOOP _Pragma("clang loop vectorize(disable) interleave(disable)")
#else
#define NOCTURNIX_NO_AUTOVEC_FN __attribute__((noinline, optimize("no-tree-vectorize")))
#define NOCTURNIX_NO_AUTOVEC_LOOP
#endif
