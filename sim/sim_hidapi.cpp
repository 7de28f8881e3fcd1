// The hidapi functions the driver calls, answered by the simulated sensor.
#include <hidapi.h>

#include "sim/sim_sensor.h"

namespace {

orvane::sim::SimSensor &Sensor() {
    return orvane::sim::SimSensor::Instance();
}

} // namespace

extern "C" {

int HID_API_EXPORT HID_API_CALL hid_init(void) {
    return Sensor().HidInit();
}

int HID_API_EXPORT HID_API_CALL hid_exit(void) {
    return Sensor().HidExit();
}

HID_API_EXPORT hid_device *HID_API_CALL hid_open(unsigned short vendor_id, unsigned short product_id, const wchar_t *) {
    return static_cast<hid_device *>(Sensor().Open(vendor_id, product_id));
}

int HID_API_EXPORT HID_API_CALL hid_send_feature_report(hid_device *dev, const unsigned char *data, size_t length) {
    return Sensor().SendFeature(dev, data, length);
}

int HID_API_EXPORT HID_API_CALL hid_read_timeout(hid_device *dev, unsigned char *data, size_t length,
                                                 int milliseconds) {
    return Sensor().Read(dev, data, length, milliseconds);
}

HID_API_EXPORT const wchar_t *HID_API_CALL hid_error(hid_device *dev) {
    return Sensor().Error(dev);
}

void HID_API_EXPORT HID_API_CALL hid_close(hid_device *dev) {
    Sensor().Close(dev);
}

// For processes that load this library at run time instead of linking it.
orvane::sim::SimSensor *orvane_sim_sensor(void) {
    return &Sensor();
}

} // extern "C"
