#include "platform/dynamic_library.h"
#include "sim/sim_sensor.h"

namespace orvane::sim {

SimSensor *LoadSimSensor() {
    // Kept loaded for the life of the process: the model outlives every driver using it.
    static platform::DynamicLibrary *library = [] {
        auto *lib = new platform::DynamicLibrary();
        lib->Load(platform::ExecutableDirectory() + platform::DriverLibraryFileName("orvane_test_hid"));
        return lib;
    }();
    if (!library->IsLoaded()) {
        return nullptr;
    }
    using Accessor = SimSensor *(*)();
    auto accessor = reinterpret_cast<Accessor>(library->Symbol("orvane_sim_sensor"));
    return accessor != nullptr ? accessor() : nullptr;
}

} // namespace orvane::sim
