#include "app/cellglyphs.h"

#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QTextLayout>
#include <QTextOption>
#include <cmath>
#include <vector>

namespace
{

// A paint engine that draws nothing and keeps where the first text item it is given starts: the
// point on the baseline that drawText computed for its box.
class BaselineEngine : public QPaintEngine
{
  public:
    BaselineEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState&) override {}
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawTextItem(const QPointF& p, const QTextItem&) override
    {
        if (!seen) origin = p;
        seen = true;
    }
    Type type() const override { return QPaintEngine::User; }

    bool seen = false;
    QPointF origin;
};

// A device of another's resolution (fonts resolve against it) that paints through BaselineEngine.
class BaselineDevice : public QPaintDevice
{
  public:
    explicit BaselineDevice(const QPaintDevice& like) : m_like(like) {}
    QPaintEngine* paintEngine() const override { return &engine; }
    mutable BaselineEngine engine;

  protected:
    int metric(PaintDeviceMetric m) const override
    {
        constexpr int kSide = 4096; // wider and taller than any cell
        switch (m) {
        case PdmWidth:
        case PdmHeight:
            return kSide;
        case PdmWidthMM:
            return kSide * 254 / (10 * m_like.logicalDpiX());
        case PdmHeightMM:
            return kSide * 254 / (10 * m_like.logicalDpiY());
        case PdmNumColors:
            return INT_MAX;
        case PdmDepth:
            return 32;
        case PdmDpiX:
            return m_like.logicalDpiX();
        case PdmDpiY:
            return m_like.logicalDpiY();
        case PdmPhysicalDpiX:
            return m_like.physicalDpiX();
        case PdmPhysicalDpiY:
            return m_like.physicalDpiY();
        case PdmDevicePixelRatio:
            return static_cast<int>(m_like.devicePixelRatio());
        case PdmDevicePixelRatioScaled:
            return static_cast<int>(m_like.devicePixelRatioF() * devicePixelRatioFScale());
        }
        return 0;
    }

  private:
    const QPaintDevice& m_like;
};

// The glyphs of `text` as a single left-to-right line of `layout`'s font lays them out.
QList<QGlyphRun> lineGlyphs(QTextLayout& layout, const QString& text)
{
    layout.setText(text);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    return layout.glyphRuns();
}

} // namespace

bool CellGlyphs::measuredFor(const Measurement& m, const QPainter& painter)
{
    const QPaintDevice* device = painter.device();
    return m.font == painter.font() && m.dpiX == device->logicalDpiX() && m.dpiY == device->logicalDpiY() &&
           m.pixelRatio == device->devicePixelRatioF();
}

void CellGlyphs::measure(QPainter& painter)
{
    // The grids of a window share their font: the first to paint measures it for all.
    static std::vector<std::weak_ptr<Measurement>> measured;
    m_measurement.reset();
    std::erase_if(measured, [](const std::weak_ptr<Measurement>& w) { return w.expired(); });
    for (const std::weak_ptr<Measurement>& w : measured) {
        std::shared_ptr<Measurement> m = w.lock();
        if (measuredFor(*m, painter)) {
            m_measurement = std::move(m);
            break;
        }
    }
    if (!m_measurement) {
        const QFont& font = painter.font();
        auto m = std::make_shared<Measurement>();
        m->font = font;
        m->dpiX = painter.device()->logicalDpiX();
        m->dpiY = painter.device()->logicalDpiY();
        m->pixelRatio = painter.device()->devicePixelRatioF();
        m->slot.fill(-1);
        for (int i = 0; i < kCharacterCount; ++i)
            m->slot[static_cast<unsigned char>(kCharacters[i])] = static_cast<qint8>(i);
        // Spacing and decorations change what drawText does beyond the glyphs.
        m->usable = !font.underline() && !font.overline() && !font.strikeOut() && font.letterSpacing() == 0 &&
                    font.wordSpacing() == 0 && font.capitalization() == QFont::MixedCase &&
                    measurePairs(*m, painter.device());
        measured.push_back(m);
        m_measurement = std::move(m);
    }
    if (m_measurement->usable) m_run.setRawFont(m_measurement->rawFont);
}

