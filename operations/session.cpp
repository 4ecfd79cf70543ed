#include "operations/session.h"

#include "link/probe.h"

namespace tornivel
{

HeadlessSession::HeadlessSession(SerialSystem& system)
    : m_comm(std::make_unique<TComm>(system)), m_engine(std::make_unique<OperationEngine>(*this, *m_comm))
{
    CommPort = m_comm.get();
}

HeadlessSession::~HeadlessSession()
{
    m_engine.reset();
    if (CommPort == m_comm.get()) CommPort = nullptr;
    m_comm.reset();
}

void HeadlessSession::runUntilIdle(const std::function<void()>& waitStep,
                                   const std::function<void()>& progress)
{
    while (m_engine->Mode != ModeIdle) {
        m_engine->Tick();
        if (progress) progress();
        if (m_engine->waiting() && waitStep) waitStep();
    }
}

int HeadlessSession::messageBox(const std::string& text, const std::string& caption, int flags)
{
    if (onMessage) return onMessage(text, caption, flags);
    return flags == kMbYesNo ? kIdNo : kIdOk;
}

void HeadlessSession::setPanelText(int p, const std::string& text)
{
    if (p == 0 || p == 1) panel[p] = text;
}

void HeadlessSession::executeNewFile()
{
    if (m_engine->Mode != ModeIdle) return;
    img.clear();
    panel[kPanelSource] = kNoFileText;
}

void HeadlessSession::findProgrammer()
{
    FindProgrammer(*m_comm, *this);
}

} // namespace tornivel
