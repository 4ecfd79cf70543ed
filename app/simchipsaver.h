// The simulated programmer's files in the window program: its chip file, saved after every
// device command that changed the chip and once more at the end, and the wire trace
// (--trace FILE.vcd), written after every device command and once more at the end; a failed save
// is shown in a box.
#pragma once

#include <QObject>
#include <QString>
#include <string>

#include "link/vcdtrace.h"
#include "sim/chipfile.h"
#include "sim/simdevice.h"

class TMainForm;

class TSimChipSaver : public QObject
{
    Q_OBJECT
  public:
    TSimChipSaver(tornivel::sim::SimProgrammer& programmer, tornivel::sim::ChipFile& file);
    // Saves after each of the window's operations.
    void watch(TMainForm& form);
    // Saves now if the chip changed; a failure goes to a box over `form` (or a box of its own
    // when the window is gone) and to standard error. Returns whether it succeeded.
    bool save(TMainForm* form);

  private:
    tornivel::sim::SimProgrammer& m_programmer;
    tornivel::sim::ChipFile& m_file;
};

// The lines of every port the window opens, as the tool's --trace records them, written whole to
// `path` (a name as the system has it) each time.
class TTraceSaver : public QObject
{
    Q_OBJECT
  public:
    TTraceSaver(const tornivel::WireTrace& trace, std::string path);
    void watch(TMainForm& form);
    // Writes the trace so far; a failure goes where the chip file's goes. Returns whether it
    // succeeded.
    bool save(TMainForm* form);
    // The same, its failure returned instead (at start, before there is a window).
    std::string write() const;

  private:
    const tornivel::WireTrace& m_trace;
    std::string m_path;
};

// Quits the application cleanly on SIGTERM, SIGHUP and SIGINT: the handler wakes the event loop,
// which then quits as Exit does, and ends a port write that waits for a stalled output; a second
// signal ends the program at once, the open ports' lines dropped and settings restored first.
void quitOnTerminationSignals();
// Whether such a signal ended the program: no box is shown then.
bool endedBySignal();
