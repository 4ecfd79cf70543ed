// The PIC16F62xA's algorithm (Microchip DS41196G), for the PIC16F627A, PIC16F628A and PIC16F648A.
// Begin Programming (08h) only clears bits, so every write starts with a bulk erase of the whole
// chip (Table 3-1: Load Configuration, Bulk Erase Program Memory, Bulk Erase Data Memory, a new
// entry), a Load comes before every Begin, and the configuration word is programmed last. Bits
// 12-9 of the configuration word read either way and are left out of every compare.
#pragma once

#include "chips/algorithm.h"

namespace tornivel
{

class Pic16F62xA : public ChipAlgorithm
{
  public:
    explicit Pic16F62xA(const Part& part) : ChipAlgorithm(part) {}

    bool erasesEveryWrite() const override { return true; }
    std::optional<bool> mustErase(TComm&, const Part&) const override { return true; }
    int eraseSteps() const override { return 3; }
    std::uint32_t eraseStep(TComm& comm, int step, bool command) const override;
    std::optional<bool> program(TComm& comm, Area area, std::uint32_t wanted) const override;
    std::int32_t cycleMs(Area area) const override;
};

} // namespace tornivel
