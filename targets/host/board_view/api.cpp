/*
 * Answers every board view request: handle() checks the Host name first, then routes by path to
 * the built-in page, the state JSON, the raw panel bytes, or the POST-only controls and
 * screenshot, which also need a JSON content type. Each control is looked up by path in kControls;
 * its handler checks the fields of the parsed body and calls boardcontrols. state() and version()
 * read the same sources (panel sequences, co-processor lights, control positions, rounded
 * battery), so the version changes whenever the reported state does. should_wait() compares a
 * request's `after` with that version. Every failure is answered with an error_response JSON body.
 */
#include "api.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string_view>

#include "board_controls.h"
#include "coproc_model.h"
#include "page.h"
#include "panel_images.h"
#include "screenshot.h"

namespace boardview {
namespace {

constexpr double kMaxLux = 1e6;  // far above direct sunlight
// Indexed by the co-processor's preset number, so the order must follow its numbering; state()
// shows "off" for any index past the end.
constexpr std::array<const char*, 5> kPresetNames{"off", "static", "fade", "rainbow", "blink"};

using Json = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

// Whole percent: the cell's charge drifts all the time, a page needs to hear of it per percent.
int battery_percent() {
    // Rounds half away from zero (49.5 gives 50); version() and state() both use this, so the
    // version changes exactly when the reported percent does.
    return static_cast<int>(std::lround(boardcontrols::battery_charge()));
}

// The caller keeps ownership of `object`; only cJSON's printed buffer is freed here, after it has
// been copied into the body.
Response json_response(const cJSON* object) {
    char* text = cJSON_PrintUnformatted(object);
    Response response{200, "application/json", std::string(text) + "\n", {}};
    cJSON_free(text);
    return response;
}

Response ok() {
    return {200, "application/json", "{\"result\":\"OK\"}\n", {}};
}

// The request names this host by a loopback name. A page of another web site that a DNS
// answer pointed at 127.0.0.1 names its own host, and is refused.
bool names_loopback(std::string_view host) {
    if (host.empty()) return true;  // HTTP/1.0 has no Host
    if (host.front() == '[') {
        const size_t close = host.find(']');
        if (close == std::string_view::npos) return false;
        const std::string_view rest = host.substr(close + 1);
        // Only the exact "[::1]", bare or followed by a port: "[::1]:7000" passes, "[::2]" or
        // "[::1]x" is refused.
        return host.substr(0, close + 1) == "[::1]" && (rest.empty() || rest.front() == ':');
    }
    // "localhost:7000" gives "localhost"; without a colon, find returns npos and the whole host is
    // compared. The comparison is case-sensitive.
    const std::string_view name = host.substr(0, host.find(':'));
    return name == "127.0.0.1" || name == "localhost";
}

// Compares only the media type before any ';', with trailing spaces dropped and lowercased:
// "Application/JSON ; charset=utf-8" matches, while a leading space does not.
bool is_json(std::string_view content_type) {
    const std::string_view type = content_type.substr(0, content_type.find(';'));
    std::string lower(type.begin(), type.end());
    while (!lower.empty() && lower.back() == ' ')
        lower.pop_back();
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower == "application/json";
}

// A whole number in [low, high] under `name`.
bool whole_number(const cJSON* object, const char* name, double low, double high, long& value) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, name);
    if (!cJSON_IsNumber(item)) return false;
    const double number = item->valuedouble;
    // The negated range test also refuses NaN; the floor test refuses fractions such as 2.5.
    if (!(number >= low && number <= high) || number != std::floor(number)) return false;
    value = static_cast<long>(number);
    return true;
}

Response button(const cJSON* body) {
    static constexpr std::array<std::pair<std::string_view, boardcontrols::Button>, 3> kButtons{{
        {"ok", boardcontrols::Button::Ok},
        {"back", boardcontrols::Button::Back},
        {"start", boardcontrols::Button::Start},
    }};
    const cJSON* name = cJSON_GetObjectItemCaseSensitive(body, "button");
    const cJSON* pressed = cJSON_GetObjectItemCaseSensitive(body, "pressed");
    // The string check is inside the lambda, so a missing or non-string "button" matches no entry
    // and never reaches valuestring.
    const auto found = std::find_if(kButtons.begin(), kButtons.end(), [&](const auto& entry) {
        return cJSON_IsString(name) && entry.first == name->valuestring;
    });
    if (found == kButtons.end() || !cJSON_IsBool(pressed))
        return error_response(
            400, "want {\"button\": \"ok\", \"back\" or \"start\", \"pressed\": true or false}");
    // Press and release are separate requests, so a page holds a button down between its two
    // posts.
    if (cJSON_IsTrue(pressed)) {
        boardcontrols::press_button(found->second);
    } else {
        boardcontrols::release_button(found->second);
    }
    return ok();
}

Response encoder(const cJSON* body) {
    long steps = 0;
    // The INT16 bounds make the cast below keep the value; zero is refused as a turn of no
    // detents.
    if (!whole_number(body, "steps", INT16_MIN, INT16_MAX, steps) || steps == 0)
        return error_response(400,
                              "want {\"steps\": N}, N a whole number of detents from -32768 "
                              "to 32767 other than 0 (up is positive)");
    boardcontrols::turn_encoder(static_cast<int16_t>(steps));
    return ok();
}

