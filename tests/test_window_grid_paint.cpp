// The string grid's painting against the way it painted through the table view and
// QPainter::drawText: the same pixels for the same cells (the fixed column, value cells, the current
// cell, an empty cell, a text longer than its cell), for whole grids, a scrolled one and a region of a
// few cells, and a cell's text drawn from its measured glyphs against drawText in several fonts.
// Under the offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTest>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/cellglyphs.h"
#include "app/fonts.h"
#include "app/stringgrid.h"

namespace
{

// The cell as the grid drew it before: through the table view's cell loop, with a fresh drawText.
class DrawTextDelegate : public QStyledItemDelegate
{
  public:
    explicit DrawTextDelegate(TStringGrid* grid) : QStyledItemDelegate(grid), m_grid(grid) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const bool fixed = index.column() == 0;
        const bool current = !fixed && (option.state & QStyle::State_Selected);
        const QPalette& pal = m_grid->palette();
        QColor background = fixed ? m_grid->fixedColor() : pal.color(QPalette::Base);
        QColor text = fixed ? QColor(Qt::white) : pal.color(QPalette::Text);
        if (current) {
            background = pal.color(QPalette::Highlight);
            text = pal.color(QPalette::HighlightedText);
        }
        painter->save();
        painter->fillRect(option.rect, background);
        painter->setPen(text);
        painter->setFont(option.font);
        painter->drawText(option.rect.adjusted(1, 0, 0, 0),
                          Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          index.data(Qt::DisplayRole).toString());
        painter->restore();
    }

  private:
    TStringGrid* m_grid;
};

// A grid painted by the table view itself, through DrawTextDelegate.
class ReferenceGrid : public TStringGrid
{
  public:
    ReferenceGrid(int cols, int rows, QColor color, QColor fixedColor)
        : TStringGrid(cols, rows, color, fixedColor)
    {
        setItemDelegate(new DrawTextDelegate(this));
    }

  protected:
    void paintEvent(QPaintEvent* e) override { QTableView::paintEvent(e); }
};

// One of the window's three tables: its size, colours, column widths and texts.
struct GridCase {
    const char* name;
    int cols, rows;
    QColor color, fixedColor;
    QSize size;
    std::vector<int> widths; // the fixed column's, then the value columns'
    bool scrollBar;
};

const GridCase kGrids[] = {
    {"code", 9, 128, QColor(0x00, 0xFF, 0x00), QColor(0x00, 0x80, 0x00), {337, 345}, {37, 34}, true},
    {"eeprom", 9, 8, QColor(0x00, 0xFF, 0xFF), QColor(0x00, 0x00, 0xFF), {265, 140}, {36, 27}, false},
    {"ident",
     5,
     1,
     QColor(0x80, 0x80, 0x00),
     QColor(0x80, 0x00, 0x00),
     {265, 21},
     {36, 56, 55, 53, 56},
     false},
};

// The cells' states: row headers in the fixed column, a value in every cell, then an empty cell, a
// text longer than its cell, a lower-case one, one with a character no cell shows; the current cell.
void fillCells(TStringGrid& g)
{
    for (int r = 0; r < g.rowCount(); ++r) {
        g.setCells(0, r, QString::asprintf(" %04X", r * 8));
        for (int c = 1; c < g.columnCount(); ++c)
            g.setCells(c, r, QString::asprintf(" %04X", (r * 8 + c) * 0x1D3 & 0x3FFF));
    }
    const int lastCol = g.columnCount() - 1;
    g.setCells(1, 0, "");
    g.setCells(lastCol, 0, "A text far longer than the cell it is in");
    if (g.columnCount() > 3) g.setCells(3, 0, " 3fff");
    if (g.columnCount() > 4) g.setCells(4, 0, " 1-2?");
    g.setCol(g.columnCount() > 2 ? 2 : 1);
}

template <typename Grid>
std::unique_ptr<Grid> makeGrid(const GridCase& gc, Qt::LayoutDirection direction = Qt::LeftToRight)
{
    auto g = std::make_unique<Grid>(gc.cols, gc.rows, gc.color, gc.fixedColor);
    g->setLayoutDirection(direction);
    g->setFont(pixelFont(kMsSansSerif, 10));
    g->setVerticalScrollBarPolicy(gc.scrollBar ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    for (int c = 0; c < gc.cols; ++c)
        g->setColWidth(c,
                       gc.widths[std::min<std::size_t>(static_cast<std::size_t>(c), gc.widths.size() - 1)]);
    for (int r = 0; r < gc.rows; ++r)
        g->setRowHeightAt(r, 16);
    g->resize(gc.size);
    fillCells(*g);
    g->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(g.get()));
    QCoreApplication::processEvents();
    return g;
}

