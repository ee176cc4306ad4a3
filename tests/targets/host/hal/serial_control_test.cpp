// The serial port control: one owner per port, and the log on its configured port whenever nobody
// owns that port, seen at the far end of the simulated ports.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "hal/tamo_hal_serial.h"
#include "host_crash.h"
#include "host_serial.h"
#include "sim_harness.h"
#include "tamo.h"

namespace {

using testing::HasSubstr;
using testing::Not;

// At 4000000 baud a byte takes 2.5 microseconds, so the 5 ms wait in log_line leaves ample time
// for a log line to cross.
constexpr uint32_t kBaud = 4000000;

// What arrives at the far end of a port.
struct Wire {
    // Attached as the port's peer for the whole lifetime of the object; bytes can arrive on
    // another thread, hence the mutex.
    TamoHalSerialId id;
    std::mutex mutex;
    std::string text;

    explicit Wire(TamoHalSerialId port) : id(port) {
        hostserial::attach_peer(
            id,
            [](const uint8_t* data, size_t size, void* context) {
                auto* self = static_cast<Wire*>(context);
                std::lock_guard lock(self->mutex);
                self->text.append(reinterpret_cast<const char*>(data), size);
            },
            this);
    }
    ~Wire() { hostserial::attach_peer(id, nullptr, nullptr); }
    // Empties the buffer as it reads, so each phase of a test sees only its own bytes.
    std::string take() {
        std::lock_guard lock(mutex);
        return std::exchange(text, {});
    }
};

// Logs `message` and waits long enough for its bytes to cross a port at kBaud.
void log_line(const char* message) {
    TAMO_LOG_I("Test", "%s", message);
    tamo_delay_ms(5);
}

TEST(SerialControl, TheLogLeavesAnOwnedPortAndComesBackOnRelease) {
    Wire wire(TamoHalSerialIdUsart2);
    std::string before, owned, released, by_owner;
    sim::run_booted([&] {
        // The log goes to Usart2 at kBaud while nobody owns that port.
        tamo_hal_serial_control_set_logging_config(TamoHalSerialIdUsart2, kBaud);
        log_line("before");
        before = wire.take();

        TamoHalSerialHandle* port = tamo_hal_serial_control_acquire(TamoHalSerialIdUsart2);
        EXPECT_NE(port, nullptr);
        EXPECT_TRUE(tamo_hal_serial_control_is_busy(TamoHalSerialIdUsart2));
        // The owner's 5 bytes at 115200 baud take about 434 microseconds, well inside the 5 ms
        // wait that follows.
        tamo_hal_serial_init(port, 115200);
        tamo_hal_serial_tx(port, reinterpret_cast<const uint8_t*>("owner"), 5, TamoWaitForever);
        tamo_delay_ms(5);
        log_line("while owned");
        owned = wire.take();

        tamo_hal_serial_control_release(port);
        EXPECT_FALSE(tamo_hal_serial_control_is_busy(TamoHalSerialIdUsart2));
        log_line("released");
        released = wire.take();
        // Moves the log off every port, so later tests do not find it on Usart2.
        tamo_hal_serial_control_set_logging_config(TamoHalSerialIdMax, kBaud);
        return 0;
    });
    // A log line sent over the port carries its tag, a colour reset and a CRLF line end.
    EXPECT_THAT(before, HasSubstr("[I][Test] \033[0mbefore\r\n"));
    // While owned, only the owner's bytes reach the far end and the log line is not sent there.
    EXPECT_EQ(owned, "owner");
    EXPECT_THAT(released, HasSubstr("released\r\n"));
}

TEST(SerialControl, LoggingConfigurationFollowsOwnership) {
    Wire usart2(TamoHalSerialIdUsart2);
    Wire usart3(TamoHalSerialIdUsart3);
    std::string off, waiting, attached;
    sim::run_booted([&] {
        tamo_hal_serial_control_set_logging_config(TamoHalSerialIdUsart2, kBaud);
        // No port: the log leaves the wire.
        tamo_hal_serial_control_set_logging_config(TamoHalSerialIdMax, kBaud);
        log_line("nowhere");
        off = usart2.take();

        // An owned port: remembered, attached once its owner gives it back.
        TamoHalSerialHandle* port = tamo_hal_serial_control_acquire(TamoHalSerialIdUsart3);
        // The port is owned when it is configured, so the setting is kept and applied when the
        // port is released.
        tamo_hal_serial_control_set_logging_config(TamoHalSerialIdUsart3, kBaud);
        log_line("waiting");
        waiting = usart3.take();
        tamo_hal_serial_control_release(port);
        log_line("attached");
        attached = usart3.take();
        tamo_hal_serial_control_set_logging_config(TamoHalSerialIdMax, kBaud);
        return 0;
    });
    EXPECT_EQ(off, "");
    EXPECT_EQ(waiting, "");
    EXPECT_THAT(attached, HasSubstr("attached\r\n"));
    // The line logged while the port was owned is not sent later.
    EXPECT_THAT(attached, Not(HasSubstr("waiting")));
}

TEST(SerialControl, Usart6IsStandardOutput) {
    testing::internal::CaptureStdout();
    sim::run_booted([&] {
        // Usart6 writes to standard output, which the test captures here.
        tamo_hal_serial_control_set_logging_config(TamoHalSerialIdUsart6, 230400);
        log_line("on the console");
        TamoHalSerialHandle* console = tamo_hal_serial_control_acquire(TamoHalSerialIdUsart6);
        // While Usart6 is owned, the log does not reach standard output.
        log_line("not on the console");
        tamo_hal_serial_control_release(console);
        log_line("back on the console");
        tamo_hal_serial_control_set_logging_config(TamoHalSerialIdMax, 230400);
        return 0;
    });
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("on the console\r\n"));
    EXPECT_THAT(out, Not(HasSubstr("not on the console")));
    EXPECT_THAT(out, HasSubstr("back on the console\r\n"));
}

TEST(SerialControlDeath, MisuseCrashes) {
    // Threadsafe death tests run the test again in the child process rather than continuing a
    // plain fork of the running process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto crashes = testing::ExitedWithCode(hostboard::kCrashExitStatus);
    EXPECT_EXIT(sim::run_booted([] {
                    tamo_hal_serial_control_init();  // the booted core has one already
                    return 0;
                }),
                crashes, HasSubstr("tamo_check failed"));
    EXPECT_EXIT(sim::run_booted([] {
                    TamoHalSerialHandle* port =
                        tamo_hal_serial_control_acquire(TamoHalSerialIdUart4);
                    tamo_hal_serial_control_release(port);
                    // Releasing a handle that is no longer owned fails a check.
                    tamo_hal_serial_control_release(port);  // no longer owned
                    return 0;
                }),
                crashes, HasSubstr("tamo_check failed"));
    EXPECT_EXIT(sim::run_booted([] {
                    // A baud rate of 9599 is refused by a check.
                    tamo_hal_serial_control_set_logging_config(TamoHalSerialIdUsart1, 9599);
                    return 0;
                }),
                crashes, HasSubstr("tamo_check failed"));
}

}  // namespace
