// The texts of a string grid's cells, drawn from glyphs laid out once for the grid's font. A cell
// shows a few blanks and hex digits; shaping that text again at every paint is most of what a paint
// of a table in which every cell changes costs. Here each character's glyph, and its step to each
// character after it (its advance with the pair's kerning), are measured once; a text is placed glyph
// by glyph from them, and the result has the pixels of
//     painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text)
// A text this cannot place that way is drawn by drawText itself: another character, a font whose
// glyphs of these characters join, kern differently in other company or come from more than one
// face, a text whose glyphs reach the box's edges (drawText clips them there), a right-to-left painter.
#pragma once

#include <QFont>
#include <QGlyphRun>
#include <QHash>
#include <QPointF>
#include <QRawFont>
#include <QRectF>
#include <QString>
#include <array>
#include <memory>

class QPaintDevice;
class QPainter;
class QRect;

class CellGlyphs
{
  public:
    static constexpr int kTextFlags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;

    // Draws `text` in `box` as drawText with kTextFlags does, in the painter's font and pen.
    void draw(QPainter& painter, const QRect& box, const QString& text);

    // Whether the last draw placed its text from the measured glyphs (false: drawText drew it).
    bool lastPlaced() const { return m_lastPlaced; }

  private:
    // The characters measured: those of the cell texts.
    static constexpr char kCharacters[] = " 0123456789ABCDEF";
    static constexpr int kCharacterCount = sizeof kCharacters - 1;
    // The longest text placed from glyphs; longer ones are drawn by drawText.
    static constexpr int kMaxGlyphs = 16;

    // What the glyphs were measured for (the painter's font, its device's resolution and pixel
    // ratio, on which a glyph's hinting and so its advance depend), and what
    // was measured: shared by every grid of that font and resolution while one of them keeps it.
    struct Measurement {
        QFont font;
        int dpiX = 0;
        int dpiY = 0;
        qreal pixelRatio = 1;
        bool usable = false;
        QRawFont rawFont;
        // Each character's place in kCharacters (-1: not one of them), its glyph and outline box
        // (its origin on the baseline), and from its start to the start of each character after
        // it: its advance with the pair's kerning.
        std::array<qint8, 128> slot{};
        std::array<quint32, kCharacterCount> glyph{};
        std::array<QRectF, kCharacterCount> ink{};
        std::array<std::array<qreal, kCharacterCount>, kCharacterCount> step{};
        // Where drawText starts a text's baseline in a box of each height, from the box's top left.
        QHash<int, QPointF> origins;
    };

    // Whether `m` was measured for the painter's font and device.
    static bool measuredFor(const Measurement& m, const QPainter& painter);
    void measure(QPainter& painter);
    static bool measurePairs(Measurement& m, QPaintDevice* device);
    bool place(QPainter& painter, const QRect& box, const QString& text);
    QPointF baselineOrigin(QPainter& painter, int boxHeight);

    std::shared_ptr<Measurement> m_measurement; // null until the first draw

    std::array<quint32, kMaxGlyphs> m_indexes{};
    std::array<QPointF, kMaxGlyphs> m_positions{};
    QGlyphRun m_run;
    bool m_lastPlaced = false;
};
