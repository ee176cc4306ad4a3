// The USB network's DHCP server: pool, offers, acknowledgements and refusals on real message
// layouts.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "dhcp_packet.h"
#include "network/dhcp_server.h"

namespace {

using Mac = DhcpMac;

// The server's reply and its length. A length of 0 means the server sent no reply.
struct Answer {
    size_t length = 0;
    std::array<uint8_t, kDhcpMessageSize> bytes{};

    // The message type, or 0 when the answer has none.
    uint8_t type() const {
        // Option 53 holds the type, and it is read only when its length byte is at least 1.
        const uint8_t* found = find(53);
        return found != nullptr && found[1] >= 1 ? found[2] : 0;
    }
    std::string yiaddr() const {
        return std::to_string(bytes[16]) + "." + std::to_string(bytes[17]) + "." +
               std::to_string(bytes[18]) + "." + std::to_string(bytes[19]);
    }
    std::vector<uint8_t> option(uint8_t code) const {
        const uint8_t* found = find(code);
        if (found == nullptr) return {};
        return {found + 2, found + 2 + found[1]};
    }

  private:
    // The option's code byte inside `bytes`, or null.
    const uint8_t* find(uint8_t code) const {
        // The walk starts at 240, just past the magic cookie, and stops at the end byte 255 or at
        // length. A pad byte 0 takes one step; any other option skips its code byte, its length
        // byte and its data.
        for (size_t p = 240; p < length && bytes[p] != 255;) {
            if (bytes[p] == 0) {
                ++p;
                continue;
            }
            if (bytes[p] == code) return &bytes[p];
            p += 2 + bytes[p + 1];
        }
        return nullptr;
    }
};

// The fixture owns the pool array, and config points into it, so config.entries stays valid for
// the whole test. use_device rewrites both.
class DhcpServer : public ::testing::Test {
  protected:
    std::array<dhcp_entry, kDhcpPoolSize> entries{};
    dhcp_config config{};

    void SetUp() override { use_device({10, 0, 4, 20}); }

    void use_device(std::array<uint8_t, 4> device) {
        std::memcpy(config.netif_addr, device.data(), 4);
        const uint8_t mask[4] = {255, 255, 255, 0};
        std::memcpy(config.netif_mask, mask, 4);
        config.port = kDhcpServerPort;
        config.domain = "usb";
        config.num_entry = entries.size();
        config.entries = entries.data();
        dhcp_server_build_pool(device.data(), entries.data(), entries.size());
    }

    Answer send(const std::vector<uint8_t>& request) {
        Answer a;
        a.length = dhcp_server_handle(&config, request.data(), request.size(), a.bytes.data());
        return a;
    }

