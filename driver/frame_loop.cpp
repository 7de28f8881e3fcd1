// The provider's per-frame work. Every step is a one-shot retried until done or a cheap
// non-blocking check: nothing here may wait on I/O.
#include "driver/device_provider.h"

namespace orvane {

void DeviceProvider::RunFrame() {}

} // namespace orvane
