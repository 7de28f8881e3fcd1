// Keeps the driver library loaded for the rest of the process once its worker threads exist.
#pragma once

namespace orvane::platform {

// On Windows an unload without Cleanup would run our destructors under the loader lock, where
// joining a worker deadlocks (the exiting thread needs that lock); pinning the module means
// the destructors only run at process exit, after the system has ended the workers.
// On Linux the destructors join the workers at dlclose, which needs no pin.
void PinDriverModule();

} // namespace orvane::platform
