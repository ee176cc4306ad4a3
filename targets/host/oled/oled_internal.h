// What the SPI1 model and the controller model share. Everything here runs with model_mutex()
// held unless it says otherwise.
#pragma once

#include <cstdint>
#include <mutex>

namespace hostoled {

std::mutex& model_mutex();

// Delivers every byte that has left the wire by `now_us` to the controller.
void spi_advance(uint64_t now_us);
void spi_reset();

// A byte that reached the controller's input; `readable` is false when it was clocked in a wire
// format the controller does not read.
void controller_receive(uint8_t byte, bool readable);

// Starts the controller's frame clock (first edge one period from now). Without the lock.
void start_frame_clock();

}  // namespace hostoled
