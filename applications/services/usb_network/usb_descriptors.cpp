// Descriptor tables of the USB network function.
#include "usb_network/usb_descriptors.h"

#include <array>
#include <cstdio>
#include <cstring>

namespace {

// Splits a 16-bit field into the little-endian byte pair the descriptor tables store, low byte
// first: lo(0x0210) gives 0x10 and hi(0x0210) gives 0x02.
constexpr uint8_t lo(uint16_t v) {
    return static_cast<uint8_t>(v & 0xFF);
}
constexpr uint8_t hi(uint16_t v) {
    return static_cast<uint8_t>(v >> 8);
}

// The 18-byte device descriptor; its first byte is its own length. The string indices 1, 2 and 3
// listed here are the ones usb_network_string_descriptor answers.
constexpr std::array<uint8_t, 18> kDevice{
    18,
    0x01,
    lo(0x0210),
    hi(0x0210),  // USB 2.1 (BOS)
    0xEF,
    0x02,
    0x01,  // interface association
    64,    // control endpoint
    lo(kUsbNetworkVendorId),
    hi(kUsbNetworkVendorId),
    lo(kUsbNetworkProductId),
    hi(kUsbNetworkProductId),
    lo(0x0101),
    hi(0x0101),  // release 1.01
    1,
    2,
    3,  // manufacturer, product, serial
    1,  // configurations
};

// Builds the configuration descriptor for one bulk packet size; the twelve descriptors it
// concatenates add up to 94 bytes, the total-length field at offset 2. Only the two bulk endpoint
// size fields depend on `bulk_size`: 512 is stored as 0x00, 0x02 and 64 as 0x40, 0x00.
constexpr std::array<uint8_t, kUsbNetworkConfigurationSize> configuration(uint16_t bulk_size) {
    return {
        // configuration: 2 interfaces, bus powered, 500 mA
        9,
        0x02,
        lo(kUsbNetworkConfigurationSize),
        hi(kUsbNetworkConfigurationSize),
        2,
        1,
        0,
        0x80,
        250,
        // interface association: interfaces 0..1, CDC NCM
        8,
        0x0B,
        0,
        2,
        0x02,
        0x0D,
        0x00,
        0,
        // interface 0: communications, NCM, string 4
        9,
        0x04,
        0,
        0,
        1,
        0x02,
        0x0D,
        0x00,
        4,
        // CDC header 1.10, union (control 0, data 1)
        5,
        0x24,
        0x00,
        lo(0x0110),
        hi(0x0110),
        5,
        0x24,
        0x06,
        0,
        1,
        // Ethernet networking: MAC in string 5, no statistics, segments of 1514 bytes
        13,
        0x24,
        0x0F,
        5,
        0,
        0,
        0,
        0,
        lo(1514),
        hi(1514),
        0,
        0,
        0,
        // NCM 1.00, no optional capabilities
        6,
        0x24,
        0x1A,
        lo(0x0100),
        hi(0x0100),
        0,
        // notification endpoint 0x81: interrupt, 64 bytes, interval 10
        7,
        0x05,
        0x81,
        0x03,
        64,
        0,
        10,
        // interface 1, alternate 0: data, no endpoints
        9,
        0x04,
        1,
        0,
        0,
        0x0A,
        0x00,
        0x01,
        0,
        // interface 1, alternate 1: data with the bulk pair
        9,
        0x04,
        1,
        1,
        2,
        0x0A,
        0x00,
        0x01,
        0,
        7,
        0x05,
        0x82,
        0x02,
        lo(bulk_size),
        hi(bulk_size),
        0,
        7,
        0x05,
        0x02,
        0x02,
        lo(bulk_size),
        hi(bulk_size),
        0,
    };
}

// Both variants are built at compile time, so the spans returned below point into static storage.
constexpr auto kConfigurationFull = configuration(64);
constexpr auto kConfigurationHigh = configuration(512);

// The BOS header plus its three capability descriptors: 5 + 24 + 28 + 7 = 64, stored as 64, 0 in
// the total-length field.
constexpr size_t kBosSize = 5 + 24 + 28 + 7;
constexpr std::array<uint8_t, kBosSize> kBos{
    5,
    0x0F,
    lo(kBosSize),
    hi(kBosSize),
    3,
    // WebUSB platform capability {3408B638-09A9-47A0-8BFD-A0768815B665}: 1.00, vendor code 1,
    // landing page 1
    24,
    0x10,
    0x05,
    0,
    0x38,
    0xB6,
    0x08,
    0x34,
    0xA9,
    0x09,
    0xA0,
    0x47,
    0x8B,
    0xFD,
    0xA0,
    0x76,
    0x88,
    0x15,
    0xB6,
    0x65,
    lo(0x0100),
    hi(0x0100),
    kUsbNetworkVendorCodeWebUsb,
    1,
    // MS OS 2.0 platform capability {D8DD60DF-4589-4CC7-9CD2-659D9E648A9F}: Windows 8.1, the
    // set's length, vendor code 2, no alternate enumeration
    28,
    0x10,
    0x05,
    0,
    0xDF,
    0x60,
    0xDD,
    0xD8,
    0x89,
    0x45,
    0xC7,
    0x4C,
    0x9C,
    0xD2,
    0x65,
    0x9D,
    0x9E,
    0x64,
    0x8A,
    0x9F,
    0x00,
    0x00,
    0x03,
    0x06,
    lo(kUsbNetworkMsOs20SetSize),
    hi(kUsbNetworkMsOs20SetSize),
    kUsbNetworkVendorCodeMsOs20,
    0,
    // USB 2.0 extension: link power management
    7,
    0x10,
    0x02,
    0x02,
    0x00,
    0x00,
    0x00,
};

// The interface GUID the Windows driver registers the function under.
constexpr char kInterfaceGuid[] = "{8E6E7D7A-5C3B-4B8E-9C1D-7475766F6278}";

// Writes the MS OS 2.0 descriptor set field by field into a zero-filled array; each header's
// length field is derived from the 178-byte total so the nested lengths stay consistent.
constexpr std::array<uint8_t, kUsbNetworkMsOs20SetSize> ms_os_20_set() {
    std::array<uint8_t, kUsbNetworkMsOs20SetSize> s{};
    size_t p = 0;
    auto u8 = [&](uint8_t v) { s[p++] = v; };
    auto u16 = [&](uint16_t v) {
        u8(lo(v));
        u8(hi(v));
    };
    // Low 16 bits first, so a 32-bit value is also stored little-endian.
    auto u32 = [&](uint32_t v) {
        u16(static_cast<uint16_t>(v));
        u16(static_cast<uint16_t>(v >> 16));
    };
    // Widens each character to a 16-bit unit with a zero high byte, so only single-byte characters
    // come out as intended; `count` includes the terminating NUL when the caller passes it.
    auto utf16 = [&](const char* text, size_t count) {
        for (size_t i = 0; i < count; ++i)
            u16(static_cast<uint8_t>(text[i]));
    };
    u16(10), u16(0x00), u32(0x06030000), u16(kUsbNetworkMsOs20SetSize);   // set header
    // The configuration subset covers everything after the 10-byte set header (168 bytes) and the
    // function subset everything after both headers (160 bytes).
    u16(8), u16(0x01), u8(0), u8(0), u16(kUsbNetworkMsOs20SetSize - 10);  // configuration subset
    u16(8), u16(0x02), u8(0), u8(0), u16(kUsbNetworkMsOs20SetSize - 18);  // function: interface 0
    u16(20), u16(0x03);                                                   // compatible id
    for (char c : {'W', 'I', 'N', 'N', 'C', 'M', '\0', '\0'})
        u8(static_cast<uint8_t>(c));
    for (int i = 0; i < 8; ++i)
        u8(0);
    // The registry property descriptor is 132 bytes: 6 bytes of header, 2 + 42 for the 21-unit
    // name including its NUL, and 2 + 80 for the value.
    u16(kUsbNetworkMsOs20SetSize - 46), u16(0x04), u16(7);  // registry property, REG_MULTI_SZ
    u16(42), utf16("DeviceInterfaceGUIDs", 21);
    // 39 units of the GUID with its NUL make 78 bytes, and the extra zero unit ends the
    // multi-string, giving the 80 announced before it.
    u16(80), utf16(kInterfaceGuid, 39), u16(0);
    return s;
}

constexpr auto kMsOs20Set = ms_os_20_set();
// Holds the property-value arithmetic above: 38 characters plus the NUL.
static_assert(sizeof kInterfaceGuid == 39);

constexpr const char* kProduct = "Tuvobox USB Ethernet";
constexpr const char* kInterface = "Network Interface";

}  // namespace

