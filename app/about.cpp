#include "app/about.h"

#include <QDesktopServices>
#include <QFont>
#include <QScreen>
#include <QUrl>
#include <algorithm>

#include "app/fonts.h"
#include "app/projectinfo.h"
#include "resources/icons.h"

TAboutWnd* AboutWnd = nullptr;
std::function<void(const QString&)> TAboutWnd::openUrlHook;

namespace
{
void openAddress(const char* url)
{
    if (TAboutWnd::openUrlHook)
        TAboutWnd::openUrlHook(url);
    else
        QDesktopServices::openUrl(QUrl(url)); // a failure shows nothing; the box stays open
}
} // namespace

void TLinkText::mouseDoubleClickEvent(QMouseEvent* e)
{
    if (OnDblClick) OnDblClick();
    QLabel::mouseDoubleClickEvent(e);
}

TAboutWnd::TAboutWnd(QWidget* owner) : QDialog(owner)
{
    using namespace tornivel;
    setWindowTitle(tr("About..."));
    setWindowIcon(icons::applicationIcon());
    setFixedSize(280, 171);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setFont(pixelFont(kMsSansSerif, 10));

    Button1 = new QPushButton(tr("&Ok"), this);
    Button1->setGeometry(111, 146, 60, 20);
    Button1->setDefault(true);
    connect(Button1, &QPushButton::clicked, this, [this] { done(QDialog::Accepted); });

    Panel1 = new QFrame(this);
    Panel1->setGeometry(7, 7, 267, 130);
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);

    Image1 = new QLabel(Panel1);
    Image1->setGeometry(13, 13, 33, 33);
    Image1->setPixmap(icons::renderApplicationIcon(33 * 2));
    Image1->setScaledContents(true);

    const auto text = [this](const QString& s, int x, int y, int w, int h) {
        auto* l = new QLabel(s, Panel1);
        l->setGeometry(x, y, w, h);
        return l;
    };
    StaticText1 = text(tr(project::kTitle), 52, 20, 192, 29);
    QFont title = pixelFont(kArialNarrow, 21, true);
    title.setItalic(true);
    title.setStretch(QFont::Condensed);
    StaticText1->setFont(title);
    // In a wider font than the layout's (no narrow face installed) the title shrinks to fit its
    // 192 pixels rather than clip or reach the icon.
    while (QFontMetrics(title).horizontalAdvance(StaticText1->text()) > 192 && title.pixelSize() > 12) {
        title.setPixelSize(title.pixelSize() - 1);
        StaticText1->setFont(title);
    }
    StaticText2 = text(project::kVersion, 111, 46, 70, 17);
    StaticText3 = text(tr(project::kAuthorLine), 52, 65, 180, 17);
    StaticText4 = text(tr(project::kPublisherLine), 52, 78, 190, 17);

    const QFont linkFont = pixelFont(kMsSansSerif, 11);
    StaticText6 = new TLinkText(project::kSiteCaption, Panel1);
    StaticText6->setGeometry(30, 92, 105, 17);
    StaticText8 = text(";", 135, 92, 7, 17);
    StaticText7 = new TLinkText(project::kShopCaption, Panel1);
    StaticText7->setGeometry(143, 92, 110, 17);
    for (TLinkText* l : {StaticText6, StaticText7}) {
        l->setFont(linkFont);
        QPalette p = l->palette();
        p.setColor(QPalette::WindowText, Qt::blue);
        l->setPalette(p);
        l->setCursor(Qt::BusyCursor); // the arrow with an hourglass
    }
    StaticText6->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    StaticText6->OnDblClick = [this] { StaticText6DblClick(); };
    StaticText7->OnDblClick = [this] { StaticText7DblClick(); };
    StaticText5 = text(tr(project::kRightsLine), 81, 107, 110, 17);
    StaticText5->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);

    connect(this, &QDialog::finished, this, [this](int) { FormClose(); });
    Button1->setFocus();
}

void TAboutWnd::showEvent(QShowEvent* e)
{
    QDialog::showEvent(e);
    // Centred over the main window, frames and all (the dialog's own placement guesses the
    // frame's height), and kept on its screen.
    QWidget* main = parentWidget() ? parentWidget()->window() : nullptr;
    if (!main) return;
    QRect frame = frameGeometry();
    frame.moveCenter(main->frameGeometry().center());
    if (QScreen* s = main->screen()) {
        const QRect area = s->availableGeometry();
        frame.moveLeft(std::max(area.left(), std::min(frame.left(), area.right() - frame.width() + 1)));
        frame.moveTop(std::max(area.top(), std::min(frame.top(), area.bottom() - frame.height() + 1)));
    }
    move(frame.topLeft());
}

void TAboutWnd::FormClose()
{
    if (AboutWnd == this) AboutWnd = nullptr;
    deleteLater(); // released once the messages already queued for it are handled
}

void TAboutWnd::StaticText6DblClick()
{
    openAddress(tornivel::project::kSiteUrl);
}
void TAboutWnd::StaticText7DblClick()
{
    openAddress(tornivel::project::kShopProductUrl);
}
