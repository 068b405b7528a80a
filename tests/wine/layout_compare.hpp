// Whether two pictures of one window show the same controls at the same
// places, whatever the style and the fonts draw: inside each control's box
// both pictures draw something, beginning at about the same place, and
// outside every box both show nothing but the window's background.
#pragma once

#include <QImage>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <vector>

namespace beacon::winetest {

struct ControlBox {
    QString name;
    QRect box;  // in the window's coordinates
};

// The window's named controls that are shown (Qt's own inner parts left
// out), at their places in the window.
std::vector<ControlBox> ControlBoxes(const QWidget& window);

// What differs between the pictures; empty when they show the same layout.
QStringList LayoutDifferences(const QImage& reference, const QImage& picture,
                              const std::vector<ControlBox>& controls);

}  // namespace beacon::winetest
