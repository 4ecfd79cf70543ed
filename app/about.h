// The About box: title, version, author and publisher lines, two links opened on double-click.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <functional>

class TLinkText : public QLabel
{
    Q_OBJECT
  public:
    using QLabel::QLabel;
    std::function<void()> OnDblClick;

  protected:
    void mouseDoubleClickEvent(QMouseEvent* e) override;
};

class TAboutWnd : public QDialog
{
    Q_OBJECT
  public:
    explicit TAboutWnd(QWidget* owner);

    void FormClose();

  protected:
    void showEvent(QShowEvent* e) override;

  public:
    void StaticText6DblClick();
    void StaticText7DblClick();

    QPushButton* Button1;
    QFrame* Panel1;
    QLabel* Image1;
    QLabel* StaticText1;
    QLabel* StaticText2;
    QLabel* StaticText3;
    QLabel* StaticText4;
    TLinkText* StaticText6;
    QLabel* StaticText8;
    TLinkText* StaticText7;
    QLabel* StaticText5;

    // Test seam: how an address is opened (null: the desktop's URL handler).
    static std::function<void(const QString&)> openUrlHook;
};

// The About box while it exists.
extern TAboutWnd* AboutWnd;
