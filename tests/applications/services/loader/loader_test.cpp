// The loader on a booted core with application tables and start hooks of its own, in virtual time:
// the start hooks at boot, lookup, one application at a time, stop and signals, the lock, the
// hub, the wake lock and the log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "hal/tamo_hal.h"
#include "host_kernel.h"
#include "loader/loader.h"
#include "loader_i.h"
#include "sim_harness.h"
#include "tamo.h"

namespace {

using testing::HasSubstr;
using testing::Not;

// What the test applications saw, written on their threads.
struct AppProbe {
    std::optional<std::string> args;  // nullopt: started without arguments
    // Compared with the caller's pointer to show the application got the loader's copy.
    const void* args_address = nullptr;
    std::string appid;
    TamoEventFlag* release = nullptr;  // ends the stubborn application
};
// Global because the applications run on their own threads and receive only their arguments as
// context; cleared by each test's SetUp.
AppProbe g_probe;

// Runs on the application's own thread, so the appid read is the one the loader gave that thread.
void note_start(void* context) {
    hostkernel::HostCodeScope host_memory;
    g_probe.args_address = context;
    g_probe.args =
        context ? std::optional<std::string>(static_cast<const char*>(context)) : std::nullopt;
    g_probe.appid = tamo_thread_get_appid(tamo_thread_get_current_id());
}

// Runs its loop until the loader's exit signal; returns 7.
int32_t waiter_app(void* context) {
    note_start(context);
    TamoEventLoop* loop = tamo_event_loop_alloc();
    tamo_event_loop_run(loop);
    tamo_event_loop_free(loop);
    // The loader logs this value as "App returned: 7".
    return 7;
}

// Refuses the exit signal and answers custom signals with "was an argument given"; ends when the
// test sets `release`.
bool stubborn_signal(uint32_t signal, void* arg, void*) {
    // Returning false for the exit signal, which is below TamoSignalCustom, is what makes
    // loader_stop report an internal error for this application.
    return signal >= TamoSignalCustom && arg != nullptr;
}
int32_t stubborn_app(void* context) {
    note_start(context);
    // Installed before the wait so that every signal the loader sends during the test reaches it.
    tamo_thread_set_signal_callback(tamo_thread_get_current(), stubborn_signal, nullptr);
    // Only the test's setting of bit 1 on release ends it.
    tamo_event_flag_wait(g_probe.release, 1, TamoFlagWaitAny, TamoWaitForever);
    return 0;
}

// The system and main lists both hold a "Twin"; the lookup test uses them to show that the system
// list is searched first.
constexpr CorvanInternalApplication kSystemApps[] = {
    {waiter_app, "Settings", "settings", 4096, CorvanInternalApplicationFlagDefault},
    {waiter_app, "Twin", "twin_system", 2048, CorvanInternalApplicationFlagDefault},
};
constexpr CorvanInternalApplication kDebugApps[] = {
    {stubborn_app, "Stubborn", "stubborn", 2048, CorvanInternalApplicationFlagDefault},
};
// Calm is the only insomnia-safe entry in these tables.
constexpr CorvanInternalApplication kMainApps[] = {
    {waiter_app, "Twin", "twin_main", 2048, CorvanInternalApplicationFlagDefault},
    {waiter_app, "Calm", "calm", 2048, CorvanInternalApplicationFlagInsomniaSafe},
};

// The default autorun starts nothing, as the start hook test's log shows.
LoaderTables tables_with(const CorvanInternalOnStartHook* hooks, size_t hook_count,
                         const char* autorun = "") {
    return LoaderTables{
        {{nullptr, 0}, {kSystemApps, 2}, {kDebugApps, 1}, {kMainApps, 2}},
        hooks,
        hook_count,
        autorun,
    };
}

class LoaderService : public testing::Test {
  protected:
    // g_probe outlives each test, so it is cleared before the next one.
    void SetUp() override { g_probe = AppProbe{}; }

