// Board interface of the front LED matrix: the octal SPI (OCTOSPI1) that clocks the driver chips'
// serial chain, the scan timer (TIM5), the grayscale-clock timer (TIM8), the scan shift-register
// SPI (SPI2) and the LED supply's enable pin. The frame and scan DMA channels come from
// hal/tamo_hal_gpdma.h. Each target implements it: the board with the chip's registers, the host
// build with models of the same parts and of the LED panel behind them
// (targets/host/front_display). The LED driver, the scan engine and the front display service are
// its callers.
//
// Thread context: configuration calls run on one thread at a time (the front display service);
// calls marked ISR may also run in interrupts. Misuse (configuring a running peripheral, a call on
// a peripheral that is not initialised) crashes.
#pragma once

#include <cstdint>

// ---- OCTOSPI1: the chips' serial chain ----------------------------------------------------------
// Data line 0 is the chips' serial data (PB1), data line 1 their latch enable (PB0), the clock
// their data clock (PB10).

typedef enum : uint8_t {
    TamoHalOctospiMemoryTypeMicron = 0,
    TamoHalOctospiMemoryTypeMacronix = 1,
    TamoHalOctospiMemoryTypeStandard = 2,
} TamoHalOctospiMemoryType;

// An indirect-write configuration with a data phase only, field by field as the registers hold it.
typedef struct {
    TamoHalOctospiMemoryType memory_type;
    uint8_t device_size;              // 2^(device_size + 1) bytes
    uint8_t clock_prescaler;          // the kernel clock is divided by clock_prescaler + 1
    uint8_t chip_select_high_cycles;  // 0: no chip-select timing
    uint32_t data_length;             // bytes minus 1; 0xFFFFFFFF: undefined (ends with the DMA)
    uint8_t instruction_lines;        // 0: no instruction phase
    uint8_t address_lines;            // 0: no address phase
    uint8_t alternate_lines;          // 0: no alternate bytes
    uint8_t dummy_cycles;
    uint8_t data_lines;  // 1, 2, 4 or 8 (for reads and writes alike)
    bool dma_requests;
} TamoHalOctospiConfig;

// Switches on the peripheral's and its IO manager's clocks, gives port 1 its clock and IO[3:0]
// and sets the three pins to alternate function 10, push-pull, no pull, medium speed. Returns the
// kernel clock in Hz (the system clock).
uint32_t tamo_hal_octospi1_clock_and_pins_init();
// Configures indirect write and enables the peripheral.
void tamo_hal_octospi1_configure(const TamoHalOctospiConfig* config);
// Writes one byte to the data register: it leaves on the wire at once. ISR.
void tamo_hal_octospi1_write_byte(uint8_t byte);
// Resets the peripheral, switches its clocks off and returns the pins to inputs.
void tamo_hal_octospi1_deinit();

// ---- TIM5 (scan timer) and TIM8 (grayscale clock) -----------------------------------------------

typedef enum : uint8_t {
    TamoHalTimerScan = 0,            // TIM5: one update per scan line; channel 2 on PA1 (AF2)
    TamoHalTimerGrayscaleClock = 1,  // TIM8: channel 4's complementary output on PB2 (AF3)
    TamoHalTimerCount = 2,
} TamoHalTimer;

typedef enum : uint8_t {
    TamoHalTimerOutputFrozen = 0,
    TamoHalTimerOutputToggle = 3,
    TamoHalTimerOutputPwm1 = 6,
    TamoHalTimerOutputPwm2 = 7,
} TamoHalTimerOutputMode;

typedef struct {
    TamoHalTimerOutputMode mode;
    uint32_t compare;
    bool preload;
    bool output;  // the channel's own pin
    bool output_active_low;
    bool complementary_output;  // the channel's complementary pin
    bool complementary_active_low;
} TamoHalTimerChannelConfig;

typedef enum : uint8_t {
    TamoHalTimerTriggerOutputReset = 0,
    TamoHalTimerTriggerOutputUpdate = 2,
} TamoHalTimerTriggerOutput;

