// The test run's last step: removes the temporary directories that ended test processes could
// not remove themselves (on Windows, those holding a driver copy the process had loaded).
#include <cstdio>

#include "tests/daemon/daemon_test_support.h"

int main() {
    int left = orvane::test::SweepProcessTempDirs(orvane::test::kTempDirPrefix);
    if (left != 0) {
        std::fprintf(stderr, "%d temporary directories of ended test processes could not be removed\n", left);
        return 1;
    }
    return 0;
}
