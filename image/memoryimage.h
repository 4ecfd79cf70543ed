// The memory image without a window: the same cell texts and configuration controls the
// window holds, kept in plain arrays. Used by the command-line tool and the tests.
#pragma once

#include <array>
#include <string>

#include "image/celltext.h"
#include "image/imageaccess.h"

namespace tornivel
{

class MemoryImage : public ImageAccess
{
  public:
    MemoryImage() { clear(); }

    void PutCode(int index, int value) override;
    int GetCode(int index) override;
    void PutEeprom(int index, int value) override;
    int GetEeprom(int index) override;
    void PutIdent(int index, int value) override;
    int GetIdent(int index) override;
    void PutConfig(int value) override;
    int GetConfig() override;

    void clear();
    const std::string& cellText(Region r, int index) const;
    const ConfigControls& controls() const { return m_controls; }
    bool operator==(const MemoryImage& o) const
    {
        return m_code == o.m_code && m_eeprom == o.m_eeprom && m_ident == o.m_ident &&
               m_controls == o.m_controls;
    }

  private:
    std::array<std::string, kCodeWords> m_code;
    std::array<std::string, kEepromBytes> m_eeprom;
    std::array<std::string, kIdentWords> m_ident;
    ConfigControls m_controls;
};

// Prints the image as the window shows it: rows of eight with the row headers in front.
std::string renderImage(const MemoryImage& image);

} // namespace tornivel