// The viewport painted in `region` (all of it when empty) over a colour no cell has.
QImage paintedViewport(TStringGrid& g, const QRegion& region = QRegion())
{
    QImage img(g.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(QColor(0xFF, 0x00, 0xFF));
    g.viewport()->render(&img, QPoint(), region.isEmpty() ? QRegion(g.viewport()->rect()) : region,
                         QWidget::DrawChildren);
    return img;
}

// Where two images differ: empty when they are the same, else the first few pixels.
std::string differences(const QImage& got, const QImage& want)
{
    if (got.size() != want.size()) return "sizes differ";
    std::string out;
    int count = 0;
    for (int y = 0; y < got.height(); ++y) {
        for (int x = 0; x < got.width(); ++x) {
            if (got.pixel(x, y) == want.pixel(x, y)) continue;
            if (++count <= 8)
                out += QString::asprintf("(%d,%d) %08X want %08X; ", x, y, got.pixel(x, y), want.pixel(x, y))
                           .toStdString();
        }
    }
    if (count > 8) out += std::to_string(count) + " pixels in all";
    return out;
}

TEST(GridPaint, EveryTableIsPaintedAsTheTableViewPaintedItWithDrawText)
{
    // Right to left, the table view paints and the cells' texts are drawText's: the same there too.
    for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        for (const GridCase& gc : kGrids) {
            SCOPED_TRACE(std::string(gc.name) + (direction == Qt::RightToLeft ? ", right to left" : ""));
            auto grid = makeGrid<TStringGrid>(gc, direction);
            auto reference = makeGrid<ReferenceGrid>(gc, direction);
            EXPECT_EQ(differences(paintedViewport(*grid), paintedViewport(*reference)), "");
            // The frame and the scroll bar around the cells too.
            EXPECT_EQ(differences(grid->grab().toImage(), reference->grab().toImage()), "");

            // A region of a few cells, as a change of them asks for: only they are painted.
            QRegion cells;
            for (const auto& [c, r] : {std::pair{1, 0}, {2, 0}, {gc.cols - 1, gc.rows - 1}, {0, gc.rows / 2}})
                cells += grid->visualItemRect(grid->item(r, c));
            cells += QRect(3, 3, 50, 20); // and one across cells and grid lines
            EXPECT_EQ(differences(paintedViewport(*grid, cells), paintedViewport(*reference, cells)), "");
        }
    }
}

TEST(GridPaint, AScrolledTableWithItsCurrentCellMovedIsPaintedTheSame)
{
    auto grid = makeGrid<TStringGrid>(kGrids[0]);
    auto reference = makeGrid<ReferenceGrid>(kGrids[0]);
    for (TStringGrid* g :
         {static_cast<TStringGrid*>(grid.get()), static_cast<TStringGrid*>(reference.get())}) {
        g->setRow(100);
        g->setCol(8);
    }
    QCoreApplication::processEvents();
    ASSERT_GT(grid->verticalScrollBar()->value(), 0);
    EXPECT_EQ(differences(paintedViewport(*grid), paintedViewport(*reference)), "");
}

// A cell's text drawn both ways in one font, on one background, into images of the cell's size.
struct TextCase {
    QString text;
    bool placed; // drawn from the measured glyphs, not by drawText
};

TEST(GridPaint, ACellTextFromItsMeasuredGlyphsHasDrawTextsPixels)
{
    const TextCase texts[] = {
        {" 3FFF", true},  {" 0000", true},
        {"  FF", true},   {"    3FFF", true},
        {" 1A2B", true},  {" 9C8D", true},
        {" E7E7", true},  {"  AB", true},
        {"  A0", true},   {"0123456789ABCDEF", false}, // reaches past the cell
        {" 3fff", false}, {" 1-2", false},
        {"", false},
    };
    const QFont fonts[] = {pixelFont(kMsSansSerif, 10), pixelFont(kMsSansSerif, 13),
                           pixelFont(kArial, 12, true), pixelFont(kMsSansSerif, 20)};
    for (const QFont& font : fonts) {
        SCOPED_TRACE(font.toString().toStdString());
        const int height = QFontMetrics(font).height() + 4;
        const QRect cell(0, 0, 8 * QFontMetrics(font).horizontalAdvance('0') + 8, height);
        CellGlyphs glyphs;
        for (const TextCase& tc : texts) {
            SCOPED_TRACE(tc.text.toStdString());
            QImage got(cell.size() + QSize(7, 5), QImage::Format_ARGB32_Premultiplied);
            QImage want = got;
            const QRect at = cell.translated(3, 2); // off the origin: placed as drawText places it
            for (QImage* img : {&got, &want}) {
                img->fill(QColor(0x00, 0xFF, 0x00));
                QPainter p(img);
                p.setFont(font);
                p.setPen(Qt::black);
                if (img == &got)
                    glyphs.draw(p, at.adjusted(1, 0, 0, 0), tc.text);
                else
                    p.drawText(at.adjusted(1, 0, 0, 0), CellGlyphs::kTextFlags, tc.text);
            }
            EXPECT_EQ(glyphs.lastPlaced(), tc.placed);
            EXPECT_EQ(differences(got, want), "");
        }
    }
}

} // namespace
