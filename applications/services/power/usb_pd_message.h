// USB Power Delivery 3.0 messages as bytes on the wire: the 16-bit message header, the power data
// objects of Source_Capabilities (fixed supplies and SPR programmable supplies) and the request
// data objects a sink sends. Pure functions with no state, safe on any thread and in interrupts;
// every decoder takes untrusted bytes and checks their length first.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t kPdMaxObjects = 7;
inline constexpr size_t kPdMaxMessageSize = 2 + 4 * kPdMaxObjects;
inline constexpr uint8_t kPdSpecRevision30 = 2;

typedef enum : uint8_t {
    PdControlGoodCrc = 1,
    PdControlAccept = 3,
    PdControlReject = 4,
    PdControlPsRdy = 6,
    PdControlGetSourceCap = 7,
    PdControlGetSinkCap = 8,
    PdControlWait = 12,
    PdControlSoftReset = 13,
    PdControlNotSupported = 16,
} PdControlType;

typedef enum : uint8_t {
    PdDataSourceCapabilities = 1,
    PdDataRequest = 2,
    PdDataSinkCapabilities = 4,
} PdDataType;

typedef struct {
    uint8_t type;            // bits 4..0
    bool data_role_dfp;      // bit 5
    uint8_t spec_revision;   // bits 7..6 (2: revision 3.0)
    bool power_role_source;  // bit 8
    uint8_t message_id;      // bits 11..9
    uint8_t object_count;    // bits 14..12
    bool extended;           // bit 15
} PdHeader;

uint16_t pd_header_encode(const PdHeader* header);
PdHeader pd_header_decode(uint16_t word);

// A received message split into its header and data objects (little-endian words).
typedef struct {
    PdHeader header;
    uint8_t object_count;  // objects decoded (0 for control and extended messages)
    uint32_t objects[kPdMaxObjects];
} PdMessageDecoded;

// False when the bytes cannot be a message: shorter than a header, or a non-extended message whose
// length is not the header plus exactly its object count of 4-byte objects.
bool pd_message_decode(const uint8_t* bytes, size_t size, PdMessageDecoded* message);
// The header and `count` objects into `out` (room for kPdMaxMessageSize); returns the length.
size_t pd_message_encode(const PdHeader* header, const uint32_t* objects, size_t count,
                         uint8_t* out);

// One usable supply offered by a source.
typedef struct {
    uint32_t voltage_min;  // mV
    uint32_t voltage_max;  // mV (equal to voltage_min for a fixed supply)
    uint32_t current_max;  // mA, at most 3000
    uint8_t pdo_id;        // 1-based position in the source's list
    bool is_fixed;
} PdCapability;

// The fixed and SPR programmable supplies among `count` power data objects, in order; battery,
// variable and other programmable objects are skipped but keep their positions. Returns how many
// were stored (at most kPdMaxObjects).
size_t pd_parse_source_capabilities(const uint32_t* objects, size_t count, PdCapability* out);

// Request data objects: the object position (1..7), USB communications capable, no USB suspend.
// Fixed: operating and maximum current in 10 mA units. Programmable: output voltage in 20 mV units
// and operating current in 50 mA units.
uint32_t pd_fixed_request(uint8_t position, uint32_t current_ma);
uint32_t pd_pps_request(uint8_t position, uint32_t voltage_mv, uint32_t current_ma);
