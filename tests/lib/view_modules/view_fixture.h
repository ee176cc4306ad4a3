// The view modules on a booted core: the storage service, the graphics library with the system's
// hooks, and the device's two displays (72 x 16 RGB888 front, 160 x 80 L8 back) with their themes.
// tick() lets virtual time pass and runs the library's timers; log() is what the core logged.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core_test_support.h"
#include "gfx/core.h"
#include "gfx/display.h"
#include "gfx/timer.h"
#include "host_kernel.h"
#include "lvgl_addons/lv_storage_fs.h"
#include "lvgl_addons/lv_theme.h"
#include "storage_fixture.h"
#include "view_modules/widget_class.h"

class ViewFixture : public StorageFixture {
  protected:
    struct Screens {
        Storage* storage;
        gfx::Display* front;
        gfx::Display* back;
        Widget* front_root;  // the front display's active screen
        Widget* back_root;
    };

    void run_view(const std::function<void(Screens&)>& body) {
        run([&](Storage* storage) {
            log_.pieces.clear();
            tamo_log_add_handler(log_.as_handler());
            log_lines().clear();
            gfx::Hooks hooks;
            hooks.tick_get = [] { return tamo_get_tick(); };
            hooks.log = [](gfx::LogLevel, const char* line) {
                hostkernel::HostCodeScope host;
                log_lines().emplace_back(line);
            };
            hooks.fatal = [](const char* message) { tamo_crash(message); };
            gfx::init(hooks);
            lv_storage_driver_init();
            std::vector<uint8_t> front_buf(72 * 16 * 3);
            std::vector<uint8_t> back_buf(160 * 80);
            Screens s{storage, gfx::display_create(72, 16), gfx::display_create(160, 80), nullptr,
                      nullptr};
            gfx::display_set_color_format(s.front, gfx::ColorFormat::RGB888);
            gfx::display_set_buffer(s.front, front_buf.data(), front_buf.size());
            gfx::display_set_color_format(s.back, gfx::ColorFormat::L8);
            gfx::display_set_buffer(s.back, back_buf.data(), back_buf.size());
            gfx::Theme* front_theme = lv_theme_front_alloc(s.front);
            gfx::Theme* back_theme = lv_theme_back_alloc(s.back);
            gfx::display_set_theme(s.front, front_theme);
            gfx::display_set_theme(s.back, back_theme);
            for (gfx::Display* d : {s.front, s.back}) {
                gfx::display_set_flush_cb(d, [](gfx::Display* disp, const gfx::Area&, uint8_t*) {
                    gfx::display_flush_ready(disp);
                });
            }
            s.front_root = widget_from_obj(gfx::display_get_screen_active(s.front));
            s.back_root = widget_from_obj(gfx::display_get_screen_active(s.back));
            body(s);
            gfx::deinit();
            delete static_cast<my_theme_t*>(front_theme->user_data);
            delete static_cast<my_theme_t*>(back_theme->user_data);
            tamo_record_close(RECORD_STORAGE);  // the drive's
            tamo_log_remove_handler(log_.as_handler());
        });
    }

    // Lets `ms` of virtual time pass in steps of a millisecond, running the library's timers and
    // refreshes after each step (as the GUI thread's tick does). Work the timers do (file reads)
    // takes virtual time too, which counts against `ms`.
    static void tick(uint32_t ms) {
        const uint32_t end = tamo_get_tick() + ms;
        while (static_cast<int32_t>(end - tamo_get_tick()) > 0) {
            tamo_delay_ms(1);
            gfx::timer_handler();
        }
    }

    static InputEvent key(InputKey k, InputType type = InputTypeShort) {
        return InputEvent{k, type, 0, 0};
    }

    std::string log() const { return log_.text(); }
    void log_clear() { log_.pieces.clear(); }
    // How often the core logged `message` with `tag` (any level).
    size_t log_count(const char* tag, const std::string& message) const {
        const std::string line = std::string("[") + tag + "] \x1b[0m" + message + "\r\n";
        const std::string text = log();
        size_t count = 0;
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
            ++count;
        return count;
    }

    // Lines of the graphics library's own log.
    static std::vector<std::string>& log_lines() {
        static std::vector<std::string> lines;
        return lines;
    }

  private:
    coretest::LogCapture log_;
};
