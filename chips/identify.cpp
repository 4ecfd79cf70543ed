#include "chips/identify.h"

#include <cstdio>

namespace tornivel
{

namespace
{
// Parts known by their ID that this program does not program: named, never written.
struct KnownPart {
    std::uint16_t id;
    const char* name;
};
constexpr KnownPart kOtherParts[] = {
    {0x07A0, "PIC16F627"},  {0x07C0, "PIC16F628"},  {0x0720, "PIC16F87"},   {0x0760, "PIC16F88"},
    {0x04C0, "PIC16F818"},  {0x04E0, "PIC16F819"},  {0x08E0, "PIC16F872"},  {0x0960, "PIC16F873"},
    {0x0920, "PIC16F874"},  {0x09E0, "PIC16F876"},  {0x09A0, "PIC16F877"},  {0x0E40, "PIC16F873A"},
    {0x0E60, "PIC16F874A"}, {0x0E00, "PIC16F876A"}, {0x0E20, "PIC16F877A"}, {0x0F80, "PIC12F629"},
    {0x0FC0, "PIC12F675"},  {0x0460, "PIC12F683"},  {0x10C0, "PIC16F630"},  {0x10E0, "PIC16F676"},
    {0x1080, "PIC16F684"},  {0x1180, "PIC16F688"},  {0x1400, "PIC16F690"},  {0x2000, "PIC16F882"},
    {0x2020, "PIC16F883"},  {0x2040, "PIC16F884"},  {0x2060, "PIC16F886"},  {0x2080, "PIC16F887"},
};
// Bits 13-5 name the part, bits 4-0 its revision.
constexpr std::uint16_t kOtherIdMask = 0x3FE0;

std::string hexWord(std::uint16_t w)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04X", w);
    return buf;
}

// "PIC16F84, PIC16F83 or PIC16C84": the parts without an ID.
std::string partsWithoutId()
{
    std::string out;
    std::string last;
    for (const Part& p : allParts()) {
        if (p.hasDeviceId()) continue;
        if (!last.empty()) out += (out.empty() ? "" : ", ") + last;
        last = p.name;
    }
    return out.empty() ? last : out + " or " + last;
}
} // namespace

ChipIdentity identifyChip(std::uint16_t idWord)
{
    ChipIdentity c;
    c.word = idWord & 0x3FFF;
    if (c.word == 0x3FFF) return c;
    c.revision = c.word & 0x1F;
    c.part = partById(c.word);
    if (c.part) {
        c.name = c.part->name;
        return c;
    }
    for (const KnownPart& p : kOtherParts)
        if ((c.word & kOtherIdMask) == p.id) c.name = p.name;
    return c;
}

const Part* partForRead(const ChipIdentity& chip, const Part& chosen)
{
    if (chip.hasId()) return chip.part;
    return chosen.hasDeviceId() ? &defaultPart() : &chosen;
}

bool chipIsPart(const ChipIdentity& chip, const Part& chosen)
{
    if (!chip.hasId()) return !chosen.hasDeviceId();
    return chip.part && (chip.part == &chosen || sameLayout(*chip.part, chosen));
}

std::string chipDescription(const ChipIdentity& chip, const Part& taken)
{
    if (!chip.hasId()) return std::string(taken.name) + " (no device ID)";
    const std::string id = " (device ID " + hexWord(chip.word) + "h)";
    if (chip.part) return std::string(chip.part->name) + " revision " + std::to_string(chip.revision) + id;
    return std::string(chip.name ? chip.name : "unknown chip") + id;
}

std::string wrongChipText(const ChipIdentity& chip, const Part& chosen)
{
    const std::string notChosen = std::string("not a ") + chosen.name;
    if (!chip.hasId())
        return "The chip in the programmer has no device ID (a " + partsWithoutId() + "), " + notChosen + ".";
    if (chip.name)
        return std::string("The chip in the programmer is a ") + chip.name + " (device ID " +
               hexWord(chip.word) + "h), " + notChosen + ".";
    return "The chip in the programmer has the device ID " + hexWord(chip.word) + "h, " + notChosen + "'s.";
}

} // namespace tornivel
