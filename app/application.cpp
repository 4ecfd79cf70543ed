#include "app/application.h"

#include <exception>

#include "app/mainform.h"

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    setApplicationName("Tornivel");
    setApplicationDisplayName("Tornivel");
}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        showException(QString::fromUtf8(e.what()));
    } catch (...) {
        showException(QCoreApplication::translate("TApplication", "Unknown error"));
    }
    return false;
}
