#include "app/stringgrid.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <vector>

TGridEditorDelegate::TGridEditorDelegate(TStringGrid* grid) : QStyledItemDelegate(grid), m_grid(grid) {}

QWidget* TGridEditorDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                           const QModelIndex& index) const
{
    auto* edit = new QLineEdit(parent);
    edit->setFrame(false);
    edit->setFont(option.font);
    m_editor = edit;
    m_filled = false;
    (void)index;
    return edit;
}

void TGridEditorDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    // Only as the editor opens: later model updates must not overwrite what the user types.
    if (m_filled) return;
    m_filled = true;
    QString text = index.data(Qt::EditRole).toString();
    if (m_grid->OnGetEditText) m_grid->OnGetEditText(m_grid, index.column(), index.row(), text);
    static_cast<QLineEdit*>(editor)->setText(text);
    if (m_grid->onEditorChange) m_grid->onEditorChange(true);
}

void TGridEditorDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const
{
    // A cell where the table view paints them (see TStringGrid::paintEvent).
    painter->save();
    painter->setFont(option.font);
    m_grid->paintCell(*painter, option.rect, index.column(), index.row(),
                      option.state & QStyle::State_Selected);
    painter->restore();
}

bool TGridEditorDelegate::eventFilter(QObject* object, QEvent* event)
{
    // Enter and Tab end the edit here and now. The delegate's own handling closes the editor
    // through a queued call, so keys typed right after them would still reach the old editor.
    if (event->type() == QEvent::KeyPress && object == m_editor) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Tab || key == Qt::Key_Backtab) {
            m_grid->setEditorMode(false);
            if (m_grid->onEditorCommitted) m_grid->onEditorCommitted();
            return true;
        }
    }
    return QStyledItemDelegate::eventFilter(object, event);
}

void TGridEditorDelegate::destroyEditor(QWidget* editor, const QModelIndex& index) const
{
    if (editor == m_editor) m_editor = nullptr;
    QStyledItemDelegate::destroyEditor(editor, index);
    if (m_grid->onEditorChange) m_grid->onEditorChange(false);
}

TStringGrid::TStringGrid(int colCount, int rowCount, QColor color, QColor fixedColor, QWidget* parent)
    : QTableWidget(rowCount, colCount, parent), m_delegate(new TGridEditorDelegate(this)),
      m_fixedColor(fixedColor)
{
    setItemDelegate(m_delegate);
    horizontalHeader()->hide();
    verticalHeader()->hide();
    horizontalHeader()->setMinimumSectionSize(4);
    verticalHeader()->setMinimumSectionSize(4);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setEditTriggers(QAbstractItemView::AnyKeyPressed | QAbstractItemView::EditKeyPressed |
                    QAbstractItemView::DoubleClicked);
    setTabKeyNavigation(false);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);

    QPalette pal = palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        pal.setColor(group, QPalette::Base, color);
        pal.setColor(group, QPalette::Text, Qt::black);
        pal.setColor(group, QPalette::Highlight, QColor(0, 0, 128));
        pal.setColor(group, QPalette::HighlightedText, Qt::white);
    }
    setPalette(pal);
    setTextElideMode(Qt::ElideNone);
    setStyleSheet("QTableWidget { gridline-color: black; }");
    // The sunken 3-D edge of a grid: two pixels on each side, inside the grid's box.
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(2);

    fillRows(0);
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this, &TStringGrid::onCurrentChanged);
    setCurrentCell(0, colCount > 1 ? 1 : 0);
}

void TStringGrid::paintCell(QPainter& painter, const QRect& rect, int col, int row, bool selected)
{
    const bool fixed = col == 0;
    const bool current = !fixed && selected;
    const QPalette& pal = palette();
    QColor background = fixed ? m_fixedColor : pal.color(QPalette::Base);
    QColor text = fixed ? QColor(Qt::white) : pal.color(QPalette::Text);
    if (current) {
        background = pal.color(QPalette::Highlight);
        text = pal.color(QPalette::HighlightedText);
    }
    painter.fillRect(rect, background);
    painter.setPen(text);
    const QTableWidgetItem* it = item(row, col);
    if (it) m_glyphs.draw(painter, rect.adjusted(1, 0, 0, 0), it->text());
}