    // Starts the loader as at boot on `tables` and runs `body` with its object.
    void run_loader(const LoaderTables& tables, const std::function<void(Loader*)>& body) {
        sim::run_booted([&] {
            tamo_log_add_handler({capture_log, &log});
            // Allocated before the loader starts, since the stubborn application waits on it as
            // soon as it runs.
            g_probe.release = tamo_event_flag_alloc();
            TamoThread* thread = tamo_thread_alloc_service("LoaderSrv", 2048, loader_srv,
                                                           const_cast<LoaderTables*>(&tables));
            tamo_thread_start(thread);
            // Opening the loader's record waits until the loader has created it, which the start
            // hook test shows happens only after every hook returned.
            auto* loader = static_cast<Loader*>(tamo_record_open(RECORD_LOADER));
            TamoPubSubSubscription* subscription =
                tamo_pubsub_subscribe(loader_get_pubsub(loader), collect_event, &events);
            body(loader);
            // Teardown runs in reverse: the subscription goes before the record is closed and
            // destroyed, the flag and the log handler last.
            tamo_pubsub_unsubscribe(loader_get_pubsub(loader), subscription);
            tamo_record_close(RECORD_LOADER);
            tamo_record_destroy(RECORD_LOADER);
            tamo_event_flag_free(g_probe.release);
            tamo_log_remove_handler({capture_log, &log});
            return 0;
        });
    }
    void run_loader(const std::function<void(Loader*)>& body) {
        run_loader(tables_with(nullptr, 0), body);
    }

    // Waits (bounded) until the loader has freed the ended application.
    static void wait_until_free(Loader* loader) {
        // At most 100 waits of 10 ms, one second of virtual time, before the test fails.
        for (int i = 0; i < 100 && loader_is_locked(loader); ++i)
            tamo_delay_ms(10);
        ASSERT_FALSE(loader_is_locked(loader));
    }

    static std::string running_name(Loader* loader) {
        // Preset so that when nothing runs the loader leaves it unchanged and the tests see
        // "(none)".
        TamoString* name = tamo_string_alloc_set_str("(none)");
        loader_get_application_name(loader, name);
        hostkernel::HostCodeScope host_memory;
        std::string copy = tamo_string_get_cstr(name);
        tamo_string_free(name);
        return copy;
    }

    std::string log;
    std::vector<LoaderEventType> events;

  private:
    static void capture_log(const uint8_t* data, size_t size, void* context) {
        hostkernel::HostCodeScope host_memory;
        // Appends the raw bytes as they come, so the \033[0m sequences stay in the text the tests
        // search.
        static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(data), size);
    }
    static void collect_event(const void* message, void* context) {
        hostkernel::HostCodeScope host_memory;
        // Only the event type is kept, which is all the tests compare.
        static_cast<std::vector<LoaderEventType>*>(context)->push_back(
            static_cast<const LoaderEvent*>(message)->type);
    }
};

// ---- start hooks ------------------------------------------------------------------------------

struct HookTrace {
    // Each step is stored with the name of the thread it ran on.
    std::vector<std::string> steps;
    void add(const std::string& step) {
        hostkernel::HostCodeScope host_memory;
        steps.push_back(step + " on " + tamo_thread_get_name(tamo_thread_get_current_id()));
    }
};
HookTrace g_hooks;

// The first hook needs the second one's record: run one after the other they would never end.
void first_hook() {
    tamo_record_open("second_hook");
    tamo_record_close("second_hook");
    g_hooks.add("first");
}
void second_hook() {
    // 50 ms before creating the record, so the loader's answer at 50 ms or later shows that
    // requests wait for the hooks.
    tamo_delay_ms(50);
    tamo_record_create("second_hook", nullptr);
    g_hooks.add("second");
}
constexpr CorvanInternalOnStartHook kHooks[] = {first_hook, second_hook};

