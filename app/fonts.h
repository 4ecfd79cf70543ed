// The layout's fonts by name, with the closest sans faces of Linux behind them, at pixel sizes.
#pragma once

#include <QFont>
#include <QStringList>

inline const QStringList kMsSansSerif{"MS Sans Serif", "Microsoft Sans Serif"};
inline const QStringList kArial{"Arial"};
inline const QStringList kArialNarrow{"Arial Narrow", "Liberation Sans Narrow"};

inline QFont pixelFont(const QStringList& families, int pixels, bool bold = false)
{
    QFont f;
    f.setFamilies(families + QStringList{"Liberation Sans", "Arimo", "DejaVu Sans"});
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}
