// Service start order, the version block and the version record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boot/tamo_boot.h"
#include "sim_harness.h"
#include "tamo.h"

namespace {

// Points at the test's vector while the simulation runs; each service appends to it to record the
// order of events.
std::vector<std::string>* events = nullptr;

// Creates its record, then sleeps in a loop forever so the thread and its record stay alive.
int32_t first_service(void*) {
    static int object;
    events->push_back("first creates");
    tamo_record_create("first_rec", &object);
    for (;;)
        tamo_delay_ms(1000);
}

// first_rec already exists because FirstSrv started first, but third_rec does not exist yet, so
// this open waits until ThirdSrv creates it.
int32_t second_service(void*) {
    tamo_record_open("first_rec");
    events->push_back("second has first");
    tamo_record_open("third_rec");
    events->push_back("second has third");
    for (;;)
        tamo_delay_ms(1000);
}

int32_t third_service(void*) {
    static int object;
    events->push_back("third creates");
    tamo_record_create("third_rec", &object);
    for (;;)
        tamo_delay_ms(1000);
}

// The services start in table order, and "all started" is pushed only after corvan_start_services
// returns; the expected sequence puts it after SecondSrv has received third_rec.
int32_t start_test_services(void*) {
    static const CorvanInternalApplication rows[] = {
        {first_service, "FirstSrv", "first", 2048, 0},
        {second_service, "SecondSrv", "second", 2048, 0},
        {third_service, "ThirdSrv", "third", 2048, 0},
    };
    corvan_start_services(rows, 3);
    events->push_back("all started");
    return 0;
}

TEST(Boot, ServicesStartInOrderAndWaitForLaterRecords) {
    // The log goes to stderr, which is captured here and checked after the run.
    testing::internal::CaptureStderr();
    std::vector<std::string> seen;
    events = &seen;
    sim::run_booted([] {
        tamo_log_set_level(TamoLogLevelDebug);
        // As the Init thread does: below the services' priority.
        TamoThread* init = tamo_thread_alloc_ex("Starter", 4096, start_test_services, nullptr);
        tamo_thread_set_priority(init, TamoThreadPriorityInit);
        tamo_thread_start(init);
        // The join returns once start_test_services has returned.
        tamo_thread_join(init);
        tamo_thread_free(init);
        tamo_log_set_level(TamoLogLevelInfo);
        return 0;
    });
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(seen, (std::vector<std::string>{"first creates", "second has first", "third creates",
                                              "second has third", "all started"}));
    // The log must show the info line with the service count and the debug line for each service
    // it starts.
    EXPECT_NE(log.find("[I][SvcStartup] \033[0mStarting 3 services\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[D][SvcStartup] \033[0mStarting service SecondSrv\r\n"), std::string::npos);
}

TEST(Boot, VersionBlockHasTheFixedLayout) {
    testing::internal::CaptureStderr();
    sim::run_booted([] {
        const Version v = {kVersionMagic, 1, 1,    "abcd1234", "main",  "2026-12-15",
                           "1.2.3",       7, true, "Official", "origin"};
        // A given block is printed field by field, while a null block prints only the "No build
        // info" line.
        corvan_print_version("Firmware", &v);
        corvan_print_version("Radio", nullptr);
        return 0;
    });
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(
        log.find("[I][Corvan] \033[0m\r\n\tFirmware version:\t1.2.3\r\n\tBuild date:\t\t2026-12-15"
                 "\r\n\tGit Commit:\t\tabcd1234 (0) (dirty)\r\n\tGit Branch:\t\tmain\r\n"),
        std::string::npos)
        << log;
    EXPECT_NE(log.find("No build info for Radio\r\n"), std::string::npos);
}

// Runs outside the simulation, and every accessor given nullptr reads the running firmware's own
// block.
TEST(Boot, VersionAccessorsFallBackToTheRunningBuild) {
    const Version* own = tamo_hal_version_get_firmware_version();
    EXPECT_EQ(own->magic, 0xBE40);
    EXPECT_EQ(version_get(), own);
    EXPECT_STREQ(version_get_version(nullptr), own->version);
    EXPECT_STREQ(version_get_githash(nullptr), own->git_hash);
    EXPECT_STREQ(version_get_gitbranchnum(own), "0");
    EXPECT_STREQ(version_get_firmware_origin(nullptr), "Official");
    // Only the shape of the build date is checked: ten characters, with dashes at positions 4 and
    // 7.
    const std::string date = version_get_builddate(nullptr);
    ASSERT_EQ(date.size(), 10u);
    EXPECT_EQ(date[4], '-');
    EXPECT_EQ(date[7], '-');
}

}  // namespace
