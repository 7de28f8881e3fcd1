/*
 * Provides an empty body, so PinDriverModule can be called without platform checks.
 */
#include "platform/module_pin.h"

namespace orvane::platform {

void PinDriverModule() {}

} // namespace orvane::platform