// Every pair between zeros, every character at a text's start, and each pair that kerns (its step
// differs from its first character's step to a zero) at a text's start and inside every three: all
// glyphs from one face on one baseline, each pair's step the same wherever it stands. Then any text
// of these characters is its glyphs placed one step after the other.
bool CellGlyphs::measurePairs(Measurement& m, QPaintDevice* device)
{
    constexpr int kZero = 1; // '0' in kCharacters
    const QString characters = QString::fromLatin1(kCharacters);
    std::array<std::array<bool, kCharacterCount>, kCharacterCount> stepKnown{};
    std::array<bool, kCharacterCount> glyphKnown{};
    QTextLayout layout(QString(), m.font, device);
    QTextOption option;
    option.setTextDirection(Qt::LeftToRight);
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    // Checks the glyphs of `order` laid out, and learns or checks every step between them.
    const auto check = [&](std::initializer_list<int> order, bool atStart) {
        QString text;
        for (int i : order)
            text += characters[i];
        const QList<QGlyphRun> runs = lineGlyphs(layout, text);
        if (runs.size() != 1) return false;
        const QList<quint32> indexes = runs[0].glyphIndexes();
        const QList<QPointF> at = runs[0].positions();
        if (indexes.size() != static_cast<qsizetype>(order.size())) return false;
        if (!m.rawFont.isValid()) m.rawFont = runs[0].rawFont();
        if (!(runs[0].rawFont() == m.rawFont)) return false;
        if (atStart && at[0].x() != 0) return false;
        int k = 0;
        for (int i : order) {
            if (glyphKnown[i] && m.glyph[i] != indexes[k]) return false;
            glyphKnown[i] = true;
            m.glyph[i] = indexes[k];
            if (at[k].y() != at[0].y()) return false;
            if (k > 0) {
                const int prev = *(order.begin() + k - 1);
                const qreal step = at[k].x() - at[k - 1].x();
                if (stepKnown[prev][i] && m.step[prev][i] != step) return false;
                stepKnown[prev][i] = true;
                m.step[prev][i] = step;
            }
            ++k;
        }
        return true;
    };
    for (int a = 0; a < kCharacterCount; ++a) {
        for (int b = 0; b < kCharacterCount; ++b) {
            if (!check({kZero, a, b, kZero}, false)) return false;
        }
    }
    for (int a = 0; a < kCharacterCount; ++a) {
        if (!check({a, kZero}, true)) return false;
    }
    for (int a = 0; a < kCharacterCount; ++a) {
        for (int b = 0; b < kCharacterCount; ++b) {
            if (m.step[a][b] == m.step[a][kZero]) continue;
            if (!check({a, b, kZero}, true)) return false;
            for (int x = 0; x < kCharacterCount; ++x) {
                if (!check({kZero, x, a, b, kZero}, false) || !check({kZero, a, b, x, kZero}, false))
                    return false;
            }
        }
    }
    for (int i = 0; i < kCharacterCount; ++i)
        m.ink[i] = m.rawFont.boundingRect(m.glyph[i]);
    return true;
}

QPointF CellGlyphs::baselineOrigin(QPainter& painter, int boxHeight)
{
    const auto found = m_measurement->origins.constFind(boxHeight);
    if (found != m_measurement->origins.constEnd()) return *found;
    // Asked of drawText itself, whose vertical centring rounds as it does.
    BaselineDevice device(*painter.device());
    {
        QPainter p(&device);
        p.setFont(m_measurement->font);
        p.drawText(QRect(0, 0, 2048, boxHeight), kTextFlags, QStringLiteral("0"));
    }
    const QPointF origin = device.engine.seen ? device.engine.origin : QPointF(qQNaN(), qQNaN());
    m_measurement->origins.insert(boxHeight, origin);
    return origin;
}

bool CellGlyphs::place(QPainter& painter, const QRect& box, const QString& text)
{
    if (!m_measurement || !measuredFor(*m_measurement, painter)) measure(painter);
    const Measurement& m = *m_measurement;
    if (!m.usable || painter.layoutDirection() == Qt::RightToLeft || text.size() > kMaxGlyphs) return false;
    const QPointF origin = baselineOrigin(painter, box.height());
    if (std::isnan(origin.x())) return false;
    // drawText clips to the box: a glyph must end a pixel inside it, its antialiased edge included.
    constexpr qreal kInkMargin = 1.0;
    const QRectF inside = QRectF(box).adjusted(kInkMargin, kInkMargin, -kInkMargin, -kInkMargin);
    qreal x = box.x() + origin.x();
    const qreal y = box.y() + origin.y();
    int n = 0;
    int prev = -1;
    for (const QChar c : text) {
        const int slot = c.unicode() < m.slot.size() ? m.slot[c.unicode()] : -1;
        if (slot < 0) return false;
        if (prev >= 0) x += m.step[prev][slot];
        if (!m.ink[slot].isEmpty()) {
            const QRectF ink = m.ink[slot].translated(x, y);
            if (std::floor(ink.left()) < inside.left() || std::ceil(ink.right()) > inside.right() ||
                std::floor(ink.top()) < inside.top() || std::ceil(ink.bottom()) > inside.bottom())
                return false;
        }
        m_indexes[n] = m.glyph[slot];
        m_positions[n] = QPointF(x, y);
        prev = slot;
        ++n;
    }
    m_run.setRawData(m_indexes.data(), m_positions.data(), n);
    return true;
}

void CellGlyphs::draw(QPainter& painter, const QRect& box, const QString& text)
{
    m_lastPlaced = false;
    if (text.isEmpty()) return; // drawText draws nothing either
    if (!place(painter, box, text)) {
        painter.drawText(box, kTextFlags, text);
        return;
    }
    painter.drawGlyphRun(QPointF(0, 0), m_run);
    m_lastPlaced = true;
}
