// Every channel of the co-processor model, driven through the firmware's own send and receive
// path: the payloads here are the ones the services of each channel send and expect.
#include <cstring>

#include "intercom_fixture.h"

namespace {

using IntercomChannels = IntercomFixture;

// Sends `payload` on `channel` and waits for the first answer on the same channel.
std::vector<uint8_t> ask(Intercom* intercom, IntercomChannel channel, ChannelInbox& inbox,
                         const std::vector<uint8_t>& payload) {
    // The answer is taken as the first message appended after this index, so anything already in
    // the inbox is skipped. If nothing arrives within wait_for's default 2000 ms of simulated
    // time, the result is an empty vector.
    const size_t before = inbox.messages.size();
    // intercom_tx returns the number of bytes it accepted, so anything short of the whole payload
    // fails the test here.
    EXPECT_EQ(intercom_tx(intercom, channel, payload.data(), payload.size(), 1000), payload.size());
    if (!IntercomFixture::wait_for([&] { return inbox.messages.size() > before; })) return {};
    return inbox.messages[before];
}

// Builds the 168-byte request layout: byte 0 is the request type, the SSID starts at offset 4, the
// passphrase at 4 + 34 = 38 and the security byte at 4 + 98 = 102. Strings are copied without a
// terminator; the zero-filled buffer ends them.
std::vector<uint8_t> wifi_request(uint8_t type, const std::string& ssid = {},
                                  const std::string& passphrase = {}, uint8_t security = 0) {
    std::vector<uint8_t> request(168, 0);
    request[0] = type;
    std::memcpy(&request[4], ssid.data(), ssid.size());
    std::memcpy(&request[4 + 34], passphrase.data(), passphrase.size());
    request[4 + 98] = security;
    return request;
}

// Each report is four bytes: the kind (0 for a button, 1 for the switch, 2 for the encoder), a
// zero, then the value. A button report carries its index in byte 2 and its pressed state in byte
// 3. The encoder's -2 arrives as the little-endian 16-bit pair 0xFE 0xFF.
TEST_F(IntercomChannels, InputReportsArriveAsFourByteMessages) {
    ChannelInbox inbox;
    run([&](Intercom* intercom) {
        intercom_set_rx_callback(intercom, IntercomChannelInput, ChannelInbox::receive, &inbox);
        model.send_button(2, true);
        model.send_button(2, false);
        model.send_switch(3);
        model.send_encoder(-2);
        // All four reports must arrive, and in the order the model sent them, for the comparison
        // below to hold.
        EXPECT_TRUE(wait_for([&] { return inbox.messages.size() == 4; }));
    });
    const std::vector<std::vector<uint8_t>> expected{
        {0, 0, 2, 0}, {0, 0, 2, 1}, {1, 0, 3, 0}, {2, 0, 0xFE, 0xFF}};
    EXPECT_EQ(inbox.messages, expected);
}

TEST_F(IntercomChannels, WifiScanConnectInfoAndDisconnect) {
    // The second field of each network comes back at offset 34 of its scan record, and the third
    // as a signed byte at offset 35.
    model.set_networks({{"Home", 2, -40, "secret-pass"}, {"Cafe", 0, -71, ""}});
    ChannelInbox inbox;
    struct Step {
        const char* name;
        std::vector<uint8_t> request;
        uint8_t status;
    };
    std::vector<std::pair<std::string, std::vector<uint8_t>>> answers;
    run([&](Intercom* intercom) {
        intercom_set_rx_callback(intercom, IntercomChannelWifi, ChannelInbox::receive, &inbox);
        // The steps share the model's connection state, so their order matters. Disconnecting
        // while down answers 7, a second connect while connected answers 5, and "info" relies on
        // the earlier connect to "Home".
        const Step steps[] = {
            {"scan", wifi_request(0), 0},
            {"unknown network", wifi_request(1, "Office", "x", 2), 6},
            {"wrong password", wifi_request(1, "Home", "guess", 2), 1},
            {"disconnect while down", wifi_request(2), 7},
            {"connect", wifi_request(1, "Home", "secret-pass", 2), 0},
            {"connect again", wifi_request(1, "Cafe", "", 0), 5},
            {"info", wifi_request(3), 0},
            {"hardware address", wifi_request(4), 0},
            {"disconnect", wifi_request(2), 0},
        };
        for (const Step& step : steps) {
            const auto response = ask(intercom, IntercomChannelWifi, inbox, step.request);
            // Every answer is 1016 bytes. Byte 0 echoes the request type and byte 1 is the status.
            ASSERT_EQ(response.size(), 1016u) << step.name;
            EXPECT_EQ(response[0], step.request[0]) << step.name;
            EXPECT_EQ(response[1], step.status) << step.name;
            answers.emplace_back(step.name, response);
        }
        // Overrides the status of the next answer only, so the scan after it reports 2 whatever
        // the model's state.
        model.force_next_wifi_status(2);  // not initialised
        EXPECT_EQ(ask(intercom, IntercomChannelWifi, inbox, wifi_request(0))[1], 2);
    });
    // The answers are indexed by step order: 0 is the scan, 6 is info and 7 is the hardware
    // address.
    const auto& scan = answers[0].second;
    // Byte 1012 of a scan holds the network count. The records start at offset 4 and are 36 bytes
    // apart, which puts "Cafe" at 4 + 36.
    EXPECT_EQ(scan[1012], 2);
    EXPECT_STREQ(reinterpret_cast<const char*>(&scan[4]), "Home");
    EXPECT_EQ(scan[4 + 34], 2);
    EXPECT_EQ(static_cast<int8_t>(scan[4 + 35]), -40);
    EXPECT_STREQ(reinterpret_cast<const char*>(&scan[4 + 36]), "Cafe");
    // The info answer has the SSID at offset 4, a DHCP flag at 4 + 48, the four address bytes at 4
    // + 52 to 4 + 55, and a link-up flag at 4 + 112.
    const auto& info = answers[6].second;
    EXPECT_STREQ(reinterpret_cast<const char*>(&info[4]), "Home");
    EXPECT_EQ(info[4 + 48], 1) << "DHCP";
    EXPECT_EQ(std::vector<uint8_t>(info.begin() + 4 + 52, info.begin() + 4 + 56),
              (std::vector<uint8_t>{192, 168, 50, 100}));
    EXPECT_EQ(info[4 + 112], 1) << "up";
    const auto mac = model.hw_address();
    // The hardware address answer carries the model's address starting at offset 4.
    EXPECT_TRUE(std::equal(mac.begin(), mac.end(), answers[7].second.begin() + 4));
    // The last step disconnected, so the model ends the run unconnected.
    EXPECT_FALSE(model.wifi_connected());
}

// A 60-byte frame goes out on the data channel. A 1019-byte frame, the largest single payload,
// comes back as one message.
TEST_F(IntercomChannels, EthernetFramesAreCountedBothWays) {
    ChannelInbox inbox;
    run([&](Intercom* intercom) {
        intercom_set_rx_callback(intercom, IntercomChannelWifiData, ChannelInbox::receive, &inbox);
        const std::vector<uint8_t> frame(60, 0xEE);
        EXPECT_EQ(intercom_tx(intercom, IntercomChannelWifiData, frame.data(), frame.size(), 1000),
                  60u);
        model.send_wifi_frame(std::vector<uint8_t>(1019, 0x11));
        EXPECT_TRUE(wait_for([&] { return inbox.messages.size() == 1; }));
        EXPECT_TRUE(wait_for([&] { return model.wifi_frames_received().size() == 1; }));
    });
    EXPECT_EQ(inbox.messages[0].size(), 1019u);
    // The model counts frames it received per channel, so exactly one arrived on the data channel.
    EXPECT_EQ(model.counters().frames_in_by_channel[IntercomChannelWifiData], 1u);
}

// Status-light commands are 8 bytes. A preset command has the preset in byte 0 and blue, green and
// red in bytes 1 to 3. A brightness command has a float in bytes 0 to 3 and a 1 in byte 4.
TEST_F(IntercomChannels, StatusLightCommandsAreRecorded) {
    run([&](Intercom* intercom) {
        const uint8_t preset[8] = {4, 0x10, 0x20, 0x30, 0, 0, 0, 0};
        uint8_t brightness[8] = {0, 0, 0, 0, 1, 0, 0, 0};
        const float half = 0.5f;
        // The float's four bytes are copied in host byte order over bytes 0 to 3, and the 1 in
        // byte 4 marks the command as brightness.
        std::memcpy(brightness, &half, 4);
        intercom_tx(intercom, IntercomChannelStatusLights, preset, 8, TamoWaitForever);
        intercom_tx(intercom, IntercomChannelStatusLights, brightness, 8, TamoWaitForever);
        EXPECT_TRUE(wait_for([&] { return model.status_light_commands().size() == 2; }));
    });
    const auto commands = model.status_light_commands();
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_FALSE(commands[0].is_brightness);
    EXPECT_EQ(commands[0].preset, 4);
    EXPECT_EQ(commands[0].blue, 0x10);
    EXPECT_EQ(commands[0].green, 0x20);
    EXPECT_EQ(commands[0].red, 0x30);
    EXPECT_TRUE(commands[1].is_brightness);
    EXPECT_FLOAT_EQ(commands[1].brightness, 0.5f);
}

// Each shell message starts with a header byte: the top two bits are the kind and the low six bits
// the length of what follows. 0x00 alone spawns a shell. A data message uses kind 2: the
// 17-character line gives 0x80 | 17 = 0x91. A lone 0x40 (kind 1) signals disconnect.
TEST_F(IntercomChannels, ShellSpawnCommandsAndDisconnect) {
    ChannelInbox inbox;
    std::string text;
    run([&](Intercom* intercom) {
        intercom_set_rx_callback(intercom, IntercomChannelCli, ChannelInbox::receive, &inbox);
        const uint8_t spawn = 0x00;
        intercom_tx(intercom, IntercomChannelCli, &spawn, 1, TamoWaitForever);
        const std::string line = "echo hello there\r";
        std::vector<uint8_t> data{static_cast<uint8_t>(0x80 | line.size())};
        data.insert(data.end(), line.begin(), line.end());
        intercom_tx(intercom, IntercomChannelCli, data.data(), data.size(), TamoWaitForever);
        // The text is rebuilt from scratch on each poll because the inbox keeps growing. It is
        // ready once the command's output is followed by a blank line and the next prompt.
        EXPECT_TRUE(wait_for([&] {
            text.clear();
            for (const auto& m : inbox.messages) {
                EXPECT_EQ(m[0] >> 6, 2) << "data messages only";
                EXPECT_EQ(m[0] & 0x3F, m.size() - 1);
                text.append(m.begin() + 1, m.end());
            }
            return text.find("hello there\r\n\r\n917>: ") != std::string::npos;
        }));
        EXPECT_TRUE(model.shell_connected());
        model.shell_disconnect();
        // The model's disconnect reaches the firmware side as the one-byte message 0x40.
        EXPECT_TRUE(wait_for([&] { return inbox.messages.back() == std::vector<uint8_t>{0x40}; }));
    });
    // A position of 0 from rfind(..., 0) means the output begins with the prompt followed by the
    // echoed command line.
    EXPECT_EQ(text.rfind("\r\n917>: echo hello there\r\n", 0), 0u) << text;
    EXPECT_FALSE(model.shell_connected());
}

// BLE messages have an 8-byte header: byte 0 is 0 for a request and 1 for a response, byte 1 is
// the command, bytes 2 and 3 the service, and bytes 4 and 5 the length of the body after the
// header. The init request below has a 9-byte body, and the client-write notice has a 6-byte one.
TEST_F(IntercomChannels, BleRequestsServiceValuesAndClientWrites) {
    ChannelInbox inbox;
    run([&](Intercom* intercom) {
        intercom_set_rx_callback(intercom, IntercomChannelBle, ChannelInbox::receive, &inbox);
        for (uint8_t command : {0, 1, 3}) {  // init, enable, get state
            const auto response =
                ask(intercom, IntercomChannelBle, inbox, {0, command, 0, 0, 0, 0, 0, 0});
            ASSERT_GE(response.size(), 8u);
            EXPECT_EQ(response[0], 1) << "a response";
            EXPECT_EQ(response[1], command);
        }
        // Service init of the battery service: level 77, status 3 bytes.
        const auto init = ask(intercom, IntercomChannelBle, inbox,
                              {0, 4, 1, 0, 9, 0, 0, 0, 2, 0, 1, 77, 1, 3, 0, 0x83, 4});
        EXPECT_EQ(init[1], 4);
        // The client write produces a fifth, unsolicited message: byte 0 is 0 as in a request, and
        // its body ends with the length 3 and the written bytes.
        model.ble_client_write(2, {{0, {'G', 'E', 'T'}}});
        EXPECT_TRUE(wait_for([&] { return inbox.messages.size() == 5; }));
    });
    EXPECT_TRUE(model.ble_enabled());
    const auto battery = model.ble_service_values(1);
    // The init request's body described two values for service 1; the first holds 77.
    ASSERT_EQ(battery.size(), 2u);
    EXPECT_EQ(battery[0].value, std::vector<uint8_t>{77});
    EXPECT_EQ(inbox.messages[4],
              (std::vector<uint8_t>{0, 6, 2, 0, 6, 0, 0, 0, 1, 0, 3, 'G', 'E', 'T'}));
}

// Backup records are 524 bytes: the command in bytes 0 to 3, the address in 4 to 7 and the data
// size in 8 to 11 (host byte order), then up to 512 data bytes at offset 12. The answer's byte 0
// is its status: 5 for the accepted commands here and 6 for a refusal.
TEST_F(IntercomChannels, BackupAreaIsWrittenReadAndRefused) {
    ChannelInbox inbox;
    std::vector<uint8_t> area;
    run([&](Intercom* intercom) {
        intercom_set_rx_callback(intercom, IntercomChannelCryptoBackup, ChannelInbox::receive,
                                 &inbox);
        auto record = [](uint32_t cmd, uint32_t address, const std::vector<uint8_t>& data) {
            std::vector<uint8_t> r(524, 0);
            std::memcpy(&r[0], &cmd, 4);
            std::memcpy(&r[4], &address, 4);
            const auto size = static_cast<uint32_t>(data.size());
            std::memcpy(&r[8], &size, 4);
            if (!data.empty()) std::memcpy(&r[12], data.data(), data.size());
            return r;
        };
        EXPECT_EQ(ask(intercom, IntercomChannelCryptoBackup, inbox, record(2, 0, {}))[0], 5);
        EXPECT_EQ(ask(intercom, IntercomChannelCryptoBackup, inbox,
                      record(1, 512, std::vector<uint8_t>(512, 0x42)))[0],
                  5);
        // An address of 20480 lies past the 40 blocks of 512 bytes that a read returns, so the
        // write is refused.
        EXPECT_EQ(ask(intercom, IntercomChannelCryptoBackup, inbox,
                      record(1, 20480, std::vector<uint8_t>(512, 0x42)))[0],
                  6)
            << "beyond the area";
        // Clearing the inbox makes the read's answers start at index 0.
        inbox.messages.clear();
        intercom_tx(intercom, IntercomChannelCryptoBackup, record(0, 0, {}).data(), 524,
                    TamoWaitForever);
        // A read answers with one message plus 40 data records of 512 bytes each. The first
        // message is skipped below, and the 40 records rebuild the 20480-byte area.
        EXPECT_TRUE(wait_for([&] { return inbox.messages.size() == 41; }));
        for (size_t i = 1; i < inbox.messages.size(); ++i) {
            const auto& r = inbox.messages[i];
            ASSERT_EQ(r.size(), 524u);
            EXPECT_EQ(r[0], 0);
            area.insert(area.end(), r.begin() + 12, r.begin() + 12 + 512);
        }
        // In Refuse mode the model answers command 3 with status 6.
        model.set_backup_mode(coproc::Model::BackupMode::Refuse);
        EXPECT_EQ(ask(intercom, IntercomChannelCryptoBackup, inbox, record(3, 0, {}))[0], 6);
    });
    ASSERT_EQ(area.size(), 20480u);
    // The block written at address 512 starts at byte 512, while byte 511 reads 0xFF.
    EXPECT_EQ(area[511], 0xFF);
    EXPECT_EQ(area[512], 0x42);
    EXPECT_EQ(area, model.user_data());
}

// Matter frames are 284 bytes, with the type in byte 0 and a value in byte 1. A type-3 frame is
// answered with type 4, carrying one string at offset 1 and an 11-character string at offset 257.
TEST_F(IntercomChannels, MatterCommissionSwitchAndReset) {
    ChannelInbox inbox;
    run([&](Intercom* intercom) {
        intercom_set_rx_callback(intercom, IntercomChannelMatter, ChannelInbox::receive, &inbox);
        auto frame = [](uint8_t type, uint8_t value) {
            std::vector<uint8_t> f(284, 0);
            f[0] = type;
            f[1] = value;
            return f;
        };
        const uint32_t asked = tamo_get_tick();
        const auto codes = ask(intercom, IntercomChannelMatter, inbox, frame(3, 0));
        // Ticks are milliseconds of simulated time, so the codes must come back within a second.
        EXPECT_LT(tamo_get_tick() - asked, 1000u);
        ASSERT_EQ(codes.size(), 284u);
        EXPECT_EQ(codes[0], 4);
        EXPECT_GT(std::strlen(reinterpret_cast<const char*>(&codes[1])), 3u);
        EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(&codes[257])), 11u);
        intercom_tx(intercom, IntercomChannelMatter, frame(0, 1).data(), 284, TamoWaitForever);
        intercom_tx(intercom, IntercomChannelMatter, frame(1, 2).data(), 284, TamoWaitForever);
        model.matter_commissioning_complete();
        model.matter_send_switch(false);
        // Five messages are expected: the codes answer plus four more triggered by the two frames
        // and the two model calls. The sixth message follows the type-2 frame, which the model
        // counts as a factory reset.
        EXPECT_TRUE(wait_for([&] { return inbox.messages.size() == 5; }));
        EXPECT_EQ(model.matter_fabric_count(), 1);
        intercom_tx(intercom, IntercomChannelMatter, frame(2, 0).data(), 284, TamoWaitForever);
        EXPECT_TRUE(wait_for([&] { return inbox.messages.size() == 6; }));
    });
    EXPECT_EQ(inbox.messages[1][0], 5);  // commissioning started
    EXPECT_EQ(inbox.messages[2][0], 5);  // complete
    EXPECT_EQ(inbox.messages[2][1], 1);
    EXPECT_EQ(inbox.messages[3][0], 6);
    EXPECT_EQ(inbox.messages[3][1], 1);
    EXPECT_EQ(inbox.messages[4][0], 0);
    EXPECT_EQ(inbox.messages[5][0], 6);
    EXPECT_EQ(inbox.messages[5][1], 0);
    EXPECT_EQ(model.matter_startup_mode(), 2);
    EXPECT_EQ(model.matter_factory_resets(), 1u);
    EXPECT_FALSE(model.matter_switch_state());
}

}  // namespace
