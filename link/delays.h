// Calibrated busy-wait delays.
#pragma once

#include <cstdint>

namespace tornivel
{

// Passes of the counting loop that make 10 us; 100000 until calibrated, at least 2 after.
extern std::int32_t DelayLoops;

// Calibration: count how many 100000-pass loops fit in one second of the millisecond clock
// (differences taken modulo 2^32, so a wrap of the clock changes nothing).
void calibrateDelays();

void Delay10us();
void Delay100us(); // one loop of 10 x DelayLoops passes
// The same 100 us counted from `start` (a time source's nanos() taken before, such as when the
// last write began): on the real clock it ends 100 us after `start`.
void Delay100usSince(std::uint64_t start);
void DelayMs(std::int32_t ms); // 100 x ms calls of Delay10us; nothing for 0 or less

} // namespace tornivel
