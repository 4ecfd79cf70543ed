// The window program. Started without arguments it searches the serial ports for the programmer.
// `tornivel --simulate [CHIPFILE]` also offers the simulated programmer, as the port "SIM", after
// the real ports; its chip is kept in CHIPFILE (a missing file is a blank chip).
#include <QScreen>
#include <QStringList>
#include <cstdio>
#include <memory>

#include "app/application.h"
#include "app/mainform.h"
#include "link/serialdevice.h"
#include "sim/chipfile.h"
#include "sim/simdevice.h"

int main(int argc, char** argv)
{
    TApplication app(argc, argv);
    app.setApplicationDisplayName(QString());
    const QStringList args = app.arguments().mid(1);
    bool simulate = false;
    QString chipFile;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == "--simulate") {
            simulate = true;
            if (i + 1 < args.size() && !args[i + 1].startsWith("--")) chipFile = args[++i];
        } else {
            std::fprintf(stderr, "usage: tornivel [--simulate [CHIPFILE]]\n");
            return 2;
        }
    }

    auto platform = tornivel::makePlatformSerialSystem();
    tornivel::sim::SimProgrammer programmer;
    std::unique_ptr<tornivel::sim::SimSerialSystem> simSystem;
    tornivel::SerialSystem* serial = platform.get();
    if (simulate) {
        if (!chipFile.isEmpty()) {
            const std::string err = tornivel::sim::loadChipFile(programmer.chip, chipFile.toStdString());
            if (!err.empty()) {
                std::fprintf(stderr, "%s\n", err.c_str());
                return 4;
            }
        }
        simSystem = std::make_unique<tornivel::sim::SimSerialSystem>(programmer, platform.get());
        serial = simSystem.get();
    }

    int result = 0;
    try {
        TMainForm form(*serial);
        form.adjustSize();
        if (QScreen* screen = form.screen()) {
            const QRect area = screen->availableGeometry();
            form.move(area.center() - form.rect().center());
        }
        form.show();
        form.GroupBox1->setFocus(); // the control that has the focus at first
        result = app.exec();
        form.stopWorker();
    } catch (const std::exception& e) {
        showException(QString::fromLocal8Bit(e.what()));
    }
    if (simulate && !chipFile.isEmpty()) {
        const std::string err = tornivel::sim::saveChipFile(programmer.chip, chipFile.toStdString());
        if (!err.empty()) std::fprintf(stderr, "%s\n", err.c_str());
    }
    (void)result;
    return 0;
}