TEST_F(LoaderService, StartHooksRunSideBySideAndRequestsWaitForThem) {
    // Cleared here because g_hooks is global and SetUp does not reset it.
    g_hooks = {};
    uint32_t answered_at = 0;
    run_loader(tables_with(kHooks, 2), [&](Loader* loader) {
        EXPECT_FALSE(loader_is_locked(loader));
        answered_at = tamo_get_tick();
        // The record a hook created is destroyed here, while the simulated core still runs.
        tamo_record_destroy("second_hook");
    });
    // Second finishes first because first waits for its record; both ran on threads named "Hook
    // thread".
    EXPECT_EQ(g_hooks.steps,
              (std::vector<std::string>{"second on Hook thread", "first on Hook thread"}));
    // The body runs only once the loader's record opens, so a tick of 50 or more shows the loader
    // answered after second_hook's delay.
    EXPECT_GE(answered_at, 50u);
    const size_t executing = log.find("[Loader] \033[0mExecuting system start hooks");
    const size_t returned = log.find("[Loader] \033[0mAll start hooks returned");
    ASSERT_NE(executing, std::string::npos);
    ASSERT_NE(returned, std::string::npos);
    EXPECT_LT(executing, returned);
    EXPECT_THAT(log, Not(HasSubstr("autorun")));
}

TEST_F(LoaderService, AutorunApplicationStartsAfterTheHooks) {
    std::string running;
    // calm is an appid; the autorun application is already running when the body begins.
    run_loader(tables_with(nullptr, 0, "calm"), [&](Loader* loader) {
        running = running_name(loader);
        EXPECT_EQ(loader_stop(loader), LoaderStatusOk);
        wait_until_free(loader);
    });
    EXPECT_EQ(running, "Calm");
    EXPECT_THAT(log, HasSubstr("Starting autorun app: calm\r\n"));
    EXPECT_LT(log.find("All start hooks returned"), log.find("Starting autorun app"));
}

// ---- lookup and start -------------------------------------------------------------------------

TEST_F(LoaderService, FindsApplicationsByNameOrAppidInListOrder) {
    struct Case {
        const char* request;
        const char* name;
        const char* appid;
    };
    const Case cases[] = {
        {"Settings", "Settings", "settings"},  // by name
        {"settings", "Settings", "settings"},  // by appid: the same entry
        {"Twin", "Twin", "twin_system"},       // the system list comes before the main list
        {"twin_main", "Twin", "twin_main"},
    };
    // Each case gets a fresh loader, so one case's application cannot affect the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        std::string running;
        run_loader([&](Loader* loader) {
            EXPECT_EQ(loader_start(loader, c.request, nullptr, nullptr), LoaderStatusOk);
            running = running_name(loader);
            EXPECT_EQ(loader_stop(loader), LoaderStatusOk);
            wait_until_free(loader);
        });
        EXPECT_EQ(running, c.name);
        // The appid seen on the application's thread tells the two Twins apart, which share a
        // name.
        EXPECT_EQ(g_probe.appid, c.appid);
    }
}

TEST_F(LoaderService, ArgumentsAreTheLoadersOwnCopyAndEmptyMeansNone) {
    struct Case {
        const char* args;
        std::optional<std::string> seen;
    };
    // An empty string and a null both reach the application as no arguments.
    const Case cases[] = {
        {"open sesame", "open sesame"}, {"", std::nullopt}, {nullptr, std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args ? c.args : "(null)");
        run_loader([&](Loader* loader) {
            EXPECT_EQ(loader_start(loader, "Calm", c.args, nullptr), LoaderStatusOk);
            EXPECT_EQ(loader_stop(loader), LoaderStatusOk);
            wait_until_free(loader);
        });
        EXPECT_EQ(g_probe.args, c.seen);
        // Only non-empty arguments are passed on, so only then is the address compared; a
        // different address shows the application got the loader's copy.
        if (c.args && c.args[0]) {
            EXPECT_NE(g_probe.args_address, c.args);
        }
    }
}

