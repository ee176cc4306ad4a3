// The USB network function's descriptors against tables written out byte by byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "usb_network/usb_descriptors.h"

namespace {

std::vector<uint8_t> bytes(std::span<const uint8_t> s) {
    return {s.begin(), s.end()};
}

// The device descriptor follows the USB layout: length 18, type 1, bcdUSB 0x0210 little-endian,
// class triple 0xEF/2/1, control packet size 64, then vendor, product and bcdDevice as
// little-endian pairs, string indices 1 to 3 and one configuration.
TEST(UsbDescriptors, DeviceAndConfigurationAreByteExact) {
    const std::vector<uint8_t> device = {18,   1,    0x10, 0x02, 0xEF, 0x02, 0x01, 64, 0xFE,
                                         0xCA, 0x43, 0x4E, 0x01, 0x01, 1,    2,    3,  1};
    EXPECT_EQ(bytes(usb_network_device_descriptor()), device);

    // Only wMaxPacketSize of the two bulk endpoints differs between speeds: 64 (0x0040) at full
    // speed and 512 (0x0200) at high speed, written low byte first.
    for (const bool high_speed : {false, true}) {
        const uint8_t bulk_lo = high_speed ? 0x00 : 0x40, bulk_hi = high_speed ? 0x02 : 0x00;
        // wTotalLength 94 is the sum of every descriptor below: 9+8+9+5+5+13+6+7+9+9+7+7.
        const std::vector<uint8_t> configuration = {
            9, 2, 94, 0, 2, 1, 0, 0x80, 250,                     // 94 bytes, bus powered, 500
                                                                 // mA
            8, 0x0B, 0, 2, 2, 0x0D, 0, 0,                        // association
            9, 4, 0, 0, 1, 2, 0x0D, 0, 4,                        // communications, NCM, string 4
            5, 0x24, 0x00, 0x10, 0x01,                           // CDC header
            5, 0x24, 0x06, 0, 1,                                 // union
            13, 0x24, 0x0F, 5, 0, 0, 0, 0, 0xEA, 0x05, 0, 0, 0,  // MAC string 5, 1514
            6, 0x24, 0x1A, 0x00, 0x01, 0,                        // NCM
            7, 5, 0x81, 3, 64, 0, 10,                            // notification
            9, 4, 1, 0, 0, 0x0A, 0, 1, 0,                        // data, alternate 0
            9, 4, 1, 1, 2, 0x0A, 0, 1, 0,                        // data, alternate 1
            7, 5, 0x82, 2, bulk_lo, bulk_hi, 0,                  // bulk in
            7, 5, 0x02, 2, bulk_lo, bulk_hi, 0,                  // bulk out
        };
        EXPECT_EQ(bytes(usb_network_configuration_descriptor(high_speed)), configuration);
    }
}

TEST(UsbDescriptors, BosAndTheWindowsSetDescribeWebUsbAndNcm) {
    const std::vector<uint8_t> bos = bytes(usb_network_bos_descriptor());
    ASSERT_EQ(bos.size(), 64u);
    EXPECT_EQ(std::vector<uint8_t>(bos.begin(), bos.begin() + 5),
              (std::vector<uint8_t>{5, 0x0F, 64, 0, 3}));
    // WebUSB: version 1.00, vendor code 1, landing page 1
    EXPECT_EQ(std::vector<uint8_t>(bos.begin() + 5, bos.begin() + 9),
              (std::vector<uint8_t>{24, 0x10, 5, 0}));
    // Offsets 9 to 24 hold the WebUSB platform UUID, which is not compared; 25 to 28 are
    // bcdVersion 0x0100, the vendor code and the landing page index.
    EXPECT_EQ(std::vector<uint8_t>(bos.begin() + 25, bos.begin() + 29),
              (std::vector<uint8_t>{0x00, 0x01, 1, 1}));
    // MS OS 2.0: Windows 8.1, a set of 178 bytes, vendor code 2
    EXPECT_EQ(std::vector<uint8_t>(bos.begin() + 29, bos.begin() + 33),
              (std::vector<uint8_t>{28, 0x10, 5, 0}));
    // Offsets 33 to 48 hold the second platform UUID; then come the Windows version as a 32-bit
    // little-endian value, the 16-bit set length 178, the vendor code 2 and a zero.
    EXPECT_EQ(std::vector<uint8_t>(bos.begin() + 49, bos.begin() + 57),
              (std::vector<uint8_t>{0x00, 0x00, 0x03, 0x06, 178, 0, 2, 0}));
    EXPECT_EQ(std::vector<uint8_t>(bos.begin() + 57, bos.end()),
              (std::vector<uint8_t>{7, 0x10, 2, 2, 0, 0, 0}));

    uint8_t set[256];
    // Only index 7 returns the set; index 6 with the same vendor code returns 0 bytes.
    ASSERT_EQ(usb_network_vendor_request(2, 7, "tuvobox", set, sizeof set), 178u);
    EXPECT_EQ(usb_network_vendor_request(2, 6, "tuvobox", set, sizeof set), 0u);
    // Reads a little-endian 16-bit field of the set.
    auto u16 = [&](size_t at) { return set[at] | (set[at + 1] << 8); };
    EXPECT_EQ(u16(0), 10);
    EXPECT_EQ(u16(2), 0);
    EXPECT_EQ(u16(8), 178);
    // 168 is 178 minus the 10-byte set header, and 160 at offset 24 is 168 minus this 8-byte
    // header; 46+132 reaches 178.
    EXPECT_EQ(u16(10), 8);
    EXPECT_EQ(u16(12), 1);
    EXPECT_EQ(u16(16), 168);
    EXPECT_EQ(u16(18), 8);
    EXPECT_EQ(u16(20), 2);
    EXPECT_EQ(set[22], 0);
    EXPECT_EQ(u16(24), 160);
    EXPECT_EQ(u16(26), 20);
    EXPECT_EQ(u16(28), 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&set[30]), 8), std::string("WINNCM\0\0", 8));
    // 132 = 10 header bytes + 42 name bytes + 80 data bytes: the name is 20 UTF-16 characters plus
    // a terminator, the data 38 GUID characters plus two terminators.
    EXPECT_EQ(u16(46), 132);
    EXPECT_EQ(u16(48), 4);
    EXPECT_EQ(u16(50), 7);
    EXPECT_EQ(u16(52), 42);
    std::string name;
    for (size_t i = 0; i < 20; ++i)
        name += static_cast<char>(u16(54 + 2 * i));
    EXPECT_EQ(name, "DeviceInterfaceGUIDs");
    EXPECT_EQ(u16(96), 80);
    EXPECT_EQ(u16(98), '{');
    EXPECT_EQ(u16(98 + 2 * 37), '}');
    EXPECT_EQ(u16(174), 0);
    EXPECT_EQ(u16(176), 0);  // the list's two terminators
}