Response slide_switch(const cJSON* body) {
    long position = 0;
    if (!whole_number(body, "position", 0, 4, position))
        return error_response(400, "want {\"position\": 0 to 4}");
    boardcontrols::move_switch(static_cast<uint8_t>(position));
    return ok();
}

Response light(const cJSON* body) {
    const cJSON* lux = cJSON_GetObjectItemCaseSensitive(body, "lux");
    // Fractional lux is accepted, unlike the switch position; the negated test also refuses NaN.
    if (!cJSON_IsNumber(lux) || !(lux->valuedouble >= 0 && lux->valuedouble <= kMaxLux))
        return error_response(400, "want {\"lux\": 0 to 1000000}");
    boardcontrols::set_ambient_lux(lux->valuedouble);
    return ok();
}

Response usb_power(const cJSON* body) {
    const cJSON* charger = cJSON_GetObjectItemCaseSensitive(body, "charger");
    // A missing "charger" is not a JSON null, so it falls through to the error below instead of
    // unplugging.
    if (cJSON_IsNull(charger)) {
        boardcontrols::unplug_usb_power();
        return ok();
    }
    // plug_usb_power refusing the name also gives the 400, so the accepted names are checked
    // there, not here.
    if (!cJSON_IsString(charger) || !boardcontrols::plug_usb_power(charger->valuestring))
        return error_response(400,
                              "want {\"charger\": \"5v\", \"9v\", \"pps\", \"reject\", "
                              "\"hardreset\", \"silent\" or \"typec\"}, or null to unplug");
    return ok();
}

Response battery(const cJSON* body) {
    const cJSON* percent = cJSON_GetObjectItemCaseSensitive(body, "percent");
    // Fractional percents are stored as given; the state reports them rounded to whole percent.
    if (!cJSON_IsNumber(percent) || !(percent->valuedouble >= 0 && percent->valuedouble <= 100))
        return error_response(400, "want {\"percent\": 0 to 100}");
    boardcontrols::set_battery_charge(percent->valuedouble);
    return ok();
}

// The body only has to be a JSON object; its contents are ignored.
Response power_button(const cJSON*) {
    boardcontrols::press_power_button();
    return ok();
}

struct Control {
    std::string_view path;
    Response (*apply)(const cJSON* body);
};
// handle() and control() both search this table, so an entry here both routes a path and
// dispatches it.
constexpr std::array<Control, 7> kControls{{
    {"/api/controls/button", button},
    {"/api/controls/encoder", encoder},
    {"/api/controls/switch", slide_switch},
    {"/api/controls/light", light},
    {"/api/controls/usb_power", usb_power},
    {"/api/controls/battery", battery},
    {"/api/controls/power_button", power_button},
}};

// A 405 carries an Allow header naming the method the path does accept.
Response method_not_allowed(const char* allowed) {
    Response response = error_response(405, std::string("use ") + allowed);
    response.headers.emplace_back("Allow", allowed);
    return response;
}

// X-Sequence lets a page match these bytes with the panel sequence that /api/state reported.
Response binary(const uint8_t* data, size_t size, uint32_t sequence) {
    Response response{200,
                      "application/octet-stream",
                      std::string(reinterpret_cast<const char*>(data), size),
                      {{"X-Sequence", std::to_string(sequence)}}};
    return response;
}

}  // namespace

Api::Api(const coproc::Model* coprocessor, std::string screenshot_dir)
    : coprocessor_(coprocessor), screenshot_dir_(std::move(screenshot_dir)) {}

Response Api::handle(const Request& request) {
    // Checked before any routing, so even the page is refused to a request naming a foreign host.
    if (!names_loopback(request.host)) return error_response(403, "unknown host");
    const bool get = request.method == "GET";
    const bool post = request.method == "POST";
    if (request.path == "/" || request.path == "/index.html") {
        if (!get) return method_not_allowed("GET");
        return {200, "text/html; charset=utf-8", std::string(kPage), {}};
    }
    if (request.path == "/api/state") {
        if (!get) return method_not_allowed("GET");
        return state();
    }
    if (request.path == "/api/panels/front" || request.path == "/api/panels/back") {
        if (!get) return method_not_allowed("GET");
        // Each call takes one snapshot, so the bytes and their sequence belong to the same image.
        if (request.path == "/api/panels/front") {
            const panels::FrontImage image = panels::front_image();
            return binary(image.rgb.data(), image.rgb.size(), image.sequence);
        }
        const panels::BackImage image = panels::back_image();
        return binary(image.gray.data(), image.gray.size(), image.sequence);
    }
    const bool is_control =
        std::any_of(kControls.begin(), kControls.end(),
                    [&](const Control& control) { return control.path == request.path; });
    // The method is checked before the content type: a GET to a control gets 405, not 415. The
    // screenshot also needs a JSON content type, although its body is unused.
    if (is_control || request.path == "/api/screenshot") {
        if (!post) return method_not_allowed("POST");
        if (!is_json(request.content_type))
            return error_response(415, "send the body as application/json");
        return is_control ? control(request) : screenshot();
    }
    return error_response(404, "no such page: " + request.path);
}

