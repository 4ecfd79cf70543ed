#include "link/regports.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace tornivel
{

namespace
{
constexpr std::size_t kKeyNameBuffer = 1024;
constexpr std::size_t kValueNameBuffer = 512;
constexpr std::size_t kValueDataBuffer = 512; // the first 512 bytes of a 1024-byte buffer

std::string upper(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

void closeIf(RegistryReader& reg, const OpenedKey& k)
{
    if (k.key) reg.closeKey(k.key);
}

std::string valueText(RegistryReader& reg, const OpenedKey& k, const char* name)
{
    std::string text;
    FindRegValue(reg, k, name, text);
    return text;
}
} // namespace

OpenedKey OpenRegKey(RegistryReader& reg, RegRoot root, const std::string& path)
{
    OpenedKey k;
    k.key = reg.openKey(root, path);
    if (k.key && !reg.queryInfo(k.key, k.subkeys, k.values)) {
        k.subkeys = 0;
        k.values = 0;
    }
    return k;
}

bool FindRegValue(RegistryReader& reg, const OpenedKey& key, const std::string& wanted, std::string& text)
{
    if (!key.key) return false;
    const std::string want = upper(wanted);
    for (std::uint32_t i = 0; i < key.values; ++i) {
        std::string name;
        std::vector<std::uint8_t> data;
        if (!reg.enumValue(key.key, i, kValueNameBuffer, kValueDataBuffer, name, data)) continue;
        if (upper(name) != want) continue;
        const auto zero = std::find(data.begin(), data.end(), std::uint8_t{0});
        text.assign(data.begin(), zero);
        return true;
    }
    return false;
}

void listPortsConfigManager(RegistryReader& reg, std::vector<std::string>& ports)
{
    const std::string root = "Config Manager\\Enum";
    OpenedKey enumKey = OpenRegKey(reg, RegRoot::DynData, root);
    for (std::uint32_t i = 0; i < enumKey.subkeys; ++i) {
        std::string sub;
        if (!reg.enumKey(enumKey.key, i, kKeyNameBuffer, sub)) continue;
        OpenedKey dev = OpenRegKey(reg, RegRoot::DynData, root + "\\" + sub);
        const std::string hw = valueText(reg, dev, "HardWareKey");
        closeIf(reg, dev);
        if (hw.empty()) continue;
        OpenedKey hwKey = OpenRegKey(reg, RegRoot::LocalMachine, "Enum\\" + hw);
        if (!hwKey.key) continue;
        const std::string cls = valueText(reg, hwKey, "Class");
        const std::string port = valueText(reg, hwKey, "PORTNAME");
        closeIf(reg, hwKey);
        // The first character alone, case-sensitively: one of the letters of "COM".
        if (upper(cls) == "PORTS" && !port.empty() && std::strchr("COM", port[0])) ports.push_back(port);
    }
    closeIf(reg, enumKey);
}

void listPortsDeviceMap(RegistryReader& reg, std::vector<std::string>& ports)
{
    OpenedKey k = OpenRegKey(reg, RegRoot::LocalMachine, "HARDWARE\\DEVICEMAP\\SERIALCOMM");
    for (std::uint32_t i = 0; i < k.values; ++i) {
        std::string text;
        if (FindRegValue(reg, k, "SERIAL" + std::to_string(i), text)) ports.push_back(text);
    }
    closeIf(reg, k);
}

void listPortsEnumTree(RegistryReader& reg, std::vector<std::string>& ports)
{
    const std::string root = "SYSTEM\\CurrentControlSet\\Enum";
    OpenedKey r = OpenRegKey(reg, RegRoot::LocalMachine, root);
    for (std::uint32_t a = 0; a < r.subkeys; ++a) {
        std::string na;
        if (!reg.enumKey(r.key, a, kKeyNameBuffer, na)) continue;
        const std::string path1 = root + "\\" + na;
        OpenedKey k1 = OpenRegKey(reg, RegRoot::LocalMachine, path1);
        for (std::uint32_t b = 0; b < k1.subkeys; ++b) {
            std::string nb;
            if (!reg.enumKey(k1.key, b, kKeyNameBuffer, nb)) continue;
            const std::string path2 = path1 + "\\" + nb;
            OpenedKey k2 = OpenRegKey(reg, RegRoot::LocalMachine, path2);
            for (std::uint32_t c = 0; c < k2.subkeys; ++c) {
                std::string nc;
                if (!reg.enumKey(k2.key, c, kKeyNameBuffer, nc)) continue;
                const std::string path3 = path2 + "\\" + nc;
                OpenedKey k3 = OpenRegKey(reg, RegRoot::LocalMachine, path3);
                if (upper(valueText(reg, k3, "Service")) == "SERIAL") {
                    OpenedKey params = OpenRegKey(reg, RegRoot::LocalMachine, path3 + "\\Device Parameters");
                    ports.push_back(valueText(reg, params, "PortName"));
                    closeIf(reg, params);
                }
                closeIf(reg, k3);
            }
            closeIf(reg, k2);
        }
        closeIf(reg, k1);
    }
    closeIf(reg, r);
}

void ListSerialPorts(RegistryReader& reg, const WindowsVersion& v, std::vector<std::string>& ports)
{
    if (v.platformId == 1)
        listPortsConfigManager(reg, ports);
    else if (v.platformId == 2 && v.majorVersion <= 4)
        listPortsDeviceMap(reg, ports);
    else if (v.platformId == 2)
        listPortsEnumTree(reg, ports);
}

} // namespace tornivel
