// What the tests of several parts share: a part by name, and an image with something in every
// location the part has.
#pragma once

#include <gtest/gtest.h>

#include "chips/parts.h"
#include "image/memoryimage.h"

namespace tornivel::test
{

inline const Part& part(const char* name)
{
    const Part* p = findPart(name);
    EXPECT_NE(p, nullptr) << name;
    return p ? *p : defaultPart();
}

inline void fillImage(MemoryImage& img, int config)
{
    const Part& p = img.part();
    for (int i = 0; i < p.codeWords; ++i)
        img.PutCode(i, (i * 37 + 5) & 0x3FFF);
    for (int i = 0; i < p.eepromBytes; ++i)
        img.PutEeprom(i, (i * 11 + 3) & 0xFF);
    for (int i = 0; i < p.identWords; ++i)
        img.PutIdent(i, 0x100 + i);
    img.PutConfig(config);
}

} // namespace tornivel::test
