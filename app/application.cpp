#include "app/application.h"

#include <QMessageBox>
#include <cstdio>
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

std::function<void(const QString&)> startupErrorHook;

bool hasDisplay()
{
    const QString platform = QGuiApplication::platformName();
    return platform != "offscreen" && platform != "minimal";
}

void showStartupError(const QString& text, bool withBox)
{
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    if (!withBox) return;
    if (startupErrorHook) return startupErrorHook(text);
    QMessageBox::critical(nullptr, "Tornivel", text);
}
