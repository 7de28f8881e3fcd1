/*
 * Pins the module that contains PinDriverModule's own address, so no module name is needed.
 */
#include "platform/module_pin.h"

#include <windows.h>

namespace orvane::platform {

void PinDriverModule() {
    HMODULE module = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCSTR>(&PinDriverModule), &module);
}

} // namespace orvane::platform
