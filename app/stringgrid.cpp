#include "app/stringgrid.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>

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
    // Drawn as the string grid draws: the fixed column in its colour, value cells on the grid's
    // colour, the current cell highlighted, the text from the cell's left edge, never elided.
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
    painter->drawText(option.rect.adjusted(1, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      index.data(Qt::DisplayRole).toString());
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
