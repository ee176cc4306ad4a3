// The USB network service ("USBSrv", record "usb_network"): the interface "EX" towards a computer
// on the USB cable, with the device's fixed address, a DHCP server that leases the computer one of
// three addresses, and the settings file that names the address and host name.
#pragma once

#include <cstdint>

#define RECORD_USB_NETWORK "usb_network"

typedef struct {
    uint8_t a, b, c, d;
} UsbNetworkIp;

typedef struct {
    UsbNetworkIp ip;
    UsbNetworkIp netmask;
    UsbNetworkIp gateway;
} UsbNetworkAddress;

typedef struct UsbNetwork UsbNetwork;

// Service entry (services table). Never returns.
int32_t usb_srv(void* context);

// True when `address` is one of the DHCP pool's three addresses (leased or not). Any thread.
bool usb_network_is_dhcp_addr(UsbNetwork* network, const uint8_t address[4]);

// The settings as loaded at start (defaults before): any thread after "usb_network" exists.
UsbNetworkAddress usb_network_settings_get_address();
// The computer's side of the link (the device's BLE address); the device's own interface uses
// it with the lowest bit of the last byte inverted.
void usb_network_settings_get_mac_address(uint8_t mac[6]);
const char* usb_network_settings_get_hostname();