    // DISCOVER then REQUEST of what was offered; the acknowledged address or "" for none.
    std::string lease(const Mac& mac) {
        // The REQUEST asks for the offered address by passing the offer's yiaddr bytes, 16 to 19.
        const Answer offer = send(dhcp_request(1, mac));
        if (offer.length == 0) return "";
        EXPECT_EQ(offer.type(), 2);
        const Answer ack = send(dhcp_request(3, mac, &offer.bytes[16]));
        if (ack.length == 0) return "";
        EXPECT_EQ(ack.type(), 5);
        return ack.yiaddr();
    }
};

TEST_F(DhcpServer, PoolFollowsTheDeviceAddressAndSkipsZeroAndItsOwn) {
    struct Case {
        std::array<uint8_t, 4> device;
        std::array<uint8_t, 3> pool;
    };
    // The pool takes the addresses after the device's last byte, skipping 0 and the device itself.
    // For example, .254 gives 255, then wraps past 0 to 1 and 2; .255 wraps at once to 1, 2, 3.
    const Case cases[] = {
        {{10, 0, 4, 20}, {21, 22, 23}},
        {{10, 0, 4, 21}, {22, 23, 24}},
        {{10, 0, 4, 0}, {1, 2, 3}},
        {{10, 0, 4, 254}, {255, 1, 2}},
        {{10, 0, 4, 255}, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        use_device(c.device);
        for (size_t i = 0; i < kDhcpPoolSize; ++i) {
            EXPECT_EQ(entries[i].addr[3], c.pool[i]) << int(c.device[3]);
            EXPECT_EQ(entries[i].lease, kDhcpLeaseSeconds);
        }
        const uint8_t first[4] = {10, 0, 4, c.pool[0]};
        const uint8_t device[4] = {c.device[0], c.device[1], c.device[2], c.device[3]};
        EXPECT_TRUE(dhcp_server_is_pool_addr(&config, first));
        EXPECT_FALSE(dhcp_server_is_pool_addr(&config, device));
    }
}

TEST_F(DhcpServer, ThreeComputersGetTheirAddressesAndAFourthNone) {
    const Mac a{2, 0, 0, 0, 0, 1}, b{2, 0, 0, 0, 0, 2}, c{2, 0, 0, 0, 0, 3}, d{2, 0, 0, 0, 0, 4};
    const Answer offer = send(dhcp_request(1, a));
    ASSERT_GT(offer.length, 240u);
    EXPECT_EQ(offer.length, 300u);  // padded to the classic size
    EXPECT_EQ(offer.bytes[0], 2);   // BOOTREPLY
    EXPECT_EQ(std::memcmp(&offer.bytes[4], "\x12\x34\x56\x78", 4), 0);  // the client's xid
    EXPECT_EQ(offer.yiaddr(), "10.0.4.21");
    EXPECT_EQ(offer.option(54), (std::vector<uint8_t>{10, 0, 4, 20}));
    EXPECT_EQ(offer.option(51), (std::vector<uint8_t>{0x00, 0x01, 0x51, 0x80}));  // 86400
    EXPECT_EQ(offer.option(1), (std::vector<uint8_t>{255, 255, 255, 0}));
    EXPECT_EQ(offer.option(15), (std::vector<uint8_t>{'u', 's', 'b'}));
    EXPECT_TRUE(offer.option(3).empty());  // no router
    EXPECT_TRUE(offer.option(6).empty());  // no name server

    EXPECT_EQ(lease(a), "10.0.4.21");
    EXPECT_EQ(lease(b), "10.0.4.22");
    EXPECT_EQ(lease(c), "10.0.4.23");
    // The three pool addresses are taken, so the fourth computer gets no offer.
    EXPECT_EQ(lease(d), "");
    EXPECT_EQ(lease(b), "10.0.4.22");                // a known computer gets its own address back
    EXPECT_EQ(send(dhcp_request(7, a)).length, 0u);  // RELEASE is not answered; the lease stays
    EXPECT_EQ(lease(a), "10.0.4.21");
}

TEST_F(DhcpServer, RequestsForAnotherComputersAddressOrWithoutOneAreRefused) {
    const Mac a{2, 0, 0, 0, 0, 1}, b{2, 0, 0, 0, 0, 2};
    ASSERT_EQ(lease(a), "10.0.4.21");
    const uint8_t taken[4] = {10, 0, 4, 21};
    const uint8_t outside[4] = {10, 0, 4, 99};
    // A REQUEST for an address held by another computer, outside the pool, or with no address at
    // all gets no reply.
    EXPECT_EQ(send(dhcp_request(3, b, taken)).length, 0u);
    EXPECT_EQ(send(dhcp_request(3, b, outside)).length, 0u);
    EXPECT_EQ(send(dhcp_request(3, b)).length, 0u);  // no requested address
    std::vector<uint8_t> no_type = dhcp_request(1, b);
    // Bytes 241 to 243 hold option 53 after the pad at 240; zeroing them leaves only pads.
    no_type[241] = 0;  // the type option becomes padding
    no_type[242] = 0;
    no_type[243] = 0;
    EXPECT_EQ(send(no_type).length, 0u);
    std::vector<uint8_t> truncated_option = dhcp_request(1, b);
    // The message is widened to the full size and its options are cleared. Code 53 sits in the
    // next-to-last byte with a length of 9, which would read past the end.
    truncated_option.resize(kDhcpMessageSize, 0);
    std::memset(&truncated_option[240], 0, 275);
    truncated_option[kDhcpMessageSize - 2] = 53;  // length byte runs past the options
    truncated_option[kDhcpMessageSize - 1] = 9;
    EXPECT_EQ(send(truncated_option).length, 0u);
}

}  // namespace
