#include "image/memoryimage.h"

namespace tornivel
{

void MemoryImage::clear()
{
    m_code.fill(codeText(kBlankWord));
    m_eeprom.fill(eepromText(kBlankByte));
    m_ident.fill(identText(kBlankWord));
    m_controls = controlsFromConfig(kBlankWord);
}

void MemoryImage::PutCode(int index, int value)
{
    if (storable(Region::Code, index, value)) m_code[index] = codeText(value);
}
int MemoryImage::GetCode(int index)
{
    return readCell(Region::Code, m_code.at(index));
}

void MemoryImage::PutEeprom(int index, int value)
{
    if (storable(Region::Eeprom, index, value)) m_eeprom[index] = eepromText(value);
}
int MemoryImage::GetEeprom(int index)
{
    return readCell(Region::Eeprom, m_eeprom.at(index));
}

void MemoryImage::PutIdent(int index, int value)
{
    if (storable(Region::Ident, index, value)) m_ident[index] = identText(value);
}
int MemoryImage::GetIdent(int index)
{
    return readCell(Region::Ident, m_ident.at(index));
}

void MemoryImage::PutConfig(int value)
{
    m_controls = controlsFromConfig(static_cast<std::uint32_t>(value));
}
int MemoryImage::GetConfig()
{
    return configFromControls(m_controls);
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
    std::string out = "CODE\n";
    for (int row = 0; row < kCodeWords / 8; ++row) {
        out += codeRowHeader(row);
        for (int c = 0; c < 8; ++c)
            out += image.cellText(Region::Code, row * 8 + c);
        out += '\n';
    }
    out += "EEPROM\n";
    for (int row = 0; row < kEepromBytes / 8; ++row) {
        out += eepromRowHeader(row);
        for (int c = 0; c < 8; ++c)
            out += image.cellText(Region::Eeprom, row * 8 + c);
        out += '\n';
    }
    out += "IDENTIFICATION\n";
    out += kIdentRowHeader;
    for (int i = 0; i < kIdentWords; ++i)
        out += image.cellText(Region::Ident, i);
    out += '\n';
    static const char* osc[] = {"LP", "XT", "HS", "RC"};
    const ConfigControls& c = image.controls();
    out += "CONTROL\n";
    out += std::string(" Oscilator: ") + osc[static_cast<int>(c.oscillator)] + "\n";
    out += std::string(" WATCH DOG: ") + (c.watchdog ? "on" : "off") + "\n";
    out += std::string(" PUT: ") + (c.put ? "on" : "off") + "\n";
    out += std::string(" PROTECT: ") + (c.protect ? "on" : "off") + "\n";
    out += " Configuration word: " + hex4(configFromControls(c)) + "h\n";
    return out;
}

} // namespace tornivel
