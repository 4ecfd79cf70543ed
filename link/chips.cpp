#include "link/chips.h"

#include <cstdio>

namespace tornivel
{

namespace
{
// Bits 13-5 name the part, bits 4-0 its revision.
constexpr std::uint16_t kDeviceIdMask = 0x3FE0;

struct KnownPart {
    std::uint16_t id;
    const char* name;
};
constexpr KnownPart kParts[] = {
    {0x0560, "PIC16F84A"},  {0x07A0, "PIC16F627"},  {0x07C0, "PIC16F628"},  {0x1040, "PIC16F627A"},
    {0x1060, "PIC16F628A"}, {0x1100, "PIC16F648A"}, {0x0720, "PIC16F87"},   {0x0760, "PIC16F88"},
    {0x04C0, "PIC16F818"},  {0x04E0, "PIC16F819"},  {0x08E0, "PIC16F872"},  {0x0960, "PIC16F873"},
    {0x0920, "PIC16F874"},  {0x09E0, "PIC16F876"},  {0x09A0, "PIC16F877"},  {0x0E40, "PIC16F873A"},
    {0x0E60, "PIC16F874A"}, {0x0E00, "PIC16F876A"}, {0x0E20, "PIC16F877A"}, {0x0F80, "PIC12F629"},
    {0x0FC0, "PIC12F675"},  {0x0460, "PIC12F683"},  {0x10C0, "PIC16F630"},  {0x10E0, "PIC16F676"},
    {0x1080, "PIC16F684"},  {0x1180, "PIC16F688"},  {0x1400, "PIC16F690"},  {0x2000, "PIC16F882"},
    {0x2020, "PIC16F883"},  {0x2040, "PIC16F884"},  {0x2060, "PIC16F886"},  {0x2080, "PIC16F887"},
};

std::string hexWord(std::uint16_t w)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04X", w);
    return buf;
}
} // namespace

ChipIdentity identifyChip(std::uint16_t idWord)
{
    ChipIdentity c;
    c.word = idWord & 0x3FFF;
    if (c.word == 0x3FFF) return c;
    c.revision = c.word & 0x1F;
    c.kind = ChipIdentity::Other;
    for (const KnownPart& p : kParts)
        if ((c.word & kDeviceIdMask) == p.id) {
            c.name = p.name;
            if (p.id == 0x0560) c.kind = ChipIdentity::Pic16F84A;
        }
    return c;
}

std::string chipDescription(const ChipIdentity& chip)
{
    switch (chip.kind) {
    case ChipIdentity::NoId:
        return "PIC16F84 (no device ID)";
    case ChipIdentity::Pic16F84A:
        return "PIC16F84A revision " + std::to_string(chip.revision) + " (device ID " + hexWord(chip.word) +
               "h)";
    case ChipIdentity::Other:
        break;
    }
    return std::string(chip.name ? chip.name : "unknown chip") + " (device ID " + hexWord(chip.word) + "h)";
}

std::string wrongChipText(const ChipIdentity& chip)
{
    if (chip.name)
        return std::string("The chip in the programmer is a ") + chip.name + " (device ID " +
               hexWord(chip.word) + "h), not a PIC16F84.";
    return "The chip in the programmer has the device ID " + hexWord(chip.word) + "h, not a PIC16F84's.";
}

} // namespace tornivel
