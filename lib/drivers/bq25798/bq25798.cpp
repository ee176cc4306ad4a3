/*
 * Drives the BQ25798 charger register by register: the helpers add the charger's address and a 50
 * ms timeout to each I2C call, and each public call checks its arguments, then reads or writes one
 * register or a run of consecutive ones. Bit changes use a read-modify-write, so the caller's bus
 * ownership must cover both transfers. Readings arrive big-endian and are scaled to units here.
 * The status decoders only look at bytes that were read earlier.
 */
#include "bq25798.h"

#include "tamo.h"

namespace {

constexpr const char* TAG = "bq25798";
constexpr uint32_t kTimeoutMs = 50;

constexpr uint8_t kRegChargeVoltageLimit = 0x01;
constexpr uint8_t kRegChargeCurrentLimit = 0x03;
constexpr uint8_t kRegInputCurrentLimit = 0x06;
constexpr uint8_t kRegTerminationControl = 0x09;
constexpr uint8_t kRegChargerControl0 = 0x0F;
constexpr uint8_t kRegChargerControl1 = 0x10;
constexpr uint8_t kRegChargerControl2 = 0x11;
constexpr uint8_t kRegChargerControl3 = 0x12;
constexpr uint8_t kRegChargerControl5 = 0x14;
constexpr uint8_t kRegNtcControl0 = 0x17;
constexpr uint8_t kRegNtcControl1 = 0x18;
constexpr uint8_t kRegChargerStatus0 = 0x1B;
constexpr uint8_t kRegFaultStatus0 = 0x20;
constexpr uint8_t kRegChargerFlag0 = 0x22;
constexpr uint8_t kRegChargerMask0 = 0x28;
constexpr uint8_t kRegAdcControl = 0x2E;
constexpr uint8_t kRegIbusAdc = 0x31;
constexpr uint8_t kRegVbatAdc = 0x3B;
constexpr uint8_t kRegPartInformation = 0x48;

constexpr uint8_t kRegRst = 0x40;
constexpr uint8_t kEnChg = 1u << 5;
constexpr uint8_t kWdRst = 1u << 3;
constexpr uint8_t kWatchdogMask = 0x07;
constexpr uint8_t kPfmFwdDis = 1u << 4;
constexpr uint8_t kEnExtIlim = 1u << 1;
constexpr uint8_t kEnIbat = 1u << 5;
constexpr uint8_t kSfetPresent = 1u << 7;
constexpr uint8_t kSdrvCtrlMask = 0x06;
constexpr uint8_t kSdrvDly = 1u << 0;
constexpr uint8_t kAdcContinuous = 0x80;
constexpr uint8_t kPartNumberBq25798 = 3;

// Raw 1024 gives 100.0 percent; raw 50 gives 25 degrees.
constexpr float kTsPercentPerLsb = 0.0976563f;
constexpr float kTdieCelsiusPerLsb = 0.5f;

bool write_8(TamoHalI2cBusHandle* handle, uint8_t reg, uint8_t value) {
    return tamo_hal_i2c_write_reg_8(handle, kBq25798Address, reg, value, kTimeoutMs);
}

bool write_16(TamoHalI2cBusHandle* handle, uint8_t reg, uint16_t value) {
    return tamo_hal_i2c_write_reg_16(handle, kBq25798Address, reg, value, kTimeoutMs);
}

bool read(TamoHalI2cBusHandle* handle, uint8_t reg, uint8_t* data, size_t length) {
    return tamo_hal_i2c_read_mem(handle, kBq25798Address, reg, data, length, kTimeoutMs);
}

// Clears `clear`, then sets `set`, keeping the other bits of the register.
bool modify(TamoHalI2cBusHandle* handle, uint8_t reg, uint8_t clear, uint8_t set) {
    uint8_t value = 0;
    // A failed read returns false before the write, leaving the register untouched.
    if (!read(handle, reg, &value, 1)) return false;
    return write_8(handle, reg, static_cast<uint8_t>((value & ~clear) | set));
}

uint16_t big_endian(const uint8_t* bytes) {
    return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}

}  // namespace

bool bq25798_init(TamoHalI2cBusHandle* handle) {
    tamo_check(handle);
    uint8_t part = 0;
    const bool ok = read(handle, kRegPartInformation, &part, 1);
    // Bits 5:3 are the part number and bits 2:0 the revision: 0x19 gives part 3, a match, and
    // revision 1.
    const unsigned part_number = (part >> 3) & 0x07;
    TAMO_LOG_I(TAG, "ret: %u pn: %u rev: %u", ok ? 1u : 0u, part_number, part & 0x07u);
    return ok && part_number == kPartNumberBq25798;
}

bool bq25798_reset(TamoHalI2cBusHandle* handle) {
    tamo_check(handle);
    // The whole byte is written, so the register's other bits are written as 0 in the same
    // transfer.
    return write_8(handle, kRegTerminationControl, kRegRst);
}

bool bq25798_set_cfg(TamoHalI2cBusHandle* handle) {
    tamo_check(handle);
    // Only VBUS presence interrupts: the service polls everything else once a second.
    constexpr uint8_t kMasks[] = {0xFE, 0xFF, 0xFF, 0xFF};
    // Clears the watchdog field (bits 2:0) and sets WD_RST in one write; the mask writes to
    // 0x28..0x2B then run only while every step so far has worked.
    bool ok = modify(handle, kRegChargerControl1, kWatchdogMask, kWdRst);
    for (size_t i = 0; i < sizeof(kMasks) && ok; ++i)
        ok = write_8(handle, static_cast<uint8_t>(kRegChargerMask0 + i), kMasks[i]);
    // The chain stops at the first failure, leaving later settings unwritten; the control 5 change
    // clears EN_EXTILIM and EN_IBAT and sets EN_IBAT and SFET_PRESENT, so EN_IBAT ends set.
    return ok && write_8(handle, kRegAdcControl, kAdcContinuous) &&
           write_8(handle, kRegChargerControl2, 0x00) &&
           modify(handle, kRegChargerControl3, 0, kPfmFwdDis) &&
           modify(handle, kRegChargerControl5, kEnExtIlim | kEnIbat, kEnIbat | kSfetPresent) &&
           write_8(handle, kRegNtcControl0, 0x72) && write_8(handle, kRegNtcControl1, 0x34) &&
           bq25798_set_input_current_limit(handle, 500);
}

