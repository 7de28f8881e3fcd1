// Every host test process gets its own endpoint directory before any test runs, so drivers
// started by tests running in parallel never meet on the control socket (Linux).
#include "tests/support/control_test_endpoint.h"

namespace {
const bool g_isolated = (orvane::test::PrivateRuntimeDirectory(), true);
}
