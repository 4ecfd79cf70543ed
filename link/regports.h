// The serial ports as the Windows registry lists them, in the three layouts of the Windows
// families, walked over a small registry-reader interface so that the walks run anywhere.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tornivel
{

enum class RegRoot { LocalMachine, DynData };
using RegKey = std::uintptr_t; // 0: no key

class RegistryReader
{
  public:
    virtual ~RegistryReader() = default;
    // Read-only open; 0 when the key cannot be opened.
    virtual RegKey openKey(RegRoot root, const std::string& path) = 0;
    virtual bool queryInfo(RegKey key, std::uint32_t& subkeys, std::uint32_t& values) = 0;
    // Name of subkey `index`; false when it fails or the name and its terminating zero do not
    // fit `capacity` bytes.
    virtual bool enumKey(RegKey key, std::uint32_t index, std::size_t capacity, std::string& name) = 0;
    // Value `index`: its name (must fit `nameCapacity` with its zero) and its data (must fit
    // `dataCapacity` bytes). False when it fails or does not fit.
    virtual bool enumValue(RegKey key, std::uint32_t index, std::size_t nameCapacity,
                           std::size_t dataCapacity, std::string& name, std::vector<std::uint8_t>& data) = 0;
    virtual void closeKey(RegKey key) = 0;
};

struct OpenedKey {
    RegKey key = 0;
    std::uint32_t subkeys = 0;
    std::uint32_t values = 0;
};
OpenedKey OpenRegKey(RegistryReader& reg, RegRoot root, const std::string& path);
// Case-insensitive lookup of a value's text (data up to its first zero byte). Empty when absent.
bool FindRegValue(RegistryReader& reg, const OpenedKey& key, const std::string& wanted, std::string& text);

struct WindowsVersion {
    std::uint32_t platformId = 0; // 1: Windows 95/98/Me, 2: NT
    std::uint32_t majorVersion = 0;
};

void listPortsConfigManager(RegistryReader& reg, std::vector<std::string>& ports); // layout A
void listPortsDeviceMap(RegistryReader& reg, std::vector<std::string>& ports);     // layout B
void listPortsEnumTree(RegistryReader& reg, std::vector<std::string>& ports);      // layout C
// The layout the Windows family uses; an unknown platform lists nothing.
void ListSerialPorts(RegistryReader& reg, const WindowsVersion& version, std::vector<std::string>& ports);

} // namespace tornivel