bool bq25798_adc_enable(TamoHalI2cBusHandle* handle, bool enable) {
    tamo_check(handle);
    return write_8(handle, kRegAdcControl, enable ? kAdcContinuous : 0x00);
}

bool bq25798_get_charger_status(TamoHalI2cBusHandle* handle, Bq25798ChargerStatus* status) {
    tamo_check(handle && status);
    return read(handle, kRegChargerStatus0, status->raw, sizeof(status->raw));
}

bool bq25798_get_charger_fault(TamoHalI2cBusHandle* handle, Bq25798ChargerFault* fault) {
    tamo_check(handle && fault);
    return read(handle, kRegFaultStatus0, fault->raw, sizeof(fault->raw));
}

bool bq25798_get_charger_irq_flags(TamoHalI2cBusHandle* handle, uint32_t* flags) {
    tamo_check(handle && flags);
    uint8_t bytes[4];
    if (!read(handle, kRegChargerFlag0, bytes, sizeof(bytes))) return false;
    *flags =
        bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
    return true;
}

bool bq25798_get_adc_values(TamoHalI2cBusHandle* handle, Bq25798AdcValues* values) {
    tamo_check(handle && values);
    uint8_t bus[6];
    uint8_t battery[8];
    // Reads 0x31..0x36 (IBUS, IBAT, VBUS) and 0x3B..0x42 (VBAT, VSYS, TS, TDIE) as big-endian
    // pairs; on either failure values is left unchanged.
    if (!read(handle, kRegIbusAdc, bus, sizeof(bus)) ||
        !read(handle, kRegVbatAdc, battery, sizeof(battery))) {
        return false;
    }
    values->ibus_ma = big_endian(&bus[0]);
    // Read as signed, raw 0xFF9C becomes -100 mA.
    values->ibat_ma = static_cast<int16_t>(big_endian(&bus[2]));
    values->vbus_mv = big_endian(&bus[4]);
    values->vbat_mv = big_endian(&battery[0]);
    values->vsys_mv = big_endian(&battery[2]);
    values->ts_percent = big_endian(&battery[4]) * kTsPercentPerLsb;
    values->tdie_c = big_endian(&battery[6]) * kTdieCelsiusPerLsb;
    return true;
}

bool bq25798_set_input_current_limit(TamoHalI2cBusHandle* handle, uint32_t ma) {
    tamo_check(handle && ma <= kBq25798InputCurrentLimitMaxMa);
    // 10 mA steps, high byte first: 500 mA is sent as 0x00 0x32, and a remainder below 10 mA is
    // dropped.
    return write_16(handle, kRegInputCurrentLimit, static_cast<uint16_t>(ma / 10));
}

bool bq25798_set_charge_current_limit(TamoHalI2cBusHandle* handle, uint32_t ma) {
    tamo_check(handle && ma <= kBq25798ChargeCurrentLimitMaxMa);
    // A 9-bit field: the checked maximum of 5000 mA gives 500, which fits below 512.
    return write_16(handle, kRegChargeCurrentLimit, static_cast<uint16_t>((ma / 10) & 0x1FF));
}

bool bq25798_set_charge_voltage_limit(TamoHalI2cBusHandle* handle, uint32_t mv) {
    tamo_check(handle && mv <= kBq25798ChargeVoltageLimitMaxMv);
    // 10 mV steps in an 11-bit field: 4200 mV gives 420.
    return write_16(handle, kRegChargeVoltageLimit, static_cast<uint16_t>((mv / 10) & 0x7FF));
}

bool bq25798_charge_enable(TamoHalI2cBusHandle* handle, bool enable) {
    tamo_check(handle);
    return modify(handle, kRegChargerControl0, kEnChg, enable ? kEnChg : 0);
}

bool bq25798_power_switch(TamoHalI2cBusHandle* handle, Bq25798PowerSwitch mode) {
    tamo_check(handle && mode <= Bq25798PowerReset);
    // The mode fills bits 2:1 and bit 0 is always set: Bq25798PowerReset (3) gives 0b111,
    // Bq25798PowerIdle 0b001.
    return modify(handle, kRegChargerControl2, kSdrvCtrlMask,
                  static_cast<uint8_t>((mode << 1) | kSdrvDly));
}

bool bq25798_status_vbus_present(const Bq25798ChargerStatus* status) {
    tamo_check(status);
    return status->raw[0] & 0x01;
}

bool bq25798_status_vbat_present(const Bq25798ChargerStatus* status) {
    tamo_check(status);
    // Bit 0 of register 0x1D, the third status byte.
    return status->raw[2] & 0x01;
}

Bq25798ChargerStatusChargeStat bq25798_status_charge_stat(const Bq25798ChargerStatus* status) {
    tamo_check(status);
    // Bits 7:5 of register 0x1C: raw 0x60 gives 3, fast charge.
    return static_cast<Bq25798ChargerStatusChargeStat>(status->raw[1] >> 5);
}