Response Api::control(const Request& request) {
    // Parsing by length needs no terminator in the body; invalid JSON gives null, which the object
    // check below refuses.
    const Json body(cJSON_ParseWithLength(request.body.data(), request.body.size()), cJSON_Delete);
    if (!cJSON_IsObject(body.get())) return error_response(400, "the body is not a JSON object");
    for (const Control& control : kControls)
        if (control.path == request.path) return control.apply(body.get());
    return error_response(404, "no such control");
}

Response Api::screenshot() {
    // An empty folder means screenshots were not switched on, so the request conflicts with how
    // the simulator was started.
    if (screenshot_dir_.empty())
        return error_response(409, "screenshots are off: start tuvobox-sim with --screenshot DIR");
    Screenshot written;
    std::string error;
    // On failure write_screenshot has filled `error`, which becomes the 500's message.
    if (!write_screenshot(screenshot_dir_, written, error)) return error_response(500, error);
    const Json object(cJSON_CreateObject(), cJSON_Delete);
    cJSON_AddStringToObject(object.get(), "front", written.front_file.c_str());
    cJSON_AddStringToObject(object.get(), "back", written.back_file.c_str());
    return json_response(object.get());
}

std::string Api::version() const {
    // Counts commands, not colors, so even a repeated identical command changes the version; with
    // no co-processor this field stays 0.
    const uint64_t lights = coprocessor_ ? coprocessor_->status_lights_shown().commands : 0;
    char text[128];
    // Fields are front sequence, back sequence, light commands, switch, lux, battery and then the
    // USB power text, for example "12.4.3.2.250.80.5v"; %.17g prints any change of the lux double.
    std::snprintf(text, sizeof(text), "%u.%u.%llu.%u.%.17g.%d.", panels::front_image().sequence,
                  panels::back_image().sequence, static_cast<unsigned long long>(lights),
                  boardcontrols::switch_position(), boardcontrols::ambient_lux(),
                  battery_percent());
    return text + boardcontrols::usb_power();
}

// Only a loopback GET of /api/state waits, and only while `after` equals the current version; an
// empty or stale `after` is answered at once.
bool Api::should_wait(const Request& request) const {
    if (request.path != "/api/state" || request.method != "GET" || !names_loopback(request.host))
        return false;
    const std::string after = query_value(request.query, "after");
    return !after.empty() && after == version();
}

Response Api::state() const {
    const Json object(cJSON_CreateObject(), cJSON_Delete);
    cJSON* root = object.get();
    cJSON_AddStringToObject(root, "version", version().c_str());
    const auto add_panel = [&](const char* name, int width, int height, uint32_t sequence) {
        cJSON* panel = cJSON_AddObjectToObject(root, name);
        cJSON_AddNumberToObject(panel, "width", width);
        cJSON_AddNumberToObject(panel, "height", height);
        cJSON_AddNumberToObject(panel, "sequence", sequence);
    };
    add_panel("front", panels::kFrontWidth, panels::kFrontHeight, panels::front_image().sequence);
    add_panel("back", panels::kBackWidth, panels::kBackHeight, panels::back_image().sequence);

    // With no co-processor, a value-initialized StatusLightsShown reports preset 0 and black.
    const coproc::StatusLightsShown shown =
        coprocessor_ ? coprocessor_->status_lights_shown() : coproc::StatusLightsShown{};
    cJSON* lights = cJSON_AddObjectToObject(root, "status_lights");
    // A preset this board does not know shows nothing, as the co-processor would.
    cJSON_AddStringToObject(
        lights, "preset", shown.preset < kPresetNames.size() ? kPresetNames[shown.preset] : "off");
    char color[8];
    std::snprintf(color, sizeof(color), "#%02x%02x%02x", shown.red, shown.green, shown.blue);
    cJSON_AddStringToObject(lights, "color", color);
    // Three decimals: the float's binary tail means nothing to whoever reads it.
    const double brightness = std::isfinite(shown.brightness) ? shown.brightness : 0.0;
    cJSON_AddNumberToObject(lights, "brightness",
                            std::round(std::clamp(brightness, 0.0, 1.0) * 1000) / 1000);

    cJSON* controls = cJSON_AddObjectToObject(root, "controls");
    cJSON_AddNumberToObject(controls, "switch", boardcontrols::switch_position());
    cJSON_AddNumberToObject(controls, "ambient_lux", boardcontrols::ambient_lux());
    cJSON_AddStringToObject(controls, "usb_power", boardcontrols::usb_power().c_str());
    cJSON_AddNumberToObject(controls, "battery", battery_percent());
    // Tells the page whether POST /api/screenshot can succeed.
    cJSON_AddBoolToObject(root, "screenshots", !screenshot_dir_.empty());
    return json_response(root);
}

}  // namespace boardview
