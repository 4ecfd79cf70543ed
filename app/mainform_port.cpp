// The port among several programmers. Device > Port lists every port: those that answered as
// the programmer as radio items, the one in use checked, the others greyed with what they did,
// and those no search has reached yet as items to choose. The user's choice is kept in the
// settings and searched first from then on, this run and the next, as long as that port is
// listed and answers; otherwise the search goes as it always has, the first port that answers
// taken, and the ports after it are left alone: probing one pulses its RTS, and whatever else is
// plugged in there need not see that. Search Again probes every port, when the user asks.
#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <algorithm>
#include <optional>

#include "app/mainform.h"
#include "link/probe.h"

using namespace tornivel;

namespace
{

bool listed(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

} // namespace

void TMainForm::buildPortMenu()
{
    m_chosenPort = setting("port").toString();
    PortMenu = new QMenu(tr("&Port"), DeviceMenu);
    // Right after Device > Chip.
    const QList<QAction*> items = DeviceMenu->actions();
    const qsizetype chip = items.indexOf(ChipMenu->menuAction());
    DeviceMenu->insertMenu(chip >= 0 && chip + 1 < items.size() ? items[chip + 1] : nullptr, PortMenu);
    SearchPorts = new QAction(tr("&Search Again"), this);
    SearchPorts->setToolTip(tr("Probe every serial port for the programmer"));
    connect(SearchPorts, &QAction::triggered, this, [this] {
        guarded([this] {
            if (m_engine->Mode != ModeIdle) return;
            searchPorts(true);
        });
    });
    connect(PortMenu, &QMenu::aboutToShow, this, [this] { fillPortMenu(); });
}

void TMainForm::FindProgrammer()
{
    if (!m_portsSearched) return searchPorts(false);
    const std::string chosen = m_chosenPort.toStdString();
    if (!chosen.empty()) {
        m_comm->Disconnect();
        if (listed(m_comm->system().listPorts(), chosen)) {
            const PortProbe p = probePort(*m_comm, chosen);
            notePortProbe(p);
            if (p.outcome == PortProbe::Found) {
                setPanelText(kPanelPort, portPanelText({p}));
                return;
            }
        }
    }
    tornivel::FindProgrammer(*m_comm, *this);
}

// What a probe outside a search found, for the menu: its entry as probed.
void TMainForm::notePortProbe(const PortProbe& probe)
{
    for (std::size_t i = 0; i < m_portsFound.size(); ++i)
        if (m_portsFound[i].name == probe.name) {
            m_portsFound[i] = probe;
            m_portProbed[i] = true;
        }
}

// The listed ports probed in their order, the chosen one first. The port kept open is the chosen
// one where it answers, else the first that answers. The first search stops there, as every
// search always has; with `everyPort` the ports after it are probed too, each through a line of
// its own, closed again at once.
void TMainForm::searchPorts(bool everyPort)
{
    m_portsSearched = true;
    m_comm->Disconnect();
    const std::vector<std::string> names = m_comm->system().listPorts();
    const std::string chosen = m_chosenPort.toStdString();
    std::vector<PortProbe> probes(names.size());
    std::vector<bool> probed(names.size(), false);
    for (std::size_t i = 0; i < names.size(); ++i)
        probes[i].name = names[i];
    const auto chosenAt =
        static_cast<std::size_t>(std::find(names.begin(), names.end(), chosen) - names.begin());
    std::optional<std::size_t> kept;
    if (!chosen.empty() && chosenAt < names.size()) {
        probes[chosenAt] = probePort(*m_comm, chosen);
        probed[chosenAt] = true;
        if (probes[chosenAt].outcome == PortProbe::Found) kept = chosenAt;
    }
    TComm other(m_comm->system());
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (probed[i]) continue;
        if (!kept) {
            probes[i] = probePort(*m_comm, names[i]);
            probed[i] = true;
            if (probes[i].outcome == PortProbe::Found) kept = i;
        } else if (everyPort) {
            probes[i] = probePort(other, names[i]);
            probed[i] = true;
            other.Disconnect();
        }
    }
    m_portsFound = probes;
    m_portProbed = probed;
    setPanelText(kPanelPort,
                 portPanelText(kept ? std::vector<PortProbe>{probes[*kept]} : std::vector<PortProbe>{}));
    fillPortMenu();
}

void TMainForm::fillPortMenu()
{
    PortMenu->clear();
    delete m_portGroup;
    m_portGroup = new QActionGroup(PortMenu);
    m_portGroup->setExclusive(true);
    const QString inUse = m_comm->IsOpen() ? QString::fromStdString(m_comm->GetPortName()) : QString();
    std::vector<std::string> shown;
    for (std::size_t i = 0; i < m_portsFound.size(); ++i) {
        const PortProbe& p = m_portsFound[i];
        if (listed(shown, p.name)) continue; // a name listed twice is one port
        shown.push_back(p.name);
        const QString name = QString::fromStdString(p.name);
        if (m_portProbed[i] && p.outcome != PortProbe::Found) {
            const QString what = p.outcome == PortProbe::NoAnswer        ? tr("%1 (no answer)")
                                 : p.outcome == PortProbe::NotProgrammer ? tr("%1 (not a programmer's kind)")
                                                                         : tr("%1 (cannot open)");
            PortMenu->addAction(what.arg(name))->setEnabled(false);
            continue;
        }
        QAction* a = PortMenu->addAction(m_portProbed[i] ? name : tr("%1 (not searched)").arg(name));
        a->setData(name);
        a->setCheckable(true);
        a->setChecked(name == inUse);
        m_portGroup->addAction(a);
        connect(a, &QAction::triggered, this, [this, name] { guarded([this, name] { choosePort(name); }); });
    }
    if (shown.empty()) PortMenu->addAction(tr("No serial ports"))->setEnabled(false);
    PortMenu->addSeparator();
    PortMenu->addAction(SearchPorts);
}

void TMainForm::choosePort(const QString& name)
{
    m_chosenPort = name;
    setSetting("port", name);
    // Taken now when idle (panel 0 says whether it answered); otherwise by the next command. The
    // menu's items stay (this runs in one's handler): the check follows the port in use.
    if (m_engine->Mode == ModeIdle) FindProgrammer();
    const QString inUse = m_comm->IsOpen() ? QString::fromStdString(m_comm->GetPortName()) : QString();
    for (QAction* a : m_portGroup->actions())
        a->setChecked(a->data().toString() == inUse);
}
