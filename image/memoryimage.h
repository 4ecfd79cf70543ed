// The memory image without a window: the same cell texts and configuration controls the
// window holds, kept in plain arrays. Used by the command-line tool and the tests.
#pragma once

#include <string>
#include <vector>

#include "image/celltext.h"
#include "image/imageaccess.h"

namespace tornivel
{

class MemoryImage : public ImageAccess
{
  public:
    explicit MemoryImage(const Part& part = defaultPart()) { setPart(part); }

    void PutCode(int index, int value) override;
    int GetCode(int index) override;
    void PutEeprom(int index, int value) override;
    int GetEeprom(int index) override;
    void PutIdent(int index, int value) override;
    int GetIdent(int index) override;
    void PutConfig(int value) override;
    int GetConfig() override;
    const Part& part() const override { return *m_part; }
    void setPart(const Part& part) override;

    void clear();
    const std::string& cellText(Region r, int index) const;
    int configWord() const { return m_config; }
    // The CONTROL group of a PIC16F84 for the configuration word.
    ConfigControls controls() const { return controlsFromConfig(m_config); }
    bool operator==(const MemoryImage& o) const
    {
        return m_part == o.m_part && m_code == o.m_code && m_eeprom == o.m_eeprom && m_ident == o.m_ident &&
               m_config == o.m_config;
    }

  private:
    const Part* m_part = &defaultPart();
    std::vector<std::string> m_code;
    std::vector<std::string> m_eeprom;
    std::vector<std::string> m_ident;
    // The word the configuration controls make: each field of the part set from the word stored.
    int m_config = kBlankWord;
};

// Prints the image as the window shows it: rows of eight with the row headers in front, then the
// part's configuration fields.
std::string renderImage(const MemoryImage& image);

} // namespace tornivel
