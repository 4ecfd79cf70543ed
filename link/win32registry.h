// The registry reader over the Win32 registry calls.
#pragma once

#include "link/regports.h"

namespace tornivel
{

class Win32Registry : public RegistryReader
{
  public:
    RegKey openKey(RegRoot root, const std::string& path) override;
    bool queryInfo(RegKey key, std::uint32_t& subkeys, std::uint32_t& values) override;
    bool enumKey(RegKey key, std::uint32_t index, std::size_t capacity, std::string& name) override;
    bool enumValue(RegKey key, std::uint32_t index, std::size_t nameCapacity, std::size_t dataCapacity,
                   std::string& name, std::vector<std::uint8_t>& data) override;
    void closeKey(RegKey key) override;
};

// The platform identifier and major version from GetVersionExA (zero when it fails).
WindowsVersion windowsVersion();

} // namespace tornivel
