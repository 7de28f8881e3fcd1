// What every fuzz target shares: a property check that stops the run with the input kept.
#pragma once

#include <cstdio>
#include <cstdlib>

// A broken property is a finding: libFuzzer saves the input that broke it when the process aborts.
#define FUZZ_CHECK(condition, ...)                                                                                     \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            std::fprintf(stderr, "property broken at %s:%d: %s\n", __FILE__, __LINE__, #condition);                    \
            std::fprintf(stderr, "  " __VA_ARGS__);                                                                    \
            std::fprintf(stderr, "\n");                                                                                \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (0)