typedef enum : uint8_t {
    TamoHalTimerSlaveDisabled = 0,
    TamoHalTimerSlaveTrigger = 6,  // a trigger edge starts the counter
} TamoHalTimerSlaveMode;

typedef struct {
    uint16_t prescaler;  // the kernel clock (the system clock) is divided by prescaler + 1
    uint32_t auto_reload;
    bool auto_reload_preload;
    uint8_t repetition;  // updates after repetition + 1 periods
    bool one_pulse;      // the counter stops at the update
    TamoHalTimerTriggerOutput trigger_output;
    TamoHalTimerSlaveMode slave_mode;
    uint8_t trigger_input;  // internal trigger ITRn; on TIM8, ITR4 is TIM5's trigger output
    TamoHalTimerChannelConfig channels[4];
    bool main_output;  // outputs of an advanced timer (TIM8) are gated by this
} TamoHalTimerConfig;

// Status flags of a timer; the interrupt enables use the same bits.
typedef enum : uint32_t {
    TamoHalTimerFlagUpdate = 1u << 0,
    TamoHalTimerFlagCompare1 = 1u << 1,
} TamoHalTimerFlag;

typedef void (*TamoHalTimerIsr)(void* context);

// Switches the timer's clock on, configures it (stopped) and routes the enabled outputs to their
// pins.
void tamo_hal_timer_init(TamoHalTimer timer, const TamoHalTimerConfig* config);
// Enables the counter (a timer in slave trigger mode waits for its trigger).
void tamo_hal_timer_start(TamoHalTimer timer);
// Stops and resets the timer, switches its clock off, removes its handler and returns its pins to
// inputs.
void tamo_hal_timer_deinit(TamoHalTimer timer);
// Installs (null: removes) the handler of the timer's interrupt. Scan timer only.
void tamo_hal_timer_set_isr(TamoHalTimer timer, TamoHalTimerIsr isr, void* context);
void tamo_hal_timer_enable_interrupts(TamoHalTimer timer, uint32_t flags);  // ISR
uint32_t tamo_hal_timer_get_flags(TamoHalTimer timer);                      // ISR
void tamo_hal_timer_clear_flags(TamoHalTimer timer, uint32_t flags);        // ISR

// ---- SPI2: the line decoders' shift register ----------------------------------------------------

typedef struct {
    uint16_t baud_divider;  // the kernel clock (the system clock) is divided by this, 2..256
    uint8_t frame_bits;     // 4..32
    bool master;
    bool transmit_only;
    uint8_t clock_mode;  // 0..3 (polarity << 1 | phase)
    bool lsb_first;
    bool software_slave_select;
    bool transmit_dma;
} TamoHalSpiConfig;

// Switches SPI2's clock on (kernel clock: the system clock), configures it, sets the clock pin
// PB13 (AF5) and the data pin PC1 (AF3) and enables it.
void tamo_hal_spi2_init(const TamoHalSpiConfig* config);
// Writes one frame to the transmit register.
void tamo_hal_spi2_write(uint8_t byte);
// Disables SPI2, switches its clock off and returns the pins to inputs.
void tamo_hal_spi2_deinit();

// ---- the LED supply's enable pin (PB12) ---------------------------------------------------------

typedef void (*TamoHalDisplayPowerCallback)(void* context);

// Push-pull output with pull-up and an interrupt on both edges (masked until enabled).
void tamo_hal_display_power_pin_init();
// True when the pin is high (the supply is on). ISR.
bool tamo_hal_display_power_pin_read();
// The callback runs in the pin's interrupt on every edge while the interrupt is enabled.
void tamo_hal_display_power_pin_attach_callback(TamoHalDisplayPowerCallback callback,
                                                void* context);
void tamo_hal_display_power_pin_interrupt_enable();
void tamo_hal_display_power_pin_interrupt_disable();
// Drive the pin high (supply on) or low (supply off). Any thread.
void tamo_hal_display_power_enable();
void tamo_hal_display_power_disable();
