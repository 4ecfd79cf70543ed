// A pane of the View menu: a window of its own beside the main one (a Qt::Tool window, so that
// the fixed-size main window keeps its size), holding one read-only view.
#pragma once

#include <QAbstractItemView>
#include <QAction>
#include <QFontDatabase>
#include <QKeySequence>
#include <QVBoxLayout>
#include <QWidget>

// `view` fills the pane, in the fixed font, one row chosen at a time; the usual Close key unchecks
// `toggle`, the View menu's item that shows and hides it.
inline QWidget* makeToolPane(QWidget* owner, const QString& title, QAbstractItemView* view, QAction* toggle)
{
    auto* pane = new QWidget(owner, Qt::Tool);
    pane->setWindowTitle(title);
    view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    auto* layout = new QVBoxLayout(pane);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
    auto* hide = new QAction(pane);
    hide->setShortcut(QKeySequence::Close);
    QObject::connect(hide, &QAction::triggered, toggle, [toggle] { toggle->setChecked(false); });
    pane->addAction(hide);
    return pane;
}
