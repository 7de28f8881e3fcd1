// Marks a function as exported from the driver library, unmangled.
#pragma once

#if defined(_WIN32)
#define ORVANE_EXPORT extern "C" __declspec(dllexport)
#else
#define ORVANE_EXPORT extern "C" __attribute__((visibility("default")))
#endif
