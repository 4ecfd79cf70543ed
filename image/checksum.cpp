#include "image/checksum.h"

#include <vector>

#include "image/celltext.h"

namespace tornivel
{

std::uint16_t microchipChecksum(const ChecksumRule& rule, std::span<const std::uint16_t> code,
                                std::span<const std::uint16_t, 4> ids, std::uint16_t config)
{
    // Sums run in 32 bits and are cut to 16 at the end: the carries beyond bit 15 are dropped.
    std::uint32_t sum = config & rule.configMask & kWordMax;
    if (checksumSeesProtection(rule, config)) {
        // A protected chip reads its program memory as 0000h: the ID words stand in for it.
        for (int i = 0; i < 4; ++i)
            sum += static_cast<std::uint32_t>(ids[static_cast<std::size_t>(i)] & 0xF) << (12 - 4 * i);
        return static_cast<std::uint16_t>(sum);
    }
    for (int i = 0; i < rule.programWords; ++i) {
        const std::size_t at = static_cast<std::size_t>(i);
        sum += at < code.size() ? (code[at] & kWordMax) : kBlankWord;
    }
    return static_cast<std::uint16_t>(sum);
}

ChecksumRule checksumRuleOf(const Part& part)
{
    ChecksumRule r;
    r.programWords = part.codeWords;
    r.configMask = static_cast<std::uint16_t>(kWordMax & ~part.configMaskedBits);
    r.protectBits = part.codeProtectBits;
    return r;
}

std::uint16_t microchipChecksum(ImageAccess& image)
{
    const ChecksumRule rule = checksumRuleOf(image.part());
    std::vector<std::uint16_t> code(static_cast<std::size_t>(rule.programWords > 0 ? rule.programWords : 0));
    for (std::size_t i = 0; i < code.size(); ++i)
        code[i] = static_cast<std::uint16_t>(image.GetCode(static_cast<int>(i)));
    std::uint16_t ids[4];
    for (int i = 0; i < 4; ++i)
        ids[i] = static_cast<std::uint16_t>(image.GetIdent(i));
    return microchipChecksum(rule, code, std::span<const std::uint16_t, 4>(ids),
                             static_cast<std::uint16_t>(image.GetConfig()));
}

} // namespace tornivel
