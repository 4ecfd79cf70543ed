// The application object: catches an exception that escapes an event handler and shows it.
#pragma once

#include <QApplication>
#include <QString>
#include <functional>

class TApplication : public QApplication
{
  public:
    TApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// Whether the window has a screen a person looks at (not the offscreen or minimal platform).
bool hasDisplay();
// An error that stops the window before it is shown: on standard error, and in a box too where
// there is a display (started from a menu, nobody sees standard error).
void showStartupError(const QString& text, bool withBox = hasDisplay());
// Test seam: replaces the box.
extern std::function<void(const QString&)> startupErrorHook;
