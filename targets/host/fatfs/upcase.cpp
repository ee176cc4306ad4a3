// The upper-case mapping FAT names are compared with: Unicode simple upper-case mapping of the
// Basic Multilingual Plane's cased scripts, as one table of runs.
#include <algorithm>
#include <iterator>

#include "fatfs/ff.h"

namespace {

enum class Run : uint8_t {
    Shift,  // every code point of the run moves by `delta`
    Pairs   // capital and small letter alternate, the run starting with a capital
};

struct UpcaseRun {
    DWORD first;  // the first small letter (Shift) or the first capital (Pairs)
    DWORD last;
    Run kind;
    int32_t delta;  // Shift only
};

// Sorted by `first`.
constexpr UpcaseRun kRuns[] = {
    {0x0061, 0x007A, Run::Shift, -32},   // Basic Latin
    {0x00B5, 0x00B5, Run::Shift, 743},   // micro sign -> Greek capital mu
    {0x00E0, 0x00F6, Run::Shift, -32},   // Latin-1
    {0x00F8, 0x00FE, Run::Shift, -32},   //
    {0x00FF, 0x00FF, Run::Shift, 121},   // y with diaeresis
    {0x0100, 0x012F, Run::Pairs, 0},     // Latin Extended-A
    {0x0132, 0x0137, Run::Pairs, 0},     //
    {0x0139, 0x0148, Run::Pairs, 0},     // odd capitals
    {0x014A, 0x0177, Run::Pairs, 0},     //
    {0x0179, 0x017E, Run::Pairs, 0},     // odd capitals
    {0x017F, 0x017F, Run::Shift, -300},  // long s
    {0x0180, 0x0180, Run::Shift, 195},   //
    {0x0182, 0x0185, Run::Pairs, 0},     // Latin Extended-B
    {0x01CD, 0x01DC, Run::Pairs, 0},     // odd capitals
    {0x01DE, 0x01EF, Run::Pairs, 0},     //
    {0x01F8, 0x021F, Run::Pairs, 0},     //
    {0x0222, 0x0233, Run::Pairs, 0},     //
    {0x0246, 0x024F, Run::Pairs, 0},     //
    {0x0370, 0x0373, Run::Pairs, 0},     // Greek
    {0x03AC, 0x03AC, Run::Shift, -38},   //
    {0x03AD, 0x03AF, Run::Shift, -37},   //
    {0x03B1, 0x03C1, Run::Shift, -32},   //
    {0x03C2, 0x03C2, Run::Shift, -31},   // final sigma
    {0x03C3, 0x03CB, Run::Shift, -32},   //
    {0x03CC, 0x03CC, Run::Shift, -64},   //
    {0x03CD, 0x03CE, Run::Shift, -63},   //
    {0x03D8, 0x03EF, Run::Pairs, 0},     //
    {0x0430, 0x044F, Run::Shift, -32},   // Cyrillic
    {0x0450, 0x045F, Run::Shift, -80},   //
    {0x0460, 0x0481, Run::Pairs, 0},     //
    {0x048A, 0x04BF, Run::Pairs, 0},     //
    {0x04C1, 0x04CE, Run::Pairs, 0},     // odd capitals
    {0x04CF, 0x04CF, Run::Shift, -15},   //
    {0x04D0, 0x052F, Run::Pairs, 0},     //
    {0x0561, 0x0586, Run::Shift, -48},   // Armenian
    {0x10D0, 0x10FA, Run::Shift, 3008},  // Georgian
    {0x1E00, 0x1E95, Run::Pairs, 0},     // Latin Extended Additional
    {0x1EA0, 0x1EFF, Run::Pairs, 0},     //
    {0x1F00, 0x1F07, Run::Shift, 8},     // Greek Extended (the plain letters)
    {0x1F10, 0x1F15, Run::Shift, 8},     //
    {0x1F20, 0x1F27, Run::Shift, 8},     //
    {0x1F30, 0x1F37, Run::Shift, 8},     //
    {0x2170, 0x217F, Run::Shift, -16},   // Roman numerals
    {0x24D0, 0x24E9, Run::Shift, -26},   // circled letters
    {0x2C30, 0x2C5F, Run::Shift, -48},   // Glagolitic
    {0xFF41, 0xFF5A, Run::Shift, -32},   // full-width Latin
};

static_assert(std::is_sorted(std::begin(kRuns), std::end(kRuns),
                             [](const UpcaseRun& a, const UpcaseRun& b) {
                                 return a.first < b.first;
                             }));

}  // namespace

DWORD ff_wtoupper(DWORD uni) {
    const auto run =
        std::upper_bound(std::begin(kRuns), std::end(kRuns), uni,
                         [](DWORD value, const UpcaseRun& r) { return value < r.first; });
    if (run == std::begin(kRuns)) return uni;
    const UpcaseRun& found = *std::prev(run);
    if (uni > found.last) return uni;
    if (found.kind == Run::Shift)
        return static_cast<DWORD>(static_cast<int32_t>(uni) + found.delta);
    // A pair run: the code point of the capital's parity stays, the other one steps back to it.
    return ((uni - found.first) % 2 == 0) ? uni : uni - 1;
}
