#pragma once

#include <QRect>
#include <cmath>

// Dialog templates are laid out in dialog units; at 96 dpi the program's
// dialog font makes a horizontal unit 1.5 pixels and a vertical one 1.625.
// Both corners are converted, as the template mapping does, so adjacent
// controls stay adjacent after rounding.
inline QRect fromDialogUnits(int x, int y, int width, int height) {
    auto px = [](int units) { return static_cast<int>(std::lround(units * 1.5)); };
    auto py = [](int units) { return static_cast<int>(std::lround(units * 1.625)); };
    const int left = px(x);
    const int top = py(y);
    return QRect(left, top, px(x + width) - left, py(y + height) - top);
}