TEST_F(LoaderService, RefusalsComeWithTheirTextsAndLogLines) {
    std::string unknown, occupied;
    LoaderStatus without_text = LoaderStatusOk;
    run_loader([&](Loader* loader) {
        TamoString* error = tamo_string_alloc();
        // Each status also writes its text to error when one is given; the numeric status and the
        // text both go to the log.
        EXPECT_EQ(loader_start(loader, "Nope", nullptr, error), LoaderStatusErrorUnknownApp);
        {
            hostkernel::HostCodeScope host_memory;
            unknown = tamo_string_get_cstr(error);
        }
        // Without an error string the request is still refused, and the log line carries only the
        // status number.
        without_text = loader_start(loader, "Nope", nullptr, nullptr);
        EXPECT_EQ(loader_start(loader, "Settings", nullptr, error), LoaderStatusOk);
        // Success overwrites the previous text with "App started".
        EXPECT_STREQ(tamo_string_get_cstr(error), "App started");
        // A second application is refused while one runs, and the text names the running one.
        EXPECT_EQ(loader_start(loader, "Calm", nullptr, error), LoaderStatusErrorAppStarted);
        {
            hostkernel::HostCodeScope host_memory;
            occupied = tamo_string_get_cstr(error);
        }
        EXPECT_EQ(running_name(loader), "Settings");
        tamo_string_free(error);
        EXPECT_EQ(loader_stop(loader), LoaderStatusOk);
        wait_until_free(loader);
    });
    EXPECT_EQ(unknown, "Application \"Nope\" not found");
    EXPECT_EQ(without_text, LoaderStatusErrorUnknownApp);
    EXPECT_EQ(occupied, "Loader is locked, please close the \"Settings\" first");
    EXPECT_THAT(log, HasSubstr("[Loader] \033[0mStatus [3]: Application \"Nope\" not found\r\n"));
    EXPECT_THAT(log, HasSubstr("[Loader] \033[0mStatus [3]\r\n"));
    EXPECT_THAT(log,
                HasSubstr("Status [1]: Loader is locked, please close the \"Settings\" first"));
}

// ---- end of an application, stop and signals --------------------------------------------------

TEST_F(LoaderService, ApplicationEndIsPublishedLoggedAndLeavesTheHeapAsBefore) {
    size_t heap_before = 0, heap_after = 0;
    run_loader([&](Loader* loader) {
        // Measured after the loader is up, so only what starting the application takes is
        // compared.
        heap_before = memmgr_get_free_heap();
        EXPECT_EQ(loader_start(loader, "Settings", "some args", nullptr), LoaderStatusOk);
        // BeforeLoad is already delivered when loader_start returns.
        EXPECT_EQ(events, std::vector<LoaderEventType>{LoaderEventTypeApplicationBeforeLoad});
        EXPECT_EQ(loader_stop(loader), LoaderStatusOk);
        wait_until_free(loader);
        heap_after = memmgr_get_free_heap();
    });
    EXPECT_EQ(events, (std::vector<LoaderEventType>{LoaderEventTypeApplicationBeforeLoad,
                                                    LoaderEventTypeApplicationStopped}));
    EXPECT_THAT(log, HasSubstr("[Loader] \033[0mStarting Settings\r\n"));
    EXPECT_THAT(log, HasSubstr("[Loader] \033[0mApp returned: 7\r\n"));
    EXPECT_THAT(log, HasSubstr("[Loader] \033[0mApplication stopped. Free heap: " +
                               std::to_string(heap_after) + "\r\n"));
    // Equal free heap shows that whatever starting the application took was given back.
    EXPECT_EQ(heap_after, heap_before);
}

