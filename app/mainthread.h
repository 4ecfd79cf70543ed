// The worker: asks the window's thread to run a tick, waits for it to return, and asks again.
// While the window is idle and no grid editor has opened or closed, it waits to be woken instead
// of spinning, so an idle program costs no CPU.
#pragma once

#include <QMutex>
#include <QObject>
#include <QSemaphore>
#include <QThread>
#include <QWaitCondition>

class TMainForm;

class TMainThread : public QThread
{
  public:
    explicit TMainThread(TMainForm* form);
    ~TMainThread() override;

    // Wakes an idle worker at once (an editor opened or closed, an operation started).
    void wake();
    // Told by the window's thread when a tick has returned; `idle` lets the worker rest.
    void tickDone(bool idle);
    // Stops the worker with no tick pending. Called on the window's thread.
    void stop();

    // Longest idle rest: a wake that was somehow missed costs at most this.
    static constexpr int kIdleRestMs = 100;
    // Polls for the tick's return before blocking (each a yield of the worker's core).
    static constexpr int kSpinPolls = 200;

  protected:
    void run() override;

  private:
    TMainForm* m_form;
    QSemaphore m_done;
    QMutex m_mutex;
    QWaitCondition m_wakeCondition;
    bool m_wakePending = false;
    bool m_idle = false;
    bool m_stopping = false;
};
