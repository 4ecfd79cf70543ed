// The window program. Started without arguments it searches the serial ports for the programmer.
// `tornivel --simulate [CHIPFILE]` also offers the simulated programmer, as the port "SIM", after
// the real ports; its chip is kept in CHIPFILE (a missing file is a blank chip), saved after every
// device command that changed it; `--sim-chip NAME` puts another part than the PIC16F84 in the
// socket (a new chip file's: a file keeps its own); `--trace FILE.vcd` records the lines of every
// port the window opens, as the tool's --trace does, written after every device command and at
// the end. `--no-serial-ports` leaves the machine's ports alone.
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QStringList>
#include <QTimer>
#include <QTranslator>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "app/application.h"
#include "app/mainform.h"
#include "app/simchipsaver.h"
#include "link/serialdevice.h"
#include "link/serialsystems.h"
#include "link/vcdtrace.h"
#include "sim/chipfile.h"
#include "sim/simdevice.h"

namespace
{
// The command line, read before any display is needed: --help, --version and a mistake are
// answered without one.
struct CommandLine {
    bool simulate = false, noPorts = false;
    QString chipFile, openFile, traceFile;
    const tornivel::Part* simChip = nullptr;                  // --sim-chip
    std::string chipFileBytes, openFileBytes, traceFileBytes; // the names as the system has them
};

// Parses the arguments; returns an exit status when the program is to end at once.
std::optional<int> parseCommandLine(int argc, char** argv, CommandLine& cl)
{
    QStringList args;
    std::vector<std::string> bytes;
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        // A bare --simulate (no chip file: a blank chip kept nowhere) stays as it always was.
        if (a == "--simulate" && (i + 1 >= argc || argv[i + 1][0] == '-')) a = "--simulate=";
        args << QString::fromLocal8Bit(a.c_str());
        bytes.push_back(a);
    }
    QCommandLineParser parser;
    parser.setApplicationDescription(QCoreApplication::translate(
        "main", "Programs a PIC16F84, its relatives and the PIC16F62xA parts through a passive "
                "serial-port programmer or an FT232R in bit-bang mode."));
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({"h", "help"},
                                  QCoreApplication::translate("main", "Show this help and exit."));
    const QCommandLineOption version({"v", "version"},
                                     QCoreApplication::translate("main", "Show the version and exit."));
    const QCommandLineOption simulate(
        "simulate",
        QCoreApplication::translate("main",
                                    "Offer the simulated programmer as the port SIM, its chip kept in "
                                    "CHIPFILE (saved after every command that changed it). CHIPFILE "
                                    "is the simulated chip, not the program to open."),
        "CHIPFILE");
    const QCommandLineOption simChip(
        "sim-chip",
        QCoreApplication::translate("main",
                                    "With --simulate: the part in the simulated socket, by any of its "
                                    "names (16F628A, PIC16F628A); a new CHIPFILE's, a file keeps its own."),
        "NAME");
    const QCommandLineOption trace(
        "trace",
        QCoreApplication::translate("main",
                                    "With --simulate: record the programmer's lines (clock, data out, data "
                                    "in, programming voltage) and the commands in FILE.vcd, written after "
                                    "every device command and at the end."),
        "FILE.vcd");
    const QCommandLineOption noPorts(
        "no-serial-ports", QCoreApplication::translate("main", "Leave the machine's serial ports alone."));
    parser.addOption(help);
    parser.addOption(version);
    parser.addOption(simulate);
    parser.addOption(simChip);
    parser.addOption(trace);
    parser.addOption(noPorts);
    parser.addPositionalArgument(
        "FILE.hex", QCoreApplication::translate("main", "A HEX file to open at start."), "[FILE.hex]");
    const QString usage =
        "Usage: tornivel [--simulate=CHIPFILE] [--sim-chip=NAME] [--trace=FILE.vcd] [--no-serial-ports] "
        "[FILE.hex]\n";
    if (!parser.parse(args)) {
        std::fprintf(stderr, "tornivel: %s\n%s", parser.errorText().toLocal8Bit().constData(),
                     usage.toLocal8Bit().constData());
        return 2;
    }
    if (parser.isSet(help)) {
        QString text = parser.helpText();
        text.replace(QRegularExpression("^Usage: [^\n]*\n"), usage);
        std::fputs(text.toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (parser.isSet(version)) {
        std::printf("tornivel %s\n", TORNIVEL_VERSION);
        return 0;
    }
    const QStringList files = parser.positionalArguments();
    if (files.size() > 1) {
        std::fprintf(stderr, "tornivel: one file at most\n%s", usage.toLocal8Bit().constData());
        return 2;
    }
    cl.simulate = parser.isSet(simulate);
    if (parser.isSet(simChip)) {
        const QString name = parser.value(simChip);
        cl.simChip = tornivel::findPart(name.toStdString());
        const std::string problem = !cl.simulate  ? std::string("--sim-chip goes with --simulate")
                                    : !cl.simChip ? "unknown chip '" + name.toStdString() +
                                                        "' (the parts: " + tornivel::partNames() + ")"
                                                  : std::string();
        if (!problem.empty()) {
            std::fprintf(stderr, "tornivel: %s\n%s", problem.c_str(), usage.toLocal8Bit().constData());
            return 2;
        }
    }
    if (parser.isSet(trace) && !cl.simulate) {
        std::fprintf(stderr, "tornivel: --trace goes with --simulate\n%s", usage.toLocal8Bit().constData());
        return 2;
    }
    cl.noPorts = parser.isSet(noPorts);
    // The names' bytes: the last argument that reads as the value or the file.
    const auto bytesOf = [&](const QString& value) {
        for (std::size_t i = bytes.size(); i-- > 1;) {
            const QString a = args[static_cast<int>(i)];
            if (a == value) return bytes[i];
            for (const std::string option : {"--simulate=", "--trace="})
                if (a == QString::fromStdString(option) + value) return bytes[i].substr(option.size());
        }
        return value.toStdString();
    };
    if (cl.simulate) {
        cl.chipFile = parser.value(simulate);
        cl.chipFileBytes = cl.chipFile.isEmpty() ? std::string() : bytesOf(cl.chipFile);
    }
    if (parser.isSet(trace)) {
        cl.traceFile = parser.value(trace);
        cl.traceFileBytes = bytesOf(cl.traceFile);
    }
    if (!files.isEmpty()) {
        cl.openFile = files.front();
        cl.openFileBytes = bytesOf(cl.openFile);
    }
    return std::nullopt;
}
} // namespace

int main(int argc, char** argv)
{
    CommandLine cl;
    if (const auto exitNow = parseCommandLine(argc, argv, cl)) return *exitNow;
    TApplication app(argc, argv);
    app.setApplicationDisplayName(QString());
    // The window in the user's language, where a translation is installed beside the program.
    QTranslator translator;
    if (translator.load(QLocale(), "tornivel", "_",
                        QCoreApplication::applicationDirPath() + "/../share/tornivel/translations"))
        app.installTranslator(&translator);
    const bool simulate = cl.simulate, noPorts = cl.noPorts;
    const QString chipFile = cl.chipFile;
    QString openFile = cl.openFile;
    const std::string chipFileBytes = cl.chipFileBytes;
    std::string openFileBytes = cl.openFileBytes;

    std::unique_ptr<tornivel::SerialSystem> platform;
    if (noPorts)
        platform = std::make_unique<tornivel::NoPorts>();
    else
        platform = tornivel::makePlatformSerialSystem();
    tornivel::sim::SimProgrammer programmer;
    tornivel::sim::ChipFile file;
    TSimChipSaver saver(programmer, file);
    std::unique_ptr<tornivel::sim::SimSerialSystem> simSystem;
    tornivel::SerialSystem* serial = platform.get();
    const bool keepChip = simulate && !chipFile.isEmpty();
    if (simulate) {
        if (cl.simChip) programmer.chip.setPart(*cl.simChip); // a new chip file's part
        if (keepChip) {
            const std::string err = file.open(chipFileBytes, programmer.chip);
            if (!err.empty()) {
                showStartupError(QString::fromStdString(err));
                return 4;
            }
            if (cl.simChip && &programmer.chip.part() != cl.simChip) {
                std::fprintf(stderr, "Chip file \"%s\" holds a %s, not a %s.\n",
                             chipFile.toLocal8Bit().constData(), programmer.chip.part().name,
                             cl.simChip->name);
                return 4;
            }
        }
        simSystem = std::make_unique<tornivel::sim::SimSerialSystem>(programmer, platform.get());
        serial = simSystem.get();
    }
    // --trace: every port the window opens, through a tracing system. The file is written once at
    // once, so that a name that cannot be written is told before the window opens.
    tornivel::WireTrace trace;
    std::unique_ptr<tornivel::TracingSerialSystem> tracing;
    std::unique_ptr<TTraceSaver> traceSaver;
    if (!cl.traceFile.isEmpty()) {
        tracing = std::make_unique<tornivel::TracingSerialSystem>(*serial, trace);
        serial = tracing.get();
        traceSaver = std::make_unique<TTraceSaver>(trace, cl.traceFileBytes);
        if (const std::string err = traceSaver->write(); !err.empty()) {
            showStartupError(exceptionDisplayText(QString::fromStdString(err)));
            return 4;
        }
    }
    quitOnTerminationSignals();

    int result = 0;
    try {
        TMainForm form(*serial);
        if (keepChip) saver.watch(form);
        if (traceSaver) traceSaver->watch(form);
        form.adjustSize();
        form.show(); // centred on the screen
        // A file named on the command line opens as the Open command would, once the window runs.
        // Shown and remembered as a full path, whatever folder the program runs in later.
        if (!openFile.isEmpty()) {
            if (QFileInfo(openFile).isRelative()) {
                openFileBytes = QDir::currentPath().toStdString() + "/" + openFileBytes;
                openFile = QFileInfo(openFile).absoluteFilePath();
            }
            QTimer::singleShot(0, &form,
                               [&form, openFile, openFileBytes] { form.openPath(openFile, openFileBytes); });
        }
        result = app.exec();
        form.stopWorker();
    } catch (const std::exception& e) {
        showException(QString::fromUtf8(e.what()));
    }
    // The window is gone and with it the line: DTR and RTS are off. What the chip holds now is
    // kept (a signal may have ended an operation half-way).
    if (keepChip && !saver.save(nullptr)) result = result ? result : 4;
    if (traceSaver && !traceSaver->save(nullptr)) result = result ? result : 4;
    return result;
}