TEST_F(LoaderService, StopAsksAndARefusingApplicationKeepsRunning) {
    run_loader([&](Loader* loader) {
        // With nothing running, stop reports not running and signals are not delivered.
        EXPECT_EQ(loader_stop(loader), LoaderStatusErrorAppNotRunning);
        int argument = 0;
        EXPECT_FALSE(loader_send_signal(loader, TamoSignalCustom, &argument));

        EXPECT_EQ(loader_start(loader, "Stubborn", nullptr, nullptr), LoaderStatusOk);
        // The exit signal is refused, so stop reports an internal error and the application stays.
        EXPECT_EQ(loader_stop(loader), LoaderStatusErrorInternal);
        tamo_delay_ms(100);
        EXPECT_EQ(running_name(loader), "Stubborn");
        // Custom signals reach the application's callback and its answer comes back: true with an
        // argument, false without.
        EXPECT_TRUE(loader_send_signal(loader, TamoSignalCustom, &argument));
        EXPECT_FALSE(loader_send_signal(loader, TamoSignalCustom, nullptr));

        // It ends on its own: the loader notices without being asked.
        tamo_event_flag_set(g_probe.release, 1);
        wait_until_free(loader);
        EXPECT_EQ(running_name(loader), "(none)");
    });
    EXPECT_EQ(events, (std::vector<LoaderEventType>{LoaderEventTypeApplicationBeforeLoad,
                                                    LoaderEventTypeApplicationStopped}));
    // 0 is stubborn_app's return value.
    EXPECT_THAT(log, HasSubstr("App returned: 0\r\n"));
}

TEST_F(LoaderService, LockKeepsApplicationsOutUntilUnlocked) {
    run_loader([&](Loader* loader) {
        // The lock is taken only once: a second attempt fails.
        EXPECT_TRUE(loader_lock(loader));
        EXPECT_FALSE(loader_lock(loader));
        EXPECT_TRUE(loader_is_locked(loader));
        TamoString* error = tamo_string_alloc();
        // Refused with the same status as for a running application, but the text names no
        // application.
        EXPECT_EQ(loader_start(loader, "Calm", nullptr, error), LoaderStatusErrorAppStarted);
        EXPECT_STREQ(tamo_string_get_cstr(error), "Loader is locked");
        tamo_string_free(error);
        // The lock is no application: nothing to name, stop or signal.
        EXPECT_EQ(running_name(loader), "(none)");
        EXPECT_EQ(loader_stop(loader), LoaderStatusErrorAppNotRunning);
        EXPECT_FALSE(loader_send_signal(loader, TamoSignalCustom, loader));
        loader_unlock(loader);
        EXPECT_FALSE(loader_is_locked(loader));

        EXPECT_EQ(loader_start(loader, "Calm", nullptr, nullptr), LoaderStatusOk);
        // A running application holds the loader, so it cannot be locked.
        EXPECT_FALSE(loader_lock(loader));
        EXPECT_EQ(loader_stop(loader), LoaderStatusOk);
        wait_until_free(loader);
    });
    // Only Calm's start and stop were published; the lock published nothing.
    EXPECT_EQ(events.size(), 2u);
}

TEST_F(LoaderService, WakeLockIsHeldWhileAnApplicationThatNeedsItRuns) {
    struct Case {
        const char* app;
        bool sleep_while_running;
    };
    // Settings has the default flag and blocks sleep while it runs; Calm's insomnia-safe flag
    // leaves sleep available.
    for (const Case& c : {Case{"Settings", false}, Case{"Calm", true}}) {
        SCOPED_TRACE(c.app);
        run_loader([&](Loader* loader) {
            EXPECT_TRUE(tamo_hal_power_sleep_available());
            EXPECT_EQ(loader_start(loader, c.app, nullptr, nullptr), LoaderStatusOk);
            EXPECT_EQ(tamo_hal_power_sleep_available(), c.sleep_while_running);
            EXPECT_EQ(loader_stop(loader), LoaderStatusOk);
            wait_until_free(loader);
            // Sleep is available again once the application is freed.
            EXPECT_TRUE(tamo_hal_power_sleep_available());
        });
    }
}

TEST_F(LoaderService, UnlockWithoutTheLockCrashes) {
    // The threadsafe style re-runs the test binary for the death check, as a process with threads
    // such as the simulated core needs.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Unlocking a loader that is not locked trips a tamo_check.
    EXPECT_DEATH(run_loader([](Loader* loader) { loader_unlock(loader); }), "tamo_check failed");
}

}  // namespace
