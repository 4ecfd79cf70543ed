// Small serial systems built on the seam: none at all, and one named port of another system.
#pragma once

#include <string>
#include <utility>

#include "link/serialdevice.h"

namespace tornivel
{

// A system without ports (the window's tests, the benchmark, a dump that needs no line).
class NoPorts : public SerialSystem
{
  public:
    std::vector<std::string> listPorts() override { return {}; }
    SerialError open(const std::string&, std::unique_ptr<SerialDevice>&) override
    {
        return SerialError::NotFound;
    }
};

// A serial system that offers one named port of another system (the tool's --port).
class SinglePortSystem : public SerialSystem
{
  public:
    SinglePortSystem(SerialSystem& base, std::string name) : m_base(base), m_name(std::move(name)) {}
    std::vector<std::string> listPorts() override { return {m_name}; }
    SerialError open(const std::string& name, std::unique_ptr<SerialDevice>& device) override
    {
        return name == m_name ? m_base.open(name, device) : SerialError::NotFound;
    }
    PortKind kindOf(const std::string& name) override { return m_base.kindOf(name); }

  private:
    SerialSystem& m_base;
    std::string m_name;
};

} // namespace tornivel
