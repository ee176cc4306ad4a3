// A storage service on a booted core over a fresh card in a temporary state folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "boot/corvan_tables.h"
#include "boot/tamo_boot.h"
#include "host_board.h"
#include "host_fatfs.h"
#include "sim_harness.h"
#include "storage/storage.h"
#include "tamo.h"

class StorageFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/storage_test_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        state_ = pattern;
        hostboard::set_state_dir(state_);
        hostfatfs::set_card_sectors(hostfatfs::kDefaultCardSectors);
    }
    void TearDown() override {
        hostboard::set_state_dir("");
        std::filesystem::remove_all(state_);
    }

    // Starts the service as the boot path does and runs `body` with its record open.
    void run(const std::function<void(Storage*)>& body) {
        sim::run_booted([&] {
            const CorvanInternalApplication row{storage_srv, "StorageSrv", "storage", 8192, 0};
            corvan_start_services(&row, 1);
            auto* storage = static_cast<Storage*>(tamo_record_open(RECORD_STORAGE));
            body(storage);
            tamo_record_close(RECORD_STORAGE);
            tamo_record_destroy(RECORD_STORAGE);
            return 0;
        });
    }

    // Runs `body` on a thread with application id `appid` and waits for it.
    static void run_as(const char* appid, const std::function<void()>& body) {
        TamoThread* thread = tamo_thread_alloc_ex(
            "App", 8192,
            [](void* context) -> int32_t {
                (*static_cast<const std::function<void()>*>(context))();
                return 0;
            },
            const_cast<std::function<void()>*>(&body));
        tamo_thread_set_appid(thread, appid);
        tamo_thread_start(thread);
        tamo_thread_join(thread);
        tamo_thread_free(thread);
    }

    std::filesystem::path ext_folder() const { return hostfatfs::volume_folder(1); }
    std::filesystem::path bkp_folder() const { return hostfatfs::volume_folder(0); }

    std::string state_;
};

// Writes `text` to `path` (created or emptied); true when all of it was written.
inline bool write_text(Storage* storage, const char* path, const std::string& text) {
    File* file = storage_file_alloc(storage);
    const bool ok = storage_file_open(file, path, FSAM_WRITE, FSOM_CREATE_ALWAYS) &&
                    storage_file_write(file, text.data(), text.size()) == text.size();
    storage_file_free(file);
    return ok;
}

inline std::string read_text(Storage* storage, const char* path) {
    File* file = storage_file_alloc(storage);
    std::string text;
    if (storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        text.resize(storage_file_size(file));
        text.resize(storage_file_read(file, text.data(), text.size()));
    }
    storage_file_free(file);
    return text;
}
