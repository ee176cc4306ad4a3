// Driver of the BQ25798 buck-boost battery charger on I2C bus 1: its status, fault and interrupt
// flag registers, its ADC, the input, charge current and charge voltage limits, charging on and
// off, and the power switch (ship mode, system power reset).
//
// Thread context: threads only. Every call takes the bus handle, which the caller must have
// acquired (tamo_hal_i2c_acquire) so that a group of accesses runs under one bus ownership; each
// transfer waits up to 50 ms. Results: false when a transfer failed (the charger did not answer in
// time); nothing is logged except by bq25798_init. Misuse (null arguments, a limit above what the
// charger takes, an unknown power switch mode) crashes.
#pragma once

#include <cstdint>

#include "hal/tamo_hal_i2c.h"

// The charger's address in the 8-bit form (0x6B 7-bit).
inline constexpr uint8_t kBq25798Address = 0xD6;

inline constexpr uint32_t kBq25798InputCurrentLimitMaxMa = 3300;
inline constexpr uint32_t kBq25798ChargeCurrentLimitMaxMa = 5000;
inline constexpr uint32_t kBq25798ChargeVoltageLimitMaxMv = 4200;

typedef enum : uint8_t {
    Bq25798ChargerStatusChargeStatNot = 0,
    Bq25798ChargerStatusChargeStatTrickle = 1,
    Bq25798ChargerStatusChargeStatPre = 2,
    Bq25798ChargerStatusChargeStatFast = 3,
    Bq25798ChargerStatusChargeStatTaper = 4,
    Bq25798ChargerStatusChargeStatTopOff = 6,
    Bq25798ChargerStatusChargeStatTermination = 7,
} Bq25798ChargerStatusChargeStat;

// Charger status registers 0x1B..0x1F as read.
typedef struct {
    uint8_t raw[5];
} Bq25798ChargerStatus;

// Fault status registers 0x20..0x21 as read.
typedef struct {
    uint8_t raw[2];
} Bq25798ChargerFault;

// The ADC results in engineering units.
typedef struct {
    uint16_t ibus_ma;
    int16_t ibat_ma;  // positive: charging
    uint16_t vbus_mv;
    uint16_t vbat_mv;
    uint16_t vsys_mv;
    float ts_percent;  // thermistor pin voltage in percent of the reference
    float tdie_c;      // die temperature
} Bq25798AdcValues;

typedef enum : uint8_t {
    Bq25798PowerIdle = 0,
    Bq25798PowerShutdown = 1,
    Bq25798PowerOff = 2,    // ship mode: only a button press or a new supply wakes the board
    Bq25798PowerReset = 3,  // a power cycle of the system rail
} Bq25798PowerSwitch;

// Bits of the interrupt flag word (registers 0x22..0x25, little-endian).
inline constexpr uint32_t kBq25798FlagVbusPresent = 1u << 0;

// Reads the part information register; logs "ret: %u pn: %u rev: %u" (tag "bq25798"). True when
// the read worked and the part number is the BQ25798's.
bool bq25798_init(TamoHalI2cBusHandle* handle);
// Resets every register to its default (REG_RST).
bool bq25798_reset(TamoHalI2cBusHandle* handle);
// The board's configuration: watchdog off, interrupts only for VBUS presence, ADC continuous,
// PFM off in forward mode, external input current limit off, battery current sensing on, ship FET
// present, thermistor settings, and a 500 mA input current limit.
bool bq25798_set_cfg(TamoHalI2cBusHandle* handle);
// ADC on (continuous) or off.
bool bq25798_adc_enable(TamoHalI2cBusHandle* handle, bool enable);

bool bq25798_get_charger_status(TamoHalI2cBusHandle* handle, Bq25798ChargerStatus* status);
bool bq25798_get_charger_fault(TamoHalI2cBusHandle* handle, Bq25798ChargerFault* fault);
// Reading clears the flags in the charger.
bool bq25798_get_charger_irq_flags(TamoHalI2cBusHandle* handle, uint32_t* flags);
bool bq25798_get_adc_values(TamoHalI2cBusHandle* handle, Bq25798AdcValues* values);

bool bq25798_set_input_current_limit(TamoHalI2cBusHandle* handle, uint32_t ma);
bool bq25798_set_charge_current_limit(TamoHalI2cBusHandle* handle, uint32_t ma);
bool bq25798_set_charge_voltage_limit(TamoHalI2cBusHandle* handle, uint32_t mv);
bool bq25798_charge_enable(TamoHalI2cBusHandle* handle, bool enable);
// Ship mode and system reset take effect at once (no delay) and cut the board's power.
bool bq25798_power_switch(TamoHalI2cBusHandle* handle, Bq25798PowerSwitch mode);

// Decoding of the status bytes.
bool bq25798_status_vbus_present(const Bq25798ChargerStatus* status);
bool bq25798_status_vbat_present(const Bq25798ChargerStatus* status);
Bq25798ChargerStatusChargeStat bq25798_status_charge_stat(const Bq25798ChargerStatus* status);
