#include "app/mainthread.h"

#include <QCoreApplication>
#include <QEvent>

#include "app/mainform.h"

TMainThread::TMainThread(TMainForm* form) : m_form(form) {}

TMainThread::~TMainThread()
{
    stop();
}

void TMainThread::wake()
{
    QMutexLocker lock(&m_mutex);
    m_wakePending = true;
    m_wakeCondition.wakeAll();
}

void TMainThread::tickDone(bool idle)
{
    {
        QMutexLocker lock(&m_mutex);
        m_idle = idle;
    }
    m_done.release();
}

void TMainThread::run()
{
    for (;;) {
        {
            QMutexLocker lock(&m_mutex);
            if (m_stopping) return;
            if (m_idle && !m_wakePending) m_wakeCondition.wait(&m_mutex, kIdleRestMs);
            m_wakePending = false;
            if (m_stopping) return;
        }
        // The tick runs on the window's thread, inside whatever event loop is running there
        // (modal boxes and dialogs included); the worker waits until it has returned.
        QCoreApplication::postEvent(m_form, new QEvent(TMainForm::TickEventType));
        // A tick of a running operation returns within tens of microseconds: wait for it on the
        // spot before going to sleep, which would add a thread wake-up to every tick.
        bool done = false;
        for (int i = 0; i < kSpinPolls && !(done = m_done.tryAcquire()); ++i)
            QThread::yieldCurrentThread();
        if (!done) m_done.acquire();
    }
}

void TMainThread::stop()
{
    {
        QMutexLocker lock(&m_mutex);
        if (m_stopping && !isRunning()) return;
        m_stopping = true;
        m_wakeCondition.wakeAll();
    }
    // A tick request still queued is dropped: release the worker instead of running it.
    m_done.release();
    wait();
}
