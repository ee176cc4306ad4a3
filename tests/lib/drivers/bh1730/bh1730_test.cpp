// The BH1730 driver against the sensor's register model on the simulated I2C1, in virtual time.
#include <gtest/gtest.h>

#include <functional>

#include "bh1730.h"
#include "bh1730_model.h"
#include "host_i2c.h"
#include "sim_harness.h"
#include "tamo.h"

namespace {

// Delay after init long enough for the model to finish one integration. A read before it returns 0
// lux, as the first test checks, and every read test waits this long.
constexpr uint32_t kIntegrationMs = 103;

// Each test starts and ends with a reset board, so the answering, stretch and register state one
// test sets does not reach the next.
class Bh1730 : public ::testing::Test {
  protected:
    void SetUp() override { hosti2c::reset_board(); }
    void TearDown() override { hosti2c::reset_board(); }

    // Runs `body` on the simulated CPU with the I2C code initialised around it. Unlike the charger
    // tests' helper, it does not acquire bus 1.
    static void run(const std::function<void()>& body) {
        sim::run([&] {
            tamo_hal_i2c_init_early();
            body();
            tamo_hal_i2c_deinit_early();
            return 0;
        });
    }

    static hosti2c::Bh1730Model& sensor() { return hosti2c::light_sensor(); }
    TamoHalI2cBusHandle* bus = &tamo_hal_i2c_handle_1;
};

TEST_F(Bh1730, InitStartsContinuousMeasurementAtGainOne) {
    sensor().set_lux(250.0);
    bool ok = false;
    float before = -1, after = -1;
    run([&] {
        ok = bh1730_init(bus);
        bh1730_read_lux(bus, &before);  // nothing integrated yet
        tamo_delay_ms(kIntegrationMs);
        bh1730_read_lux(bus, &after);
    });
    ASSERT_TRUE(ok);
    // Registers as init leaves them: only the low four bits of 0x00 are compared, while 0x01 and
    // 0x07 are compared whole.
    EXPECT_EQ(sensor().reg(0x00) & 0x0F, 0x03);
    EXPECT_EQ(sensor().reg(0x01), 0xDA);
    EXPECT_EQ(sensor().reg(0x07), 0x00);
    EXPECT_EQ(before, 0.0f);
    EXPECT_NEAR(after, 250.0f, 1.0f);
}

TEST_F(Bh1730, ReadsKnownLuxAcrossTheFormulaPieces) {
    struct Case {
        double lux, ir_ratio;
    };
    // Infrared-to-visible ratios from 0 to 1.5 take the counts through different pieces of the lux
    // formula. All of them stay below the 2.13 at which the edge test sees the result fall to 0.
    const Case cases[] = {{10, 0}, {100, 0.2}, {1000, 0.4}, {3162, 0.8}, {10000, 1.0}, {2000, 1.5}};
    for (const Case& c : cases) {
        sensor().set_lux(c.lux, c.ir_ratio);
        float lux = -1;
        uint16_t visible = 0, infrared = 0;
        run([&] {
            ASSERT_TRUE(bh1730_init(bus));
            tamo_delay_ms(kIntegrationMs);
            ASSERT_TRUE(bh1730_read_lux(bus, &lux));
            ASSERT_TRUE(bh1730_read_raw(bus, Bh1730ChannelVisible, &visible));
            ASSERT_TRUE(bh1730_read_raw(bus, Bh1730ChannelInfrared, &infrared));
        });
        // One count of rounding in each channel.
        EXPECT_NEAR(lux, c.lux, c.lux * 0.002 + 3.0) << c.lux;
        EXPECT_NEAR(infrared, visible * c.ir_ratio, 1.0) << c.lux;
        // The read_lux result must equal the formula applied to the raw counts read just after it.
        // The lux and ratio do not change within the run, so both reads see the same counts.
        EXPECT_FLOAT_EQ(lux, bh1730_lux_from_counts(visible, infrared)) << c.lux;
    }
}

TEST_F(Bh1730, LuxFromCountsEdges) {
    EXPECT_EQ(bh1730_lux_from_counts(0, 500), 0.0f);      // dark visible channel
    EXPECT_EQ(bh1730_lux_from_counts(1000, 2130), 0.0f);  // nearly all infrared
    EXPECT_EQ(bh1730_lux_from_counts(1000, 3000), 0.0f);
    // With no infrared, 1000 visible counts give 1290 × 102.6 / 102.5696 ≈ 1290.38 lux. With 260
    // infrared, 795 − 0.859 × 260 = 571.66, which scales the same way to about 571.83.
    EXPECT_NEAR(bh1730_lux_from_counts(1000, 0), 1290.0f * 102.6f / 102.5696f, 0.01f);
    EXPECT_NEAR(bh1730_lux_from_counts(1000, 260), (795.0f - 0.859f * 260) * 102.6f / 102.5696f,
                0.01f);
}

TEST_F(Bh1730, DeadAndStretchedSensorsFailWithoutHanging) {
    hosti2c::set_answering(hosti2c::Bh1730Model::kAddress, false);
    bool init_dead = true, read_dead = true, read_stretched = true, read_again = false;
    uint32_t stretched_ms = 0;
    float lux = 0;
    run([&] {
        init_dead = bh1730_init(bus);
        read_dead = bh1730_read_lux(bus, &lux);
        hosti2c::set_answering(hosti2c::Bh1730Model::kAddress, true);
        // Init again once the sensor answers; its result goes unchecked. The stretched read that
        // follows must still fail within one transfer's time-out, although the 100 ms stretch is
        // longer.
        bh1730_init(bus);
        hosti2c::set_stretch_us(hosti2c::Bh1730Model::kAddress, 100000);
        const uint32_t start = tamo_get_tick();
        read_stretched = bh1730_read_lux(bus, &lux);
        stretched_ms = tamo_get_tick() - start;
        hosti2c::set_stretch_us(hosti2c::Bh1730Model::kAddress, 0);
        read_again = bh1730_read_lux(bus, &lux);
    });
    EXPECT_FALSE(init_dead);
    EXPECT_FALSE(read_dead);
    EXPECT_FALSE(read_stretched);
    EXPECT_LE(stretched_ms, 52u);  // one transfer's time-out
    EXPECT_TRUE(read_again);
}

}  // namespace
