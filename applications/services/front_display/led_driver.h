// The LED driver and the scan engine of the front matrix. The driver turns a frame into the nine
// driver chips' serial word stream (gamma table, pixel reordering, latch commands) and moves it
// over the octal SPI by DMA, in step with the scan; the scan engine runs the 24 scan lines, the
// grayscale clock and the frame-start point from timers and a circular DMA.
//
// Thread context: every call on the front display service's thread; the update callback runs in
// the frame DMA's interrupt. One instance each (the board has one matrix).
#pragma once

#include <cstddef>
#include <cstdint>

#include "hal/tamo_hal_gpdma.h"

inline constexpr size_t kLedPixels = 72 * 16;
inline constexpr size_t kLedFrameBytes = kLedPixels * 3;
inline constexpr size_t kLedStreamWords = kLedPixels * 3;  // one per chip channel value
inline constexpr size_t kLedTransfers = 384;               // 24 scan lines x 16 channels
inline constexpr size_t kLedTransferBytes = 36;            // nine words, one per chip
inline constexpr size_t kLedStreamBytes = kLedTransfers * kLedTransferBytes;
inline constexpr size_t kLedRegisterWriteBytes = 40;
inline constexpr size_t kLedScanLines = 24;

// The chips' command is the number of clock cycles latch enable stays high at a word's end.
typedef enum : uint8_t {
    LedDriverCmdNone = 0,
    LedDriverCmdDataLatch = 1,
    LedDriverCmdWriteCfg5Dbg = 2,
    LedDriverCmdVsync = 3,
    LedDriverCmdWriteCfg1 = 4,
    LedDriverCmdReadCfg1 = 5,
    LedDriverCmdWriteCfg2 = 6,
    LedDriverCmdReadCfg2 = 7,
    LedDriverCmdWriteCfg3 = 8,
    LedDriverCmdReadCfg3 = 9,
    LedDriverCmdWriteCfg4 = 10,
    LedDriverCmdReadCfg4 = 11,
    LedDriverCmdEnOp = 12,
    LedDriverCmdDisOp = 13,
    LedDriverCmdPreactive = 14,
    LedDriverCmdMbist = 15,
} LedDriverCommand;

typedef void (*FrontDisplayCallback)(void* context);

struct FrontDisplayDriver {
    uint8_t spi_buf[kLedStreamBytes];  // the frame's word stream; its start also register writes
    uint16_t gamma_lut[256];           // channel value -> grayscale word
    uint16_t index_lut[kLedStreamWords / 3];  // frame pixel of each stream position
    uint32_t dma_channel;
    uint32_t refresh_count;  // frame transfers completed since start, up to 11
    uint32_t vsync_count;    // frame-start commands sent since start, up to 10
    FrontDisplayCallback load_done_callback;
    void* callback_context;
};

struct FrontDisplayScan {
    const void* dma_link_node;  // the scan DMA's node: reloads the table address, forever
    uint32_t dma_channel;
    uint8_t scan_order_table[kLedScanLines];  // decoder byte per scan period
};

extern FrontDisplayDriver led_driver;
extern FrontDisplayScan led_scan;

// ---- driver -----------------------------------------------------------------------------------

// Clears the driver, builds its tables for `brightness` (0..100; more acts as 100), sets up the
// octal SPI and its DMA channel and writes the chips' registers (blocks a few ms).
void front_display_driver_init(uint8_t brightness);
// Releases the DMA channel and switches the octal SPI off.
void front_display_driver_deinit();
// Sends eleven black frames in step with the scan (blocks about 55 ms); the last one turns the
// scan output on as it completes. The scan must run.
void front_display_driver_start();
// Encodes `frame` (kLedFrameBytes, blue-green-red pixels) and hands it to the DMA, which sends it
// at the next frame-start point. The previous transfer must have completed.
void front_display_driver_send_frame(const uint8_t* frame);
// Rebuilds the gamma table for `brightness` (0..100; more acts as 100).
void front_display_driver_set_brightness(uint8_t brightness);
// Called in the frame DMA's interrupt when a frame sent after the start has reached the chips.
void front_display_driver_set_update_callback(FrontDisplayCallback callback, void* context);

// The scan engine's frame-start point (scan timer compare, interrupt): sends the frame-start
// command to the first ten frames after a start and lets the frame DMA go.
void front_display_driver_frame_start_isr();

// Encoding, for the driver itself and its tests.
void led_driver_build_gamma(uint16_t* gamma_lut, uint8_t brightness);
void led_driver_build_index(uint16_t* index_lut);
void led_driver_encode_frame(uint8_t* stream, const uint8_t* frame, const uint16_t* gamma_lut,
                             const uint16_t* index_lut);
// 40 bytes: pre-activation, then the (red, green, blue) register values to the nine chips.
void led_driver_encode_register_write(uint8_t* out, LedDriverCommand command, uint16_t red,
                                      uint16_t green, uint16_t blue);

// ---- scan engine ------------------------------------------------------------------------------

// Sets up the scan timer, grayscale-clock timer, SPI2 and the circular scan DMA, decoders off.
void front_display_scan_init();
// Stops everything the init set up and returns the pins to inputs.
void front_display_scan_deinit();
// Starts the scan timer.
void front_display_scan_start();
// Decoders follow the scan (true) or stay off (false). Any context.
void front_display_scan_output_enable(bool enable);
// Arms the frame-start point: at the end of the next pass over the scan lines, the scan timer's
// compare interrupt of the following period starts the frame. Any context.
void front_display_scan_data_sync_enable();
