// Hundreds of write and verify cycles on the simulated programmer, instantly on a virtual clock:
// every cycle ends well and the heap in use stays where it was after the first cycles.
#include <gtest/gtest.h>

#if defined(__GLIBC__) || defined(__linux__)
#include <malloc.h>
#define TORNIVEL_HAVE_MALLINFO 1
#endif

#include "link/serialsystems.h"
#include "link/timesource.h"
#include "operations/session.h"
#include "sim/simdevice.h"

using namespace tornivel;

#if defined(__SANITIZE_ADDRESS__)
#define TORNIVEL_HEAP_MEASURABLE 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TORNIVEL_HEAP_MEASURABLE 0
#endif
#endif
#if !defined(TORNIVEL_HEAP_MEASURABLE) && defined(TORNIVEL_HAVE_MALLINFO)
#define TORNIVEL_HEAP_MEASURABLE 1
#endif
#ifndef TORNIVEL_HEAP_MEASURABLE
#define TORNIVEL_HEAP_MEASURABLE 0
#endif

TEST(Soak, WriteVerifyCyclesKeepMemoryFlat)
{
    VirtualClock clock;
    ScopedTimeSource bind(clock);
    NoPorts none;
    sim::SimProgrammer programmer;
    sim::SimSerialSystem system(programmer, &none);
    HeadlessSession s(system);
    std::vector<std::string> failures;
    s.onMessage = [&](const std::string& text, const std::string&, int flags) {
        if (flags == kMbYesNo) return kIdYes; // rebuild: yes
        failures.push_back(text);
        return kIdOk;
    };
    const auto inUse = []() -> std::size_t {
#if TORNIVEL_HEAP_MEASURABLE
        return mallinfo2().uordblks;
#else
        return 0;
#endif
    };
    std::size_t after = 0, settled = 0;
    constexpr int kCycles = 300;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        // Two images that differ in sixteen words and a byte, written in turn.
        for (int i = 0; i < 16; ++i)
            s.img.PutCode(i * 64, (cycle * 16 + i) & 0x3FFF);
        s.img.PutEeprom(cycle % 64, cycle & 0xFF);
        s.engine().WriteDevExecute(); // verifies after itself
        s.runUntilIdle();
        ASSERT_TRUE(failures.empty()) << "cycle " << cycle << ": " << failures.front();
        if (cycle == 20) settled = inUse();
    }
    after = inUse();
    if (!TORNIVEL_HEAP_MEASURABLE) GTEST_SKIP() << "the heap is the sanitizer's: not measured";
    EXPECT_LT(after, settled + 64 * 1024)
        << "in use after 20 cycles " << settled << ", after " << kCycles << " " << after;
}
