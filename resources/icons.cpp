#include "resources/icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <cmath>
#include <functional>

namespace tornivel::icons
{

namespace
{

// All pictures are drawn on a 16 x 16 grid; the painter is scaled for larger renderings.
void drawChip(QPainter& p, QColor body)
{
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(170, 170, 170));
    for (int i = 0; i < 4; ++i) {
        p.drawRect(QRectF(2, 3.5 + 3 * i, 2, 1.2));
        p.drawRect(QRectF(12, 3.5 + 3 * i, 2, 1.2));
    }
    p.setBrush(body);
    p.setPen(QPen(QColor(20, 20, 20), 0.8));
    p.drawRoundedRect(QRectF(4, 2, 8, 12), 1, 1);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(200, 200, 200));
    p.drawEllipse(QPointF(8, 3.8), 1, 1);
}

void drawErase(QPainter& p)
{
    // A red stop hand: an octagon with a white palm.
    QPolygonF oct;
    for (int i = 0; i < 8; ++i) {
        const double a = (22.5 + 45 * i) * 3.14159265 / 180;
        oct << QPointF(8 + 7.4 * std::cos(a), 8 + 7.4 * std::sin(a));
    }
    p.setPen(QPen(QColor(120, 0, 0), 0.8));
    p.setBrush(QColor(220, 30, 30));
    p.drawPolygon(oct);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(5.2, 7, 5.6, 5), 1.5, 1.5); // palm
    for (int i = 0; i < 4; ++i)
        p.drawRoundedRect(QRectF(5.2 + 1.45 * i, 3.5, 1.1, 4.5), 0.5, 0.5); // fingers
    p.drawRoundedRect(QRectF(9.6, 7.6, 3, 1.2), 0.5, 0.5);                  // thumb
}

void drawExit(QPainter& p)
{
    // An open door in its frame.
    p.setPen(QPen(QColor(60, 40, 20), 0.8));
    p.setBrush(QColor(90, 90, 90));
    p.drawRect(QRectF(3.5, 1.5, 9, 13));
    QPolygonF door;
    door << QPointF(3.5, 1.5) << QPointF(9.5, 3) << QPointF(9.5, 15.5) << QPointF(3.5, 14.5);
    p.setBrush(QColor(190, 120, 50));
    p.drawPolygon(door);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(250, 220, 60));
    p.drawEllipse(QPointF(8.2, 8.8), 0.8, 0.8);
}

void drawOpen(QPainter& p)
{
    // An open folder.
    p.setPen(QPen(QColor(120, 90, 0), 0.8));
    p.setBrush(QColor(230, 190, 70));
    QPolygonF back;
    back << QPointF(1.5, 3.5) << QPointF(6, 3.5) << QPointF(7, 5) << QPointF(13.5, 5) << QPointF(13.5, 13.5)
         << QPointF(1.5, 13.5);
    p.drawPolygon(back);
    QPolygonF front;
    front << QPointF(1.5, 13.5) << QPointF(4, 7.5) << QPointF(15.5, 7.5) << QPointF(13.5, 13.5);
    p.setBrush(QColor(250, 220, 110));
    p.drawPolygon(front);
}

void drawSave(QPainter& p)
{
    // A diskette.
    p.setPen(QPen(QColor(20, 40, 110), 0.8));
    p.setBrush(QColor(60, 90, 190));
    QPolygonF body;
    body << QPointF(1.5, 1.5) << QPointF(12.5, 1.5) << QPointF(14.5, 3.5) << QPointF(14.5, 14.5)
         << QPointF(1.5, 14.5);
    p.drawPolygon(body);
    p.setBrush(QColor(235, 235, 235));
    p.drawRect(QRectF(4, 1.5, 7, 5));
    p.setBrush(QColor(250, 250, 250));
    p.drawRect(QRectF(3.5, 9, 9, 5.5));
}

