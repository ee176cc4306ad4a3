// The window of readings behind the light level, and the mapping of lux to levels. Owned by the
// light sensor thread; no locking.
#pragma once

#include <cstddef>
#include <cstdint>

typedef struct {
    size_t window_size;
    uint8_t light_level_max;
    float lux_min;
    float lux_max;
    bool use_logarithmic_mapping;
} LightSensorDataConfig;

// The service's fixed configuration: five readings, levels 0..10 over 10..10000 lux, logarithmic.
extern const LightSensorDataConfig kLightSensorDataConfigDefault;

typedef struct {
    LightSensorDataConfig config;
    float* measurements;  // window_size readings, all lux_min at start
    size_t measurement_index;
    float lux_mean;
    float lux_instant;
    uint8_t light_level;
} LightSensorData;

// A window full of lux_min readings at level 0. Lives as long as the service.
LightSensorData* light_sensor_data_alloc(const LightSensorDataConfig* config);
// Puts a reading into the window (replacing the oldest) and updates the mean and the level.
void light_sensor_data_add_measurement(LightSensorData* data, float lux);
// The level of a mean of `lux`: clamped to the configured range, mapped logarithmically or
// linearly onto 0..light_level_max and rounded to the nearest level (halves up).
uint8_t light_sensor_data_map_level(const LightSensorDataConfig* config, float lux);