void TStringGrid::paintEvent(QPaintEvent* e)
{
    // What the table view draws here, for a grid without spans, hidden sections or dashed lines,
    // laid out left to right: for each rectangle of the region, the cells it meets not drawn yet,
    // then over them the grid lines (each cell's right and bottom line, and where the style asks for
    // them the top and left edge lines) within the cells' extent. The view draws a line across its
    // rectangle's width or height; only the part inside the rectangle is drawn here: the rest lies in
    // another rectangle, which draws it, or outside the region, where the painter clips it.
    const QHeaderView* columns = horizontalHeader();
    const QHeaderView* rows = verticalHeader();
    if (isRightToLeft() || gridStyle() != Qt::SolidLine || columns->sectionsHidden() ||
        rows->sectionsHidden() || columns->count() == 0 || rows->count() == 0) {
        QTableWidget::paintEvent(e);
        return;
    }
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const bool grid = showGrid();
    const int gridSize = grid ? 1 : 0;
    const QColor gridColor =
        static_cast<QRgb>(style()->styleHint(QStyle::SH_Table_GridLineColor, &option, this));
    const bool edgeLines = style()->styleHint(QStyle::SH_Table_AlwaysDrawLeftTopGridLines, &option, this);
    QPainter painter(viewport());
    painter.setFont(option.font);
    // The cells' extent: its last column and row of pixels.
    const int right = columns->length() - columns->offset() - 1;
    const int bottom = rows->length() - rows->offset() - 1;
    const QItemSelectionModel* selection = selectionModel();
    const int colCount = columnCount();
    std::vector<bool> drawn(static_cast<std::size_t>(rowCount()) * static_cast<std::size_t>(colCount));
    for (QRect dirty : e->region()) {
        dirty.setRight(qMin(dirty.right(), right));
        dirty.setBottom(qMin(dirty.bottom(), bottom));
        if (!dirty.isValid()) continue;
        const int firstCol = qMax(columnAt(dirty.left()), 0);
        const int lastCol = columnAt(dirty.right()) < 0 ? colCount - 1 : columnAt(dirty.right());
        const int firstRow = rowAt(dirty.top());
        const int lastRow = rowAt(dirty.bottom()) < 0 ? rowCount() - 1 : rowAt(dirty.bottom());
        if (firstRow < 0 || firstRow > lastRow) continue;
        for (int r = firstRow; r <= lastRow; ++r) {
            const int y = rowViewportPosition(r);
            const int h = rowHeight(r) - gridSize;
            for (int c = firstCol; c <= lastCol; ++c) {
                const std::size_t bit = static_cast<std::size_t>(r) * colCount + c;
                if (drawn[bit]) continue;
                drawn[bit] = true;
                const QRect cell(columnViewportPosition(c), y, columnWidth(c) - gridSize, h);
                paintCell(painter, cell, c, r, selection && selection->isSelected(model()->index(r, c)));
            }
        }
        if (!grid) continue;
        for (int r = firstRow; r <= lastRow; ++r) {
            const int y = rowViewportPosition(r) + rowHeight(r) - 1;
            if (y <= dirty.bottom()) painter.fillRect(QRect(dirty.left(), y, dirty.width(), 1), gridColor);
        }
        for (int c = firstCol; c <= lastCol; ++c) {
            const int x = columnViewportPosition(c) + columnWidth(c) - 1;
            if (x <= dirty.right()) painter.fillRect(QRect(x, dirty.top(), 1, dirty.height()), gridColor);
        }
        if (edgeLines && columns->isHidden() && rowViewportPosition(firstRow) == dirty.top())
            painter.fillRect(QRect(dirty.left(), dirty.top(), dirty.width(), 1), gridColor);
        if (edgeLines && rows->isHidden() && columnViewportPosition(firstCol) == dirty.left())
            painter.fillRect(QRect(dirty.left(), dirty.top(), 1, dirty.height()), gridColor);
    }
}

// Every cell of the rows from `first` on gets its item: the fixed column's enabled only.
void TStringGrid::fillRows(int first)
{
    for (int r = first; r < rowCount(); ++r) {
        for (int c = 0; c < columnCount(); ++c) {
            auto* item = new QTableWidgetItem;
            if (c == 0) {
                item->setFlags(Qt::ItemIsEnabled);
            } else {
                item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable);
            }
            setItem(r, c, item);
        }
    }
}

void TStringGrid::setRows(int rows, int newRowHeight)
{
    const int old = rowCount();
    if (rows == old) return;
    setEditorMode(false);
    setRowCount(rows);
    fillRows(old);
    for (int r = old; r < rows; ++r)
        setRowHeightAt(r, newRowHeight);
    if (currentRow() < 0 || currentRow() >= rows) setCurrentCell(0, columnCount() > 1 ? 1 : 0);
}

QString TStringGrid::Cells(int col, int row) const
{
    const QTableWidgetItem* it = item(row, col);
    return it ? it->text() : QString();
}

void TStringGrid::setCells(int col, int row, const QString& text)
{
    if (QTableWidgetItem* it = item(row, col); it && it->text() != text) it->setText(text);
}

void TStringGrid::setCol(int col)
{
    setCurrentCell(currentRow() < 0 ? 0 : currentRow(), col);
}

void TStringGrid::setRow(int row)
{
    setCurrentCell(row, currentColumn() < 1 ? 1 : currentColumn());
    scrollToItem(item(row, 0), QAbstractItemView::PositionAtTop);
}

bool TStringGrid::EditorMode() const
{
    return state() == QAbstractItemView::EditingState;
}

void TStringGrid::setEditorMode(bool on)
{
    if (on) {
        showEditor();
        return;
    }
    if (QWidget* ed = m_delegate->editor()) {
        commitData(ed);
        closeEditor(ed, QAbstractItemDelegate::NoHint);
    }
}

void TStringGrid::showEditor()
{
    if (!EditorMode() && currentIndex().isValid()) edit(currentIndex());
}

QModelIndex TStringGrid::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers)
{
    QModelIndex next = QTableWidget::moveCursor(action, modifiers);
    if (next.isValid() && next.column() == 0) next = model()->index(next.row(), 1);
    return next;
}

void TStringGrid::mousePressEvent(QMouseEvent* e)
{
    const QModelIndex at = indexAt(e->position().toPoint());
    if (at.isValid() && at.column() == 0) return; // the fixed column takes no clicks
    QTableWidget::mousePressEvent(e);
}

void TStringGrid::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint)
{
    // Enter or Tab closing the editor stays on the cell, as the grid's own editor does.
    QTableWidget::closeEditor(
        editor, hint == QAbstractItemDelegate::RevertModelCache ? hint : QAbstractItemDelegate::NoHint);
}

void TStringGrid::onCurrentChanged(const QModelIndex& current, const QModelIndex&)
{
    if (!current.isValid() || current.column() == 0) return;
    bool canSelect = true;
    if (OnSelectCell) OnSelectCell(this, current.column(), current.row(), canSelect);
}
