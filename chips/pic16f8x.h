// The PIC16F84's algorithm (Microchip DS30262), for the PIC16F84, PIC16F84A, PIC16F83 and
// PIC16C84: each word erased and programmed in one 10 ms cycle, so a used chip that is not
// protected is programmed over; a protected one is erased with the code-protect disable sequence.
#pragma once

#include "chips/algorithm.h"

namespace tornivel
{

class Pic16F8x : public ChipAlgorithm
{
  public:
    explicit Pic16F8x(const Part& part) : ChipAlgorithm(part) {}

    bool erasesEveryWrite() const override { return false; }
    std::optional<bool> mustErase(TComm& comm, const Part& part) const override;
    int eraseSteps() const override { return 3; }
    std::uint32_t eraseStep(TComm& comm, int step, bool command) const override;
    std::optional<bool> program(TComm& comm, Area area, std::uint32_t wanted) const override;
    std::int32_t cycleMs(Area) const override;

    // Load Configuration and seven Increment Address: the counter on the configuration word.
    static void SelectConfigWord(TComm& comm);
};

} // namespace tornivel
