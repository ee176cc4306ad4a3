// The descriptors of the USB network function (CDC-NCM with WebUSB and the Windows driver
// descriptors), as the device stack answers the host's requests for them. Constant data and
// pure functions: any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr uint16_t kUsbNetworkVendorId = 0xCAFE;
inline constexpr uint16_t kUsbNetworkProductId = 0x4E43;
inline constexpr size_t kUsbNetworkConfigurationSize = 94;
inline constexpr size_t kUsbNetworkMsOs20SetSize = 178;
inline constexpr uint8_t kUsbNetworkVendorCodeWebUsb = 1;
inline constexpr uint8_t kUsbNetworkVendorCodeMsOs20 = 2;
inline constexpr uint16_t kUsbNetworkMsOs20DescriptorIndex = 7;
inline constexpr size_t kUsbStringMaxChars = 32;

std::span<const uint8_t> usb_network_device_descriptor();
// Full speed (bulk packets of 64 bytes) or high speed (512).
std::span<const uint8_t> usb_network_configuration_descriptor(bool high_speed);
std::span<const uint8_t> usb_network_bos_descriptor();
std::span<const uint8_t> usb_network_ms_os_20_descriptor_set();

// The texts behind string indices 1 (manufacturer), 3 (serial) and 5 (MAC address).
struct UsbNetworkStrings {
    const char* manufacturer;
    const char* serial;
    const char* mac_address;  // 12 hex digits
};
// Writes string descriptor `index` (UTF-16, cut at 32 characters) into `out` and returns its
// length in bytes; 0 for an index without a string (above 5).
size_t usb_network_string_descriptor(uint8_t index, const UsbNetworkStrings& strings,
                                     uint8_t out[2 + 2 * kUsbStringMaxChars]);
// Answers a vendor request: code 1 gives the WebUSB URL descriptor "http://<hostname>.local",
// code 2 with index 7 the MS OS 2.0 descriptor set. Returns the answer's length, 0 when the
// request is not one of these (the stack stalls it) or does not fit `size`.
size_t usb_network_vendor_request(uint8_t code, uint16_t index, const char* hostname, uint8_t* out,
                                  size_t size);
// The 12 hex digits of a MAC address (string 5).
void usb_network_mac_text(const uint8_t mac[6], char out[13]);
// The device's own address on the link: the computer's (`host_mac`) with the lowest bit of the
// last byte inverted.
void usb_network_device_mac(const uint8_t host_mac[6], uint8_t out[6]);
