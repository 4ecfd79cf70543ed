// A string grid over a Qt table: cells by column and row, a current cell, a pollable in-place
// editor, and the select-cell and get-edit-text events. Column 0 is the fixed column of row
// headers: drawn in the fixed colour, never selectable or editable.
#pragma once

#include <QColor>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <functional>

#include "app/cellglyphs.h"

class TStringGrid;

class TGridEditorDelegate : public QStyledItemDelegate
{
    Q_OBJECT
  public:
    explicit TGridEditorDelegate(TStringGrid* grid);
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void destroyEditor(QWidget* editor, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QWidget* editor() const { return m_editor; }

  protected:
    bool eventFilter(QObject* object, QEvent* event) override;

  private:
    TStringGrid* m_grid;
    mutable QWidget* m_editor = nullptr;
    mutable bool m_filled = false;
};

class TStringGrid : public QTableWidget
{
    Q_OBJECT
  public:
    TStringGrid(int colCount, int rowCount, QColor color, QColor fixedColor, QWidget* parent = nullptr);

    QString Cells(int col, int row) const;
    void setCells(int col, int row, const QString& text);

    int Col() const { return currentColumn(); }
    int Row() const { return currentRow(); }
    void setCol(int col);
    void setRow(int row);

    // Whether the in-place editor is open. Setting it false stores the editor's text into the cell
    // and closes the editor.
    bool EditorMode() const;
    void setEditorMode(bool on);
    // Opens the editor on the current cell (as typing in it or F2 does).
    void showEditor();
    // The open editor's widget (a line edit), or null.
    QWidget* inplaceEditor() const { return m_delegate->editor(); }
    QColor fixedColor() const { return m_fixedColor; }

    // Cell sizes without the grid line, which lies outside the cell (a section holds both).
    static constexpr int kGridLineWidth = 1;
    void setColWidth(int col, int w) { setColumnWidth(col, w + kGridLineWidth); }
    int colWidth(int col) const { return columnWidth(col) - kGridLineWidth; }
    void setRowHeightAt(int row, int h) { setRowHeight(row, h + kGridLineWidth); }
    int rowHeightAt(int row) const { return rowHeight(row) - kGridLineWidth; }

    // Another number of rows (a part with more or less memory): rows added get `newRowHeight`,
    // blank cells; an open editor is closed first.
    void setRows(int rows, int newRowHeight);

    // Events: the select-cell event (col, row, can-select by reference) and the get-edit-text
    // event (col, row, the text the editor will show, by reference).
    std::function<void(TStringGrid*, int, int, bool&)> OnSelectCell;
    std::function<void(TStringGrid*, int, int, QString&)> OnGetEditText;
    // Told when the editor opens (true) or closes (false).
    std::function<void(bool)> onEditorChange;
    // Told when Enter has stored the editor's text into the cell and closed the editor, before any
    // later key is handled.
    std::function<void()> onEditorCommitted;

  protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void mousePressEvent(QMouseEvent* e) override;
    // The cells in the region and the grid lines over them, as the table view draws them through
    // the delegate, without its per-cell style and model calls.
    void paintEvent(QPaintEvent* e) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;

  private:
    friend class TGridEditorDelegate;
    void onCurrentChanged(const QModelIndex& current, const QModelIndex& previous);
    void fillRows(int first);
    // One cell, its grid lines aside: the fixed column in its colour, value cells on the grid's
    // colour, a selected one highlighted, the text from the cell's left edge + 1, never elided.
    void paintCell(QPainter& painter, const QRect& rect, int col, int row, bool selected);

    TGridEditorDelegate* m_delegate;
    QColor m_fixedColor;
    CellGlyphs m_glyphs;
};
