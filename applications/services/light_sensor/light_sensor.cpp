// The light sensor thread: a periodic timer on its loop reads the sensor, feeds the window and
// announces a change of level.
#include "light_sensor/light_sensor.h"

#include "light_sensor_data.h"
#include "power/power.h"
#include "tamo.h"
#include "tamo_hal_light_sensor.h"

namespace {

constexpr const char* TAG = "LightSensor";
constexpr uint32_t kReadIntervalMs = 1000;

struct LightSensor {
    TamoEventLoop* event_loop;
    TamoEventLoopTimer* timer;
    TamoPubSub* pubsub;
    LightSensorData* data;
    // Starts at the top level, so that any other first level, a dark room's above all, is
    // announced within the first second.
    uint8_t light_level_previous;
    uint8_t light_level;
    bool sensor_alive;
};

LightSensor* g_light_sensor = nullptr;

LightSensor* instance() {
    tamo_check(g_light_sensor);
    return g_light_sensor;
}

void measure(void* context) {
    auto* sensor = static_cast<LightSensor*>(context);
    if (!sensor->sensor_alive) return;
    float lux = 0.0f;
    if (!tamo_hal_light_sensor_read_lux(&lux)) {
        TAMO_LOG_E(TAG, "Failed to read light sensor");
        return;
    }
    TAMO_LOG_T(TAG, "Light sensor: %.2f lux", static_cast<double>(lux));
    light_sensor_data_add_measurement(sensor->data, lux);
    sensor->light_level = sensor->data->light_level;
    if (sensor->light_level == sensor->light_level_previous) return;
    TAMO_LOG_D(TAG, "Light level changed: %u -> %u", sensor->light_level_previous,
               sensor->light_level);
    const LightSensorEvent event{LightSensorEventTypeLightLevelChanged, sensor->light_level};
    tamo_pubsub_publish(sensor->pubsub, &event);
    sensor->light_level_previous = sensor->light_level;
}

}  // namespace

int32_t light_sensor_srv(void*) {
    // The power service owns the charger on the same bus and sets it up first.
    tamo_record_open(RECORD_POWER);
    auto* sensor = static_cast<LightSensor*>(memmgr_calloc(1, sizeof(LightSensor)));
    sensor->data = light_sensor_data_alloc(&kLightSensorDataConfigDefault);
    sensor->light_level_previous = kLightSensorDataConfigDefault.light_level_max;
    sensor->event_loop = tamo_event_loop_alloc();
    sensor->timer = tamo_event_loop_timer_alloc(sensor->event_loop, measure,
                                                TamoEventLoopTimerTypePeriodic, sensor);
    sensor->pubsub = tamo_pubsub_alloc();
    tamo_record_create(RECORD_LIGHT_SENSOR_EVENTS, sensor->pubsub);
    tamo_event_loop_timer_start(sensor->timer, kReadIntervalMs);
    sensor->sensor_alive = tamo_hal_light_sensor_init();
    if (!sensor->sensor_alive) TAMO_LOG_E(TAG, "Failed to initialize light sensor");
    g_light_sensor = sensor;
    for (;;)
        tamo_event_loop_run(sensor->event_loop);
}

float light_sensor_get_lux() {
    return instance()->data->lux_mean;
}

float light_sensor_get_lux_instant() {
    return instance()->data->lux_instant;
}

uint8_t light_sensor_get_light_level() {
    return instance()->light_level;
}

bool light_sensor_get_raw_data(LightSensorLightWavelength wavelength, uint16_t* value) {
    tamo_check(value);
    instance();
    return tamo_hal_light_sensor_read_raw(wavelength, value);
}
