// The device name over a real storage service on a fresh card.
#include "device_name/device_name.h"

#include <gtest/gtest.h>

#include <string>

#include "core_test_support.h"
#include "storage_fixture.h"

namespace {

// The one file where the name is kept. Tests read and write it directly to check what is stored.
constexpr const char* kNameFile = "/ext/apps_data/settings/name.txt";

class DeviceNameTest : public StorageFixture {
  protected:
    // Runs the start hook on a booted storage service, then `body` with the record open.
    void run_named(const std::function<void(Storage*, DeviceName*)>& body) {
        // The log handler is added before `device_name_startup` so its start-up messages are
        // captured. The record is closed and destroyed before the handler goes.
        run([&](Storage* storage) {
            tamo_log_add_handler(log_.as_handler());
            device_name_startup();
            auto* name = static_cast<DeviceName*>(tamo_record_open(RECORD_DEVICE_NAME));
            body(storage, name);
            tamo_record_close(RECORD_DEVICE_NAME);
            tamo_record_destroy(RECORD_DEVICE_NAME);
            tamo_log_remove_handler(log_.as_handler());
        });
    }

    // The text is copied into a `std::string` before the `TamoString` is freed.
    static std::string get(DeviceName* name) {
        TamoString* text = tamo_string_alloc();
        device_name_get(name, text);
        std::string result = tamo_string_get_cstr(text);
        tamo_string_free(text);
        return result;
    }

    // Returns the error text, or "ok".
    static std::string set(DeviceName* name, const std::string& value) {
        // Also checks that success and an empty error text always go together.
        TamoString* text = tamo_string_alloc_set_str(value.c_str());
        TamoString* error = tamo_string_alloc();
        const bool ok = device_name_set(name, text, error);
        std::string result = ok ? "ok" : tamo_string_get_cstr(error);
        EXPECT_EQ(ok, tamo_string_empty(error));
        tamo_string_free(text);
        tamo_string_free(error);
        return result;
    }

    // Gathers every log line while a run lasts, for the checks made after it.
    coretest::LogCapture log_;
};

TEST_F(DeviceNameTest, FirstStartStoresTheDefaultName) {
    run_named([](Storage* storage, DeviceName* name) {
        EXPECT_EQ(read_text(storage, kNameFile), "Tuvobox");
        EXPECT_EQ(get(name), "Tuvobox");
    });
    EXPECT_NE(log_.text().find("Default name used"), std::string::npos);
    EXPECT_NE(log_.text().find("Device name: Tuvobox"), std::string::npos);
}

TEST_F(DeviceNameTest, SetChecksLengthAndKeepsTheOldNameOnRefusal) {
    run_named([](Storage* storage, DeviceName* name) {
        // 20 characters is the longest name accepted. 21 and 0 characters are refused, and the
        // stored name stays the 20-character one.
        const std::string twenty(20, 'n');
        EXPECT_EQ(set(name, twenty), "ok");
        EXPECT_EQ(read_text(storage, kNameFile), twenty);
        EXPECT_EQ(set(name, std::string(21, 'x')), "Name exceeds 20 symbols");
        EXPECT_EQ(set(name, ""), "Name is empty");
        EXPECT_EQ(get(name), twenty);
        EXPECT_EQ(set(name, "Desk 7"), "ok");
        EXPECT_EQ(get(name), "Desk 7");
        // The error text is optional.
        TamoString* empty = tamo_string_alloc();
        EXPECT_FALSE(device_name_set(name, empty, nullptr));
        tamo_string_free(empty);
    });
    EXPECT_NE(log_.text().find("New name: Desk 7"), std::string::npos);
}

TEST_F(DeviceNameTest, FileContentsAndRecovery) {
    run_named([](Storage* storage, DeviceName* name) {
        // A 30-character file reads back as its first 20 characters.
        ASSERT_TRUE(write_text(storage, kNameFile, "abcdefghijklmnopqrstuvwxyz1234"));
        EXPECT_EQ(get(name), "abcdefghijklmnopqrst");

        // An empty or deleted file gives the default, written back.
        ASSERT_TRUE(write_text(storage, kNameFile, ""));
        EXPECT_EQ(get(name), "Tuvobox");
        EXPECT_EQ(read_text(storage, kNameFile), "Tuvobox");
        ASSERT_TRUE(storage_simply_remove(storage, kNameFile));
        EXPECT_EQ(get(name), "Tuvobox");
        EXPECT_EQ(read_text(storage, kNameFile), "Tuvobox");
    });
    EXPECT_NE(log_.text().find("File is empty"), std::string::npos);
    EXPECT_NE(log_.text().find("Unable to open file config"), std::string::npos);
}

// A file where the settings folder belongs keeps the name from being stored.
TEST_F(DeviceNameTest, UnwritableFolderFailsTheSave) {
    run_named([](Storage* storage, DeviceName* name) {
        // A plain file put in place of the settings folder makes creating the folder fail. The
        // save is then refused and the default name remains.
        ASSERT_TRUE(storage_simply_remove_recursive(storage, "/ext/apps_data/settings"));
        ASSERT_TRUE(write_text(storage, "/ext/apps_data/settings", "not a folder"));
        EXPECT_EQ(set(name, "Desk"), "Failed to save name");
        EXPECT_EQ(get(name), "Tuvobox");
    });
    EXPECT_NE(log_.text().find("Unable to create settings dir"), std::string::npos);
    EXPECT_NE(log_.text().find("Failed to save name"), std::string::npos);
}

}  // namespace
