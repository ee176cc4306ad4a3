// The board view's server on a free loopback port, driven by a plain HTTP client: the page, the
// panel images as published, the state that waits for a change, screenshots, and requests it
// must refuse without harm.
#include <gtest/gtest.h>
#include <lodepng.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "board_controls.h"
#include "board_view.h"
#include "http_client.h"
#include "panel_images.h"

namespace {

using boardview_test::Connection;
using boardview_test::fetch;
using boardview_test::make_request;
using boardview_test::Reply;

// A front image with every LED different, and a back image with a gradient.
panels::FrontImage front_pattern(uint8_t seed) {
    // Byte i is (i * 7 + seed) modulo 256, so neighbouring bytes differ and a shifted or swapped
    // byte changes the comparison.
    panels::FrontImage image;
    for (size_t i = 0; i < image.rgb.size(); ++i)
        image.rgb[i] = static_cast<uint8_t>(i * 7 + seed);
    return image;
}
panels::BackImage back_pattern(uint8_t seed) {
    // The grey level rises by one every 50 pixels from seed.
    panels::BackImage image;
    for (size_t i = 0; i < image.gray.size(); ++i)
        image.gray[i] = static_cast<uint8_t>(i / 50 + seed);
    return image;
}

// The value of "name":... in a flat spot of the state JSON, without quotes.
std::string json_field(const std::string& json, const std::string& name) {
    // Finds the first "name": anywhere in the text, so a nested field with the same name could
    // match instead. If the name is absent, the result is empty.
    const size_t at = json.find("\"" + name + "\":");
    if (at == std::string::npos) return {};
    // The offset 3 skips the quote before the name, the quote after it and the colon. Skipping
    // further quotes then strips the opening quote of a string value.
    const size_t start = json.find_first_not_of('"', at + name.size() + 3);
    // A string value ends at its closing quote, a number at the following comma or brace. For
    // example, {"version":12} gives "12".
    const size_t end = json.find_first_of(",}\"", start);
    return json.substr(start, end - start);
}

// The server runs with no co-processor model (nullptr), so the state reports dark status lights.
// The folder is made only by the screenshot test.
class BoardView : public ::testing::Test {
  protected:
    void SetUp() override { start({}); }
    void TearDown() override {
        server_.reset();
        // Removes the temporary folder only when a test made one.
        if (!folder_.empty()) std::filesystem::remove_all(folder_);
    }

    void start(const std::string& screenshot_dir) {
        // start can be called a second time within a test, as the screenshot test does; the old
        // server is destroyed first so it stops serving.
        server_.reset();
        boardview::Options options;
        options.port = 0;
        options.screenshot_dir = screenshot_dir;
        server_ = std::make_unique<boardview::Server>(options, nullptr);
        std::string error;
        ASSERT_TRUE(server_->start(error)) << error;
        port_ = server_->port();
    }

    // Fetches the state and takes its version field, the value a waiting client passes as after=.
    std::string version() { return json_field(fetch(port_, "GET", "/api/state").body, "version"); }

