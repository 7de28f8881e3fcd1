// Compiler annotations shared by the tree.
#pragma once

// printf-style format checking that matches the C library the build really uses
// (MinGW's own printf understands %zu and %llu).
#if defined(__MINGW_PRINTF_FORMAT)
#define ORVANE_PRINTF_FORMAT(fmt, args) __attribute__((format(__MINGW_PRINTF_FORMAT, fmt, args)))
#elif defined(__GNUC__)
#define ORVANE_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define ORVANE_PRINTF_FORMAT(fmt, args)
#endif
