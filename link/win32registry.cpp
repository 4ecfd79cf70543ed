#include "link/win32registry.h"

#include <vector>
#include <windows.h>

namespace tornivel
{

namespace
{
HKEY toHandle(RegKey k)
{
    return reinterpret_cast<HKEY>(k);
}
} // namespace

RegKey Win32Registry::openKey(RegRoot root, const std::string& path)
{
    HKEY base = root == RegRoot::DynData ? HKEY_DYN_DATA : HKEY_LOCAL_MACHINE;
    HKEY key = nullptr;
    if (RegOpenKeyExA(base, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
    return reinterpret_cast<RegKey>(key);
}

bool Win32Registry::queryInfo(RegKey key, std::uint32_t& subkeys, std::uint32_t& values)
{
    DWORD s = 0, v = 0;
    if (RegQueryInfoKeyA(toHandle(key), nullptr, nullptr, nullptr, &s, nullptr, nullptr, &v, nullptr, nullptr,
                         nullptr, nullptr) != ERROR_SUCCESS)
        return false;
    subkeys = s;
    values = v;
    return true;
}

bool Win32Registry::enumKey(RegKey key, std::uint32_t index, std::size_t capacity, std::string& name)
{
    std::vector<char> buf(capacity, '\0');
    if (RegEnumKeyA(toHandle(key), index, buf.data(), static_cast<DWORD>(capacity)) != ERROR_SUCCESS)
        return false;
    name.assign(buf.data());
    return true;
}

bool Win32Registry::enumValue(RegKey key, std::uint32_t index, std::size_t nameCapacity,
                              std::size_t dataCapacity, std::string& name, std::vector<std::uint8_t>& data)
{
    std::vector<char> nameBuf(nameCapacity, '\0');
    std::vector<std::uint8_t> dataBuf(2 * dataCapacity, 0); // cleared, of which the first half is offered
    DWORD nameSize = static_cast<DWORD>(nameCapacity);
    DWORD dataSize = static_cast<DWORD>(dataCapacity);
    if (RegEnumValueA(toHandle(key), index, nameBuf.data(), &nameSize, nullptr, nullptr, dataBuf.data(),
                      &dataSize) != ERROR_SUCCESS)
        return false;
    name.assign(nameBuf.data());
    data.assign(dataBuf.begin(), dataBuf.begin() + dataSize);
    return true;
}

void Win32Registry::closeKey(RegKey key)
{
    RegCloseKey(toHandle(key));
}

WindowsVersion windowsVersion()
{
    OSVERSIONINFOA info;
    ZeroMemory(&info, sizeof info);
    info.dwOSVersionInfoSize = 148;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    GetVersionExA(&info);
#pragma GCC diagnostic pop
    return {info.dwPlatformId, info.dwMajorVersion};
}

} // namespace tornivel
