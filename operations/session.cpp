#include "operations/session.h"

#include "link/probe.h"
#include "link/timesource.h"

namespace tornivel
{

HeadlessSession::HeadlessSession(SerialSystem& system)
    : m_comm(std::make_unique<TComm>(system)), m_engine(std::make_unique<OperationEngine>(*this, *m_comm))
{
}

HeadlessSession::~HeadlessSession()
{
    m_engine.reset();
    m_comm.reset();
}

void HeadlessSession::runUntilIdle(const std::function<void()>& progress)
{
    while (m_engine->Mode != ModeIdle) {
        m_engine->Tick();
        if (progress) progress();
        // A timed phase: sleep until its deadline instead of ticking through it.
        if (m_engine->waiting()) timeSource().waitUntil(m_engine->deadlineNanos());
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
    m_lastProbe = FindProgrammer(*m_comm, *this);
}

} // namespace tornivel