std::span<const uint8_t> usb_network_device_descriptor() {
    return kDevice;
}

std::span<const uint8_t> usb_network_configuration_descriptor(bool high_speed) {
    // The explicit span gives the conditional a common type; the two arrays alone would not have
    // one.
    return high_speed ? std::span<const uint8_t>(kConfigurationHigh) : kConfigurationFull;
}

std::span<const uint8_t> usb_network_bos_descriptor() {
    return kBos;
}

std::span<const uint8_t> usb_network_ms_os_20_descriptor_set() {
    return kMsOs20Set;
}

size_t usb_network_string_descriptor(uint8_t index, const UsbNetworkStrings& strings,
                                     uint8_t out[2 + 2 * kUsbStringMaxChars]) {
    // Index 0 is the language list: a 4-byte descriptor naming one language ID, little-endian.
    if (index == 0) {
        const uint8_t language[4] = {4, 0x03, 0x09, 0x04};
        std::memcpy(out, language, sizeof language);
        return sizeof language;
    }
    const char* texts[] = {strings.manufacturer, kProduct, strings.serial, kInterface,
                           strings.mac_address};
    // Only after this check is `index - 1` a valid position in the five texts.
    if (index > 5) return 0;
    // A null text yields an empty descriptor of 2 bytes rather than failing.
    const char* text = texts[index - 1] ? texts[index - 1] : "";
    size_t count = std::strlen(text);
    // The cap keeps the result within `out`: a 40-character serial is cut to 32 characters, 2 + 64
    // = 66 bytes, exactly the buffer size.
    if (count > kUsbStringMaxChars) count = kUsbStringMaxChars;
    out[0] = static_cast<uint8_t>(2 + 2 * count);
    out[1] = 0x03;
    for (size_t i = 0; i < count; ++i) {
        out[2 + 2 * i] = static_cast<uint8_t>(text[i]);
        out[3 + 2 * i] = 0;
    }
    return 2 + 2 * count;
}