void drawRead(QPainter& p)
{
    drawChip(p, QColor(40, 40, 40));
    // An arrow out of the chip.
    p.setPen(QPen(QColor(0, 170, 0), 1.6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(8, 6), QPointF(8, 12));
    p.drawLine(QPointF(5.8, 9.8), QPointF(8, 12));
    p.drawLine(QPointF(10.2, 9.8), QPointF(8, 12));
}

void drawVerify(QPainter& p)
{
    // A magnifying glass.
    p.setPen(QPen(QColor(40, 40, 40), 1.6));
    p.setBrush(QColor(180, 220, 255));
    p.drawEllipse(QPointF(6.5, 6.5), 4.5, 4.5);
    p.setPen(QPen(QColor(110, 60, 20), 2.6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(10, 10), QPointF(14.2, 14.2));
    p.setPen(QPen(Qt::white, 1, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(QRectF(3.5, 3.5, 6, 6), 100 * 16, 70 * 16);
}

void drawWrite(QPainter& p)
{
    // A pencil, point down-left.
    p.save();
    p.translate(8, 8);
    p.rotate(45);
    p.setPen(QPen(QColor(60, 40, 0), 0.7));
    p.setBrush(QColor(250, 200, 40));
    p.drawRect(QRectF(-1.8, -7, 3.6, 9.5));
    p.setBrush(QColor(230, 120, 140));
    p.drawRect(QRectF(-1.8, -8, 3.6, 1.6));
    QPolygonF tip;
    tip << QPointF(-1.8, 2.5) << QPointF(1.8, 2.5) << QPointF(0, 6.5);
    p.setBrush(QColor(240, 210, 160));
    p.drawPolygon(tip);
    p.setBrush(QColor(40, 40, 40));
    QPolygonF lead;
    lead << QPointF(-0.6, 5.1) << QPointF(0.6, 5.1) << QPointF(0, 6.5);
    p.drawPolygon(lead);
    p.restore();
}

void drawTool(QPainter& p, int index)
{
    switch (index) {
    case kErase:
        drawErase(p);
        break;
    case kExit:
        drawExit(p);
        break;
    case kRead:
        drawRead(p);
        break;
    case kOpen:
        drawOpen(p);
        break;
    case kVerify:
        drawVerify(p);
        break;
    case kWrite:
        drawWrite(p);
        break;
    case kSave:
        drawSave(p);
        break;
    default:
        break;
    }
}

QPixmap render(int size, const std::function<void(QPainter&)>& draw)
{
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 16.0, size / 16.0);
    draw(p);
    return pm;
}

void drawApplication(QPainter& p)
{
    p.setPen(QPen(QColor(0, 90, 0), 0.8));
    p.setBrush(QColor(0, 160, 60));
    p.drawRoundedRect(QRectF(0.5, 0.5, 15, 15), 2.5, 2.5);
    drawChip(p, QColor(30, 30, 30));
    p.setPen(QPen(QColor(255, 230, 0), 1.2, Qt::SolidLine, Qt::RoundCap));
    QPainterPath bolt;
    bolt.moveTo(9, 5);
    bolt.lineTo(7, 8.5);
    bolt.lineTo(9, 8.5);
    bolt.lineTo(7, 12);
    p.setBrush(Qt::NoBrush);
    p.drawPath(bolt);
}

} // namespace

QPixmap renderTool(int index, int size)
{
    return render(size, [index](QPainter& p) { drawTool(p, index); });
}

QPixmap renderApplicationIcon(int size)
{
    return render(size, drawApplication);
}

QIcon toolIcon(int index)
{
    QIcon icon;
    icon.addPixmap(renderTool(index, 16));
    QPixmap hi = renderTool(index, 32);
    hi.setDevicePixelRatio(2.0);
    icon.addPixmap(hi);
    return icon;
}

QIcon applicationIcon()
{
    QIcon icon;
    for (int s : {16, 32, 48, 64, 128})
        icon.addPixmap(renderApplicationIcon(s));
    return icon;
}

} // namespace tornivel::icons