    std::unique_ptr<boardview::Server> server_;
    uint16_t port_ = 0;
    std::string folder_;
};

TEST_F(BoardView, ServesThePageAndThePanelsAsPublished) {
    const Reply page = fetch(port_, "GET", "/");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(page.body.find("<canvas id=\"front\""), std::string::npos);
    EXPECT_EQ(page.body.find("://"), std::string::npos) << "the page loads nothing from outside";

    const panels::FrontImage front = front_pattern(3);
    const panels::BackImage back = back_pattern(9);
    panels::publish_front(front);
    panels::publish_back(back);
    const uint32_t front_sequence = panels::front_image().sequence;
    const uint32_t back_sequence = panels::back_image().sequence;

    const Reply front_reply = fetch(port_, "GET", "/api/panels/front");
    EXPECT_EQ(front_reply.status, 200);
    EXPECT_EQ(front_reply.header("X-Sequence"), std::to_string(front_sequence));
    EXPECT_EQ(front_reply.body, std::string(front.rgb.begin(), front.rgb.end()));
    const Reply back_reply = fetch(port_, "GET", "/api/panels/back");
    EXPECT_EQ(back_reply.header("X-Sequence"), std::to_string(back_sequence));
    EXPECT_EQ(back_reply.body, std::string(back.gray.begin(), back.gray.end()));

    const Reply state = fetch(port_, "GET", "/api/state");
    EXPECT_EQ(state.status, 200);
    EXPECT_NE(state.body.find("\"front\":{\"width\":72,\"height\":16,\"sequence\":" +
                              std::to_string(front_sequence) + "}"),
              std::string::npos)
        << state.body;
    EXPECT_NE(state.body.find("\"back\":{\"width\":160,\"height\":80,\"sequence\":" +
                              std::to_string(back_sequence) + "}"),
              std::string::npos)
        << state.body;
    // No co-processor: the lights are dark.
    EXPECT_NE(state.body.find(
                  "\"status_lights\":{\"preset\":\"off\",\"color\":\"#000000\",\"brightness\":1}"),
              std::string::npos)
        << state.body;
}

// Checks that a request with after=<current version> stays unanswered while nothing changes, and
// that each of three changes answers it with a new version: a front image, a back image, or the
// ambient light.
TEST_F(BoardView, StateWaitsForAChangeOfWhatItReports) {
    const std::string before = version();
    // A client that already saw this version is answered once something changes.
    for (const auto& change : std::vector<std::function<void()>>{
             [] { panels::publish_front(front_pattern(1)); },
             [] { panels::publish_back(back_pattern(1)); },
             [] { boardcontrols::set_ambient_lux(boardcontrols::ambient_lux() + 5); },
         }) {
        const std::string seen = version();
        Connection waiting(port_);
        ASSERT_TRUE(waiting.send_raw(make_request("GET", "/api/state?after=" + seen)));
        // No reply may arrive within 150 ms, because the server must hold the request until
        // something changes.
        EXPECT_TRUE(waiting.quiet_for(150));
        change();
        const Reply reply = waiting.read_reply();
        EXPECT_EQ(reply.status, 200);
        EXPECT_NE(json_field(reply.body, "version"), seen);
    }
    // One that saw another version is answered at once.
    const Reply stale = fetch(port_, "GET", "/api/state?after=" + before);
    EXPECT_EQ(stale.status, 200);
    EXPECT_EQ(json_field(stale.body, "version"), version());
}

TEST_F(BoardView, KeepsConnectionsOpenAndAnswersPipelinedRequestsInOrder) {
    Connection connection(port_);
    // Three requests sent in one write. The replies must come back in the same order: a back image
    // of 160 × 80 bytes, a 404, and a front image of 72 × 16 × 3 bytes.
    ASSERT_TRUE(connection.send_raw(make_request("GET", "/api/panels/back") +
                                    make_request("GET", "/nothing") +
                                    make_request("GET", "/api/panels/front")));
    EXPECT_EQ(connection.read_reply().body.size(), 160u * 80);
    EXPECT_EQ(connection.read_reply().status, 404);
    EXPECT_EQ(connection.read_reply().body.size(), 72u * 16 * 3);
    // And once more on the same connection.
    ASSERT_TRUE(connection.send_raw(make_request("GET", "/api/state")));
    EXPECT_EQ(connection.read_reply().status, 200);
}

TEST_F(BoardView, RefusesBadRequestsWithAClearAnswer) {
    // Each refused request must get its listed status, a JSON body with an "error" field and, for
    // 405, an Allow header.
    const struct {
        std::string method, target, body, content_type;
        int status;
    } cases[] = {
        {"GET", "/etc/passwd", "", "", 404},
        {"GET", "/api/controls/button", "", "", 405},
        {"POST", "/api/state", "{}", "application/json", 405},
        {"POST", "/api/controls/button", "{\"button\":", "application/json", 400},
        {"POST", "/api/controls/button", "[]", "application/json", 400},
        {"POST", "/api/controls/button", "{\"button\":\"ok\"}", "application/json", 400},
        {"POST", "/api/controls/button", "{\"button\":\"menu\",\"pressed\":true}",
         "application/json", 400},
        {"POST", "/api/controls/button", "{\"button\":\"ok\",\"pressed\":1}", "application/json",
         400},
        // A form post, which any web site can make a browser send without asking.
        {"POST", "/api/controls/button", "{\"button\":\"ok\",\"pressed\":true}", "text/plain", 415},
        {"POST", "/api/controls/encoder", "{\"steps\":0}", "application/json", 400},
        {"POST", "/api/controls/encoder", "{\"steps\":1.5}", "application/json", 400},
        {"POST", "/api/controls/encoder", "{\"steps\":40000}", "application/json", 400},
        {"POST", "/api/controls/switch", "{\"position\":5}", "application/json", 400},
        {"POST", "/api/controls/switch", "{\"position\":\"1\"}", "application/json", 400},
        {"POST", "/api/controls/light", "{\"lux\":-1}", "application/json", 400},
        {"POST", "/api/controls/light", "{\"lux\":1e7}", "application/json", 400},
        {"POST", "/api/controls/usb_power", "{\"charger\":\"12v\"}", "application/json", 400},
        {"POST", "/api/controls/usb_power", "{\"charger\":5}", "application/json", 400},
        {"POST", "/api/controls/usb_power", "{}", "application/json", 400},
        {"POST", "/api/controls/battery", "{\"percent\":101}", "application/json", 400},
        {"POST", "/api/screenshot", "{}", "application/json", 409},  // no folder given
    };
    // Snapshots the controls so that the refusals can be shown to have changed none of them.
    const std::string usb_before = boardcontrols::usb_power();
    const uint8_t switch_before = boardcontrols::switch_position();
    const double lux_before = boardcontrols::ambient_lux();
    for (const auto& c : cases) {
        const Reply reply = fetch(port_, c.method, c.target, c.body, c.content_type);
        EXPECT_EQ(reply.status, c.status) << c.method << " " << c.target << " " << c.body;
        EXPECT_NE(reply.body.find("\"error\":"), std::string::npos) << reply.body;
        if (c.status == 405) {
            EXPECT_FALSE(reply.header("Allow").empty());
        }
    }
    EXPECT_EQ(boardcontrols::usb_power(), usb_before);
    EXPECT_EQ(boardcontrols::switch_position(), switch_before);
    EXPECT_EQ(boardcontrols::ambient_lux(), lux_before);
}

TEST_F(BoardView, RefusesRequestsForAnotherHost) {
    // What a page of another site sees when its name was pointed at 127.0.0.1.
    Connection connection(port_);
    ASSERT_TRUE(connection.send_raw(
        "POST /api/controls/light HTTP/1.1\r\nHost: attacker.example:7000\r\n"
        "Content-Type: application/json\r\nContent-Length: 11\r\n\r\n{\"lux\":500}"));
    // A Host naming another site is refused with 403 even though the request is otherwise well
    // formed.
    EXPECT_EQ(connection.read_reply().status, 403);
    // Loopback names are accepted with or without a port.
    for (const char* host : {"localhost:7000", "[::1]:7000", "127.0.0.1"}) {
        Connection ok(port_);
        ASSERT_TRUE(
            ok.send_raw(std::string("GET /api/state HTTP/1.1\r\nHost: ") + host + "\r\n\r\n"));
        EXPECT_EQ(ok.read_reply().status, 200) << host;
    }
}

TEST_F(BoardView, MalformedOrOversizedRequestEndsItsConnectionOnly) {
    // Three cases: a header that never ends and exceeds 20000 bytes, a body claiming a length far
    // over the limit, and bytes that are not an HTTP request line.
    const std::string requests[] = {
        "GET / HTTP/1.1\r\nHost: a\r\nX: " + std::string(20000, 'x'),
        "POST /api/controls/light HTTP/1.1\r\nHost: a\r\nContent-Length: 1000000\r\n\r\n" +
            std::string(30000, '{'),
        "\x16\x03\x01\x02\x01\x01\x01\x01\xfc\x03\x03 not http at all\r\n\r\n",
    };
    for (const std::string& request : requests) {
        Connection bad(port_);
        // A client that stays silent meanwhile holds up nobody.
        Connection silent(port_);
        ASSERT_TRUE(silent.connected());
        bad.send_raw(request);
        const Reply reply = bad.read_reply();
        // Each case is answered with an error status, and only that connection is closed; a new
        // fetch still gets 200.
        EXPECT_GE(reply.status, 400) << request.substr(0, 60);
        EXPECT_TRUE(bad.closed_by_server());
        EXPECT_EQ(fetch(port_, "GET", "/api/state").status, 200);
    }
}

TEST_F(BoardView, ScreenshotsArePixelExactAndNeverOverwritten) {
    // mkdtemp replaces the XXXXXX in place, so the array must be writable.
    char pattern[] = "/tmp/board_view_test_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
    // The shots subfolder does not exist yet; the server creates it when it starts.
    start(folder_ + "/shots");  // made on start
    const panels::FrontImage front = front_pattern(40);
    const panels::BackImage back = back_pattern(70);
    panels::publish_front(front);
    panels::publish_back(back);

    // Each POST writes both panels under one number that rises by one per POST, which is why the
    // front reply names front-0001 and the second reply names back-0002. The decodes below then
    // read front-0001 and back-0001 from the first POST.
    const Reply first = fetch(port_, "POST", "/api/screenshot", "{}");
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_NE(first.body.find("/shots/front-0001.png"), std::string::npos) << first.body;
    const Reply second = fetch(port_, "POST", "/api/screenshot", "{}");
    EXPECT_NE(second.body.find("/shots/back-0002.png"), std::string::npos) << second.body;

    std::vector<unsigned char> pixels;
    unsigned width = 0, height = 0;
    ASSERT_EQ(lodepng::decode(pixels, width, height, folder_ + "/shots/front-0001.png", LCT_RGB),
              0u);
    EXPECT_EQ(std::make_pair(width, height), std::make_pair(72u, 16u));
    EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), front.rgb.begin(), front.rgb.end()));
    pixels.clear();  // decoding appends
    ASSERT_EQ(lodepng::decode(pixels, width, height, folder_ + "/shots/back-0001.png", LCT_GREY),
              0u);
    EXPECT_EQ(std::make_pair(width, height), std::make_pair(160u, 80u));
    EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), back.gray.begin(), back.gray.end()));

    // A folder that went away is reported, not taken for success.
    std::filesystem::remove_all(folder_ + "/shots");
    const Reply gone = fetch(port_, "POST", "/api/screenshot", "{}");
    // Writing into the removed folder must fail with 500 and a message, rather than report a path
    // that does not exist.
    EXPECT_EQ(gone.status, 500);
    EXPECT_NE(gone.body.find("cannot write a screenshot"), std::string::npos) << gone.body;
}

TEST(BoardViewServer, PortInUseIsReportedAndStopEndsEveryConnection) {
    boardview::Options options;
    options.port = 0;
    boardview::Server first(options, nullptr);
    std::string error;
    ASSERT_TRUE(first.start(error)) << error;
    options.port = first.port();
    boardview::Server second(options, nullptr);
    // A second server on a port already in use fails to start, and the error names the address and
    // port.
    EXPECT_FALSE(second.start(error));
    EXPECT_NE(error.find("cannot listen on 127.0.0.1:" + std::to_string(first.port())),
              std::string::npos)
        << error;

    Connection waiting(first.port());
    // A request waiting on the current version stays open until the server stops; stop must close
    // it rather than leave the client hanging.
    ASSERT_TRUE(waiting.send_raw(make_request(
        "GET", "/api/state?after=" +
                   json_field(fetch(first.port(), "GET", "/api/state").body, "version"))));
    first.stop();
    EXPECT_TRUE(waiting.closed_by_server());
}

}  // namespace
