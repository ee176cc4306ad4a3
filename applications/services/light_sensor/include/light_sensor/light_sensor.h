// The light sensor service: reads the ambient light once a second, averages the last five
// readings and maps the mean to a light level from 0 (10 lux and darker) to 10 (10000 lux and
// brighter) on a logarithmic scale, about a factor of 2 in lux per level. A change of level is
// published on the hub "light_sensor_events". Thread "LightSensorSrv".
//
// A sensor that does not answer at start leaves the service running without measurements (level
// 0, no events); a failed reading is logged and skipped.
//
// Thread context: the query functions may be called from any thread once the service runs
// (before, they crash); they read single values without a lock. light_sensor_get_raw_data reads
// the sensor on the calling thread (it waits for the bus, up to 50 ms per transfer).
#pragma once

#include <cstdint>

#define RECORD_LIGHT_SENSOR_EVENTS "light_sensor_events"

typedef enum : uint8_t {
    LightSensorEventTypeLightLevelChanged = 0,
} LightSensorEventType;

// Published on "light_sensor_events" from the service thread.
typedef struct {
    LightSensorEventType type;
    uint8_t light_level;
} LightSensorEvent;

typedef enum : uint8_t {
    LightSensorLightWavelength600nm = 0,  // visible
    LightSensorLightWavelength840nm = 1,  // infrared
} LightSensorLightWavelength;

// The service thread's entry (row "LightSensorSrv" of the services table). Never returns.
int32_t light_sensor_srv(void* context);

// The mean of the last five readings, in lux.
float light_sensor_get_lux();
// The last reading, in lux.
float light_sensor_get_lux_instant();
// The current light level, 0..10.
uint8_t light_sensor_get_light_level();
// A direct read of one channel's raw count; false when the read fails or the wavelength is
// unknown.
bool light_sensor_get_raw_data(LightSensorLightWavelength wavelength, uint16_t* value);
