// The simulated programmer's chip file in the window program: saved after every device command
// that changed the chip and once more at the end, a failed save shown in a box.
#pragma once

#include <QObject>
#include <QString>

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

// Quits the application cleanly on SIGTERM, SIGHUP and SIGINT: the handler wakes the event loop,
// which then quits as Exit does, and ends a port write that waits for a stalled output; a second
// signal ends the program at once, the open ports' lines dropped and settings restored first.
void quitOnTerminationSignals();
// Whether such a signal ended the program: no box is shown then.
bool endedBySignal();
