// The tool-bar pictures and the application icon, drawn in code so that they stay crisp at every
// scale. Indexes as in the image list: 1 Erase, 2 Exit, 3 Read, 4 Open, 5 Verify, 6 Write
// (0 is not used by any command).
#pragma once

#include <QIcon>
#include <QPixmap>

namespace tornivel::icons
{

inline constexpr int kErase = 1;
inline constexpr int kExit = 2;
inline constexpr int kRead = 3;
inline constexpr int kOpen = 4;
inline constexpr int kVerify = 5;
inline constexpr int kWrite = 6;
inline constexpr int kCount = 7;
// Our own picture beyond the image list: Save As.
inline constexpr int kSave = 7;

// A 16 x 16 picture, with 1x and 2x pixmaps.
QIcon toolIcon(int index);
// The application icon: a chip in a programming socket, at 16, 32, 48 and 64 pixels.
QIcon applicationIcon();
// One rendering of a picture at `size` device pixels (for the About box and the installer).
QPixmap renderTool(int index, int size);
QPixmap renderApplicationIcon(int size);

} // namespace tornivel::icons