TEST(UsbDescriptors, StringsUrlAndAddresses) {
    const UsbNetworkStrings strings{"Tuvo Labs", "0123456789ABCDEF01234567", "0A1B2C3D4E5F"};
    uint8_t out[66];
    // Index 0 is the language list, holding the one ID 0x0409.
    ASSERT_EQ(usb_network_string_descriptor(0, strings, out), 4u);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{4, 3, 0x09, 0x04}));
    auto text = [&](uint8_t index) {
        const size_t length = usb_network_string_descriptor(index, strings, out);
        if (length == 0) return std::string("<none>");
        EXPECT_EQ(out[0], length);
        EXPECT_EQ(out[1], 3);
        std::string s;
        for (size_t i = 2; i < length; i += 2)
            s += static_cast<char>(out[i]);
        return s;
    };
    EXPECT_EQ(text(1), "Tuvo Labs");
    EXPECT_EQ(text(2), "Tuvobox USB Ethernet");
    EXPECT_EQ(text(3), "0123456789ABCDEF01234567");
    EXPECT_EQ(text(4), "Network Interface");
    EXPECT_EQ(text(5), "0A1B2C3D4E5F");
    EXPECT_EQ(text(6), "<none>");
    const UsbNetworkStrings long_name{"A manufacturer name longer than thirty-two", "", ""};
    // The 42-character name is cut to 32 characters: 2 + 2*32 = 66 bytes, the size of out.
    EXPECT_EQ(usb_network_string_descriptor(1, long_name, out), 66u);

    uint8_t url[64];
    const size_t length = usb_network_vendor_request(1, 0, "tuvobox", url, sizeof url);
    EXPECT_EQ(std::vector<uint8_t>(url, url + length),
              (std::vector<uint8_t>{16, 3, 0, 't', 'u', 'v', 'o', 'b', 'o', 'x', '.', 'l', 'o', 'c',
                                    'a', 'l'}));  // http://tuvobox.local

    const uint8_t ble_mac[6] = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
    char mac_text[13];
    // Twelve uppercase hex digits plus a terminator fill the 13-byte buffer.
    usb_network_mac_text(ble_mac, mac_text);
    EXPECT_STREQ(mac_text, "0A1B2C3D4E5F");
    uint8_t device_mac[6];
    usb_network_device_mac(ble_mac, device_mac);
    // Only the lowest bit of the last byte is flipped (0x5F to 0x5E); the first byte is kept.
    EXPECT_EQ(device_mac[5], 0x5E);
    EXPECT_EQ(device_mac[0], 0x0A);
}

}  // namespace
