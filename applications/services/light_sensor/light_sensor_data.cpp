/*
 * Keeps a ring of the last window_size lux readings and derives the mean and a light level from
 * them. Allocation fills the ring with lux_min, so the first mean is lux_min and the zeroed level
 * 0 matches it. Each new reading overwrites the oldest slot, then the mean and level are
 * recomputed from the whole ring.
 */
#include "light_sensor_data.h"

#include <algorithm>
#include <cmath>

#include "tamo.h"

namespace {

constexpr const char* TAG = "LightSensorData";

}  // namespace

const LightSensorDataConfig kLightSensorDataConfigDefault = {
    .window_size = 5,
    .light_level_max = 10,
    .lux_min = 10.0f,
    .lux_max = 10000.0f,
    .use_logarithmic_mapping = true,
};

LightSensorData* light_sensor_data_alloc(const LightSensorDataConfig* config) {
    // A lux_min above zero keeps the logarithm finite, and a lux_max above lux_min keeps both
    // divisors nonzero.
    tamo_check(config && config->window_size > 0 && config->lux_min > 0.0f &&
               config->lux_max > config->lux_min);
    auto* data = static_cast<LightSensorData*>(memmgr_calloc(1, sizeof(LightSensorData)));
    data->config = *config;
    data->measurements = static_cast<float*>(memmgr_calloc(config->window_size, sizeof(float)));
    std::fill_n(data->measurements, config->window_size, config->lux_min);
    data->lux_mean = config->lux_min;
    data->lux_instant = config->lux_min;
    return data;
}

void light_sensor_data_add_measurement(LightSensorData* data, float lux) {
    tamo_check(data);
    const size_t size = data->config.window_size;
    data->lux_instant = lux;
    data->measurements[data->measurement_index] = lux;
    // With five slots the index runs 0..4 and wraps from 4 back to 0.
    data->measurement_index = (data->measurement_index + 1) % size;
    float sum = 0.0f;
    // The sum is rebuilt from every slot on each call instead of being kept as a running total.
    for (size_t i = 0; i < size; ++i)
        sum += data->measurements[i];
    data->lux_mean = sum / static_cast<float>(size);
    data->light_level = light_sensor_data_map_level(&data->config, data->lux_mean);
    TAMO_LOG_T(TAG, "new Lux: %.2f. New sum: %.2f. New mean: %.2f. level: %d",
               static_cast<double>(lux), static_cast<double>(sum),
               static_cast<double>(data->lux_mean), data->light_level);
}

uint8_t light_sensor_data_map_level(const LightSensorDataConfig* config, float lux) {
    tamo_check(config);
    const float max = config->light_level_max;
    // Readings of zero or below become lux_min, so the logarithm below never sees a value of zero
    // or less.
    const float x = std::clamp(lux, config->lux_min, config->lux_max);
    float v = 0.0f;
    if (config->use_logarithmic_mapping) {
        // Default example: 100 lux gives 10 * ln(10) / ln(1000) = 3.33, which is level 3, and 316
        // lux gives 5.0, which is level 5.
        v = max * (std::log(x) - std::log(config->lux_min)) /
            (std::log(config->lux_max) - std::log(config->lux_min));
    } else {
        v = (x - config->lux_min) / (config->lux_max - config->lux_min) * max;
    }
    v = std::clamp(v, 0.0f, max);
    // v is never negative here, so lround rounds halves up, for example 4.5 to 5.
    const auto level = static_cast<uint8_t>(std::lround(v));
    TAMO_LOG_T(TAG, "Light mapping: lux=%.2f -> level=%d (mode=%s)", static_cast<double>(lux),
               level, config->use_logarithmic_mapping ? "logarithmic" : "linear");
    return level;
}
