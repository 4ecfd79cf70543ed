#include "image/memoryimage.h"

#include <algorithm>

namespace tornivel
{

void MemoryImage::setPart(const Part& part)
{
    m_part = &part;
    m_code.assign(static_cast<std::size_t>(part.codeWords), {});
    m_eeprom.assign(static_cast<std::size_t>(part.eepromBytes), {});
    m_ident.assign(static_cast<std::size_t>(part.identWords), {});
    clear();
}

void MemoryImage::clear()
{
    std::fill(m_code.begin(), m_code.end(), codeText(kBlankWord));
    std::fill(m_eeprom.begin(), m_eeprom.end(), eepromText(kBlankByte));
    std::fill(m_ident.begin(), m_ident.end(), identText(kBlankWord));
    PutConfig(kBlankWord);
}

void MemoryImage::PutCode(int index, int value)
{
    if (storable(Region::Code, index, value, *m_part))
        m_code[static_cast<std::size_t>(index)] = codeText(value);
}
int MemoryImage::GetCode(int index)
{
    return readCell(Region::Code, m_code.at(index));
}

void MemoryImage::PutEeprom(int index, int value)
{
    if (storable(Region::Eeprom, index, value, *m_part))
        m_eeprom[static_cast<std::size_t>(index)] = eepromText(value);
}
int MemoryImage::GetEeprom(int index)
{
    return readCell(Region::Eeprom, m_eeprom.at(index));
}

void MemoryImage::PutIdent(int index, int value)
{
    if (storable(Region::Ident, index, value, *m_part))
        m_ident[static_cast<std::size_t>(index)] = identText(value);
}
int MemoryImage::GetIdent(int index)
{
    return readCell(Region::Ident, m_ident.at(index));
}

void MemoryImage::PutConfig(int value)
{
    m_config = normalizedConfig(*m_part, static_cast<std::uint32_t>(value));
}
int MemoryImage::GetConfig()
{
    return m_config;
}

const std::string& MemoryImage::cellText(Region r, int index) const
{
    switch (r) {
    case Region::Code:
        return m_code.at(index);
    case Region::Eeprom:
        return m_eeprom.at(index);
    case Region::Ident:
        return m_ident.at(index);
    }
    return m_code.at(0);
}

std::string renderImage(const MemoryImage& image)
{
    const Part& part = image.part();
    std::string out = "CODE\n";
    for (int row = 0; row < part.codeWords / 8; ++row) {
        out += codeRowHeader(row);
        for (int c = 0; c < 8; ++c)
            out += image.cellText(Region::Code, row * 8 + c);
        out += '\n';
    }
    out += "EEPROM\n";
    for (int row = 0; row < part.eepromBytes / 8; ++row) {
        out += eepromRowHeader(row);
        for (int c = 0; c < 8; ++c)
            out += image.cellText(Region::Eeprom, row * 8 + c);
        out += '\n';
    }
    out += "IDENTIFICATION\n";
    out += kIdentRowHeader;
    for (int i = 0; i < part.identWords; ++i)
        out += image.cellText(Region::Ident, i);
    out += '\n';
    // The bits a part leaves unimplemented show as its fixed value, whatever the chip read there.
    const int config = image.configWord();
    out += "CONTROL\n";
    for (const ConfigField& f : part.configFields) {
        if (f.kind == ConfigField::Choice)
            out += std::string(" ") + f.caption + ": " +
                   f.choices[static_cast<std::size_t>(choiceIndex(f, config))].name + "\n";
        else
            out += std::string(" ") + f.caption + ": " + (switchOn(f, config) ? "on" : "off") + "\n";
    }
    out += " Configuration word: " + hex4(config) + "h\n";
    return out;
}

} // namespace tornivel