size_t usb_network_vendor_request(uint8_t code, uint16_t index, const char* hostname, uint8_t* out,
                                  size_t size) {
    // The WebUSB answer ignores `index`; for hostname "box" the length is 3 + 3 + 6 = 12.
    if (code == kUsbNetworkVendorCodeWebUsb) {
        constexpr char kSuffix[] = ".local";
        const size_t length = 3 + std::strlen(hostname) + sizeof kSuffix - 1;
        // A length above 255 cannot be stored in the single length byte, so such host names get no
        // answer.
        if (length > 255 || length > size) return 0;
        out[0] = static_cast<uint8_t>(length);
        out[1] = 0x03;  // URL
        out[2] = 0;     // "http://"
        std::memcpy(out + 3, hostname, std::strlen(hostname));
        std::memcpy(out + 3 + std::strlen(hostname), kSuffix, sizeof kSuffix - 1);
        return length;
    }
    if (code == kUsbNetworkVendorCodeMsOs20 && index == kUsbNetworkMsOs20DescriptorIndex) {
        // The whole 178-byte set is sent or nothing; a shorter buffer gets 0.
        if (size < kMsOs20Set.size()) return 0;
        std::memcpy(out, kMsOs20Set.data(), kMsOs20Set.size());
        return kMsOs20Set.size();
    }
    return 0;
}

void usb_network_mac_text(const uint8_t mac[6], char out[13]) {
    // The size 13 leaves room for the NUL after the 12 uppercase hex digits.
    std::snprintf(out, 13, "%02X%02X%02X%02X%02X%02X", mac[0], mac[1], mac[2], mac[3], mac[4],
                  mac[5]);
}

void usb_network_device_mac(const uint8_t host_mac[6], uint8_t out[6]) {
    std::memcpy(out, host_mac, 6);
    // Flipping bit 0 of the last byte makes the two ends of the link differ: 0x10 becomes 0x11 and
    // 0x11 becomes 0x10.
    out[5] ^= 0x01;
}
