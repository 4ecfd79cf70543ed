#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "link/regports.h"

using namespace tornivel;
using Ports = std::vector<std::string>;

namespace
{

// A registry in memory: keys by root and path, subkeys and values in insertion order.
class MemoryRegistry : public RegistryReader
{
  public:
    struct Key {
        std::vector<std::string> subkeys;
        std::vector<std::pair<std::string, std::string>> values;
    };

    Key& key(RegRoot root, const std::string& path)
    {
        // Creating a key also lists it under its parent.
        Key& k = m_keys[{root, path}]; // map references stay valid as keys are added
        const auto slash = path.rfind('\\');
        if (slash != std::string::npos) {
            Key& parent = key(root, path.substr(0, slash));
            const std::string name = path.substr(slash + 1);
            if (std::find(parent.subkeys.begin(), parent.subkeys.end(), name) == parent.subkeys.end())
                parent.subkeys.push_back(name);
        }
        return k;
    }
    void value(RegRoot root, const std::string& path, const std::string& name, const std::string& data)
    {
        key(root, path).values.emplace_back(name, data);
    }

    RegKey openKey(RegRoot root, const std::string& path) override
    {
        auto it = m_keys.find({root, path});
        if (it == m_keys.end()) return 0;
        m_open.push_back(&it->second);
        ++opened;
        return m_open.size();
    }
    bool queryInfo(RegKey k, std::uint32_t& s, std::uint32_t& v) override
    {
        s = static_cast<std::uint32_t>(m_open.at(k - 1)->subkeys.size());
        v = static_cast<std::uint32_t>(m_open.at(k - 1)->values.size());
        return true;
    }
    bool enumKey(RegKey k, std::uint32_t i, std::size_t cap, std::string& name) override
    {
        const auto& subs = m_open.at(k - 1)->subkeys;
        if (i >= subs.size() || subs[i].size() + 1 > cap) return false;
        name = subs[i];
        return true;
    }
    bool enumValue(RegKey k, std::uint32_t i, std::size_t nameCap, std::size_t dataCap, std::string& name,
                   std::vector<std::uint8_t>& data) override
    {
        const auto& vals = m_open.at(k - 1)->values;
        if (i >= vals.size()) return false;
        const auto& [n, d] = vals[i];
        if (n.size() + 1 > nameCap || d.size() + 1 > dataCap) return false;
        name = n;
        data.assign(d.begin(), d.end());
        data.push_back(0);
        return true;
    }
    void closeKey(RegKey) override { ++closed; }

    int opened = 0, closed = 0;

  private:
    std::map<std::pair<RegRoot, std::string>, Key> m_keys;
    std::vector<Key*> m_open;
};

const auto HKLM = RegRoot::LocalMachine;
const auto DYN = RegRoot::DynData;

} // namespace

TEST(RegistryPorts, ConfigManagerLayout)
{
    MemoryRegistry reg;
    struct Dev {
        const char* hw;
        const char* cls;
        const char* port;
    };
    const Dev devs[] = {
        {"ACPI\\PNP0501\\0", "Ports", "COM1"}, {"ACPI\\PNP0400\\0", "PORTS", "LPT1"},
        {"USB\\X\\1", "pOrTs", "com3"},        {"USB\\Y\\1", "Modem", "COM4"},
        {"USB\\Z\\1", "ports", "MCOM"},        {"USB\\W\\1", "Ports", ""},
    };
    int n = 0;
    for (const Dev& d : devs) {
        const std::string sub = "Config Manager\\Enum\\C" + std::to_string(n++);
        reg.value(DYN, sub, "HardWareKey", d.hw);
        reg.value(HKLM, std::string("Enum\\") + d.hw, "Class", d.cls);
        reg.value(HKLM, std::string("Enum\\") + d.hw, "PORTNAME", d.port);
    }
    reg.value(DYN, "Config Manager\\Enum\\NoHw", "Other", "x");
    reg.value(DYN, "Config Manager\\Enum\\Missing", "hardwarekey", "Nowhere\\1");
    Ports ports;
    ListSerialPorts(reg, {1, 4}, ports);
    EXPECT_EQ(ports, (Ports{"COM1", "MCOM"}));
    EXPECT_EQ(reg.opened, reg.closed);
}

TEST(RegistryPorts, DeviceMapTriesSerialZeroToNMinusOne)
{
    MemoryRegistry reg;
    const std::string path = "HARDWARE\\DEVICEMAP\\SERIALCOMM";
    reg.value(HKLM, path, "Serial2", "COM3");
    reg.value(HKLM, path, "Serial0", "COM1");
    Ports ports;
    ListSerialPorts(reg, {2, 4}, ports);
    EXPECT_EQ(ports, (Ports{"COM1"}));

    MemoryRegistry ordered;
    ordered.value(HKLM, path, "\\Device\\Serial1", "x"); // names that are not tried
    ordered.value(HKLM, path, "SERIAL1", "COM2");
    ordered.value(HKLM, path, "serial0", "COM1");
    ports.clear();
    ListSerialPorts(ordered, {2, 3}, ports);
    EXPECT_EQ(ports, (Ports{"COM1", "COM2"})); // in the order of k, not of storage
}

TEST(RegistryPorts, EnumTreeFindsSerialServicesOnly)
{
    MemoryRegistry reg;
    const std::string root = "SYSTEM\\CurrentControlSet\\Enum";
    reg.value(HKLM, root + "\\ACPI\\PNP0501\\1", "Service", "Serial");
    reg.value(HKLM, root + "\\ACPI\\PNP0501\\1\\Device Parameters", "PortName", "COM1");
    reg.value(HKLM, root + "\\USB\\VID_0403\\A1", "Service", "FTSER2K"); // another driver: not listed
    reg.value(HKLM, root + "\\USB\\VID_0403\\A1\\Device Parameters", "PortName", "COM7");
    reg.value(HKLM, root + "\\PCI\\MOSCHIP\\2", "service", "SERIAL");
    reg.value(HKLM, root + "\\PCI\\MOSCHIP\\2\\Device Parameters", "portname", "COM5");
    reg.value(HKLM, root + "\\PCI\\MOSCHIP\\3", "Service", "serial"); // no Device Parameters
    reg.value(HKLM, root + "\\PCI\\MOSCHIP\\4", "Service", "Serial");
    reg.value(HKLM, root + "\\PCI\\MOSCHIP\\4\\Device Parameters", "Other", "x");
    Ports ports;
    ListSerialPorts(reg, {2, 5}, ports);
    EXPECT_EQ(ports, (Ports{"COM1", "COM5", "", ""}));
    EXPECT_EQ(reg.opened, reg.closed);
}

TEST(RegistryPorts, UnknownPlatformListsNothing)
{
    MemoryRegistry reg;
    reg.value(HKLM, "HARDWARE\\DEVICEMAP\\SERIALCOMM", "SERIAL0", "COM1");
    for (WindowsVersion v : {WindowsVersion{0, 0}, WindowsVersion{3, 10}}) {
        Ports ports;
        ListSerialPorts(reg, v, ports);
        EXPECT_TRUE(ports.empty());
    }
}

TEST(RegistryPorts, ValuesThatDoNotFitAreAbsent)
{
    MemoryRegistry reg;
    const std::string path = "HARDWARE\\DEVICEMAP\\SERIALCOMM";
    reg.value(HKLM, path, "SERIAL0", std::string(600, 'C'));
    reg.value(HKLM, path, "SERIAL1", "COM2");
    Ports ports;
    ListSerialPorts(reg, {2, 4}, ports);
    EXPECT_EQ(ports, (Ports{"COM2"}));
}
