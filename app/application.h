// The application object: catches an exception that escapes an event handler and shows it.
#pragma once

#include <QApplication>

class TApplication : public QApplication
{
  public:
    TApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};
