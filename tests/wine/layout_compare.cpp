/*
 * Each picture gets its own background colour, taken from the pixels outside the control boxes,
 * and a pixel counts as ink when it is far enough from that colour. Measuring each picture against
 * its own background lets two styles with different window greys still agree. LayoutDifferences
 * finds the ink inside each box in both pictures, then the share of ink outside the boxes, and
 * turns what breaks a limit into a message. The boxes come from ControlBoxes on a live window and
 * are applied unchanged to both pictures, so one pixel must mean the same place in each.
 */
#include "layout_compare.hpp"

#include <cstdlib>
#include <map>
#include <tuple>

namespace beacon::winetest {

namespace {

// A pixel this far from the background (the sum over red, green and blue) is
// part of a drawing: anti-aliasing and a style's shades of grey stay below.
constexpr int kInkDistance = 48;
// A control draws at least this many pixels: a glyph, a frame's edge.
constexpr int kLeastInk = 15;
// Outside the boxes at most this share of pixels may differ.
constexpr double kMostStrayInk = 0.002;
// How far the first drawn column and row of a box may lie apart: fonts and
// styles place text and frames a few pixels differently.
constexpr int kPlaceSlack = 6;

// The comparison is strict: against a background of 240,240,240 the pixel 224,224,224 is 48 away
// and still background, while 223,224,224 is 49 away and ink.
bool IsInk(QRgb pixel, QRgb background)
{
    return std::abs(qRed(pixel) - qRed(background)) + std::abs(qGreen(pixel) - qGreen(background)) +
               std::abs(qBlue(pixel) - qBlue(background)) >
           kInkDistance;
}

bool InsideAny(const std::vector<ControlBox>& controls, int x, int y)
{
    for (const ControlBox& control : controls)
        if (control.box.contains(x, y)) return true;
    return false;
}

// The commonest colour outside the boxes.
QRgb Background(const QImage& picture, const std::vector<ControlBox>& controls)
{
    std::map<QRgb, int> counts;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (!InsideAny(controls, x, y)) ++counts[picture.pixel(x, y)];
    // Stays 0, which reads as black, when the boxes cover the whole picture and nothing was
    // counted.
    QRgb commonest = 0;
    int most = -1;
    for (const auto& [colour, count] : counts) {
        // The map is ordered by colour value, so on a tie the lowest value wins and the result is
        // the same on each run.
        if (count > most) {
            most = count;
            commonest = colour;
        }
    }
    return commonest;
}

struct Ink {
    int pixels = 0;
    double share = 0;  // of the box's pixels
    QRect bounds;      // where it lies, in the window
};

Ink InkIn(const QImage& picture, const QRect& box, QRgb background)
{
    Ink ink;
    // Clipped so that pixel() is not asked for a point outside the picture. QRect's right() and
    // bottom() are the last column and row inside, hence the <= in the loops.
    const QRect inside = box.intersected(picture.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            if (!IsInk(picture.pixel(x, y), background)) continue;
            ++ink.pixels;
            // Uniting with a null rectangle gives the other one, so the first ink pixel sets the
            // bounds and later ones widen them.
            ink.bounds |= QRect(x, y, 1, 1);
        }
    }
    // A box wholly outside the picture leaves nothing to divide by; it reports no ink and null
    // bounds.
    ink.share = inside.isEmpty() ? 0.0 : double(ink.pixels) / (inside.width() * inside.height());
    return ink;
}

double StrayInk(const QImage& picture, const std::vector<ControlBox>& controls, QRgb background)
{
    int outside = 0;
    int ink = 0;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            if (InsideAny(controls, x, y)) continue;
            ++outside;
            if (IsInk(picture.pixel(x, y), background)) ++ink;
        }
    }
    return outside == 0 ? 0.0 : double(ink) / outside;
}

QString Describe(const QRect& r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

}  // namespace

std::vector<ControlBox> ControlBoxes(const QWidget& window)
{
    std::vector<ControlBox> controls;
    for (const QWidget* control : window.findChildren<QWidget*>()) {
        const QString name = control->objectName();
        // isVisibleTo asks whether the control would show if the window did, so the window itself
        // need not be on the screen.
        if (name.isEmpty() || name.startsWith(QLatin1String("qt_")) || !control->isVisibleTo(&window))
            continue;
        // findChildren also returns controls nested in others, whose own position is relative to
        // their parent; mapTo brings it to the window's coordinates.
        controls.push_back({name, QRect(control->mapTo(&window, QPoint(0, 0)), control->size())});
    }
    return controls;
}

QStringList LayoutDifferences(const QImage& reference, const QImage& picture,
                              const std::vector<ControlBox>& controls)
{
    if (reference.size() != picture.size()) {
        return {QStringLiteral("the window is %1x%2, not %3x%4")
                    .arg(picture.width())
                    .arg(picture.height())
                    .arg(reference.width())
                    .arg(reference.height())};
    }
    QStringList differences;
    const QRgb referenceBackground = Background(reference, controls);
    const QRgb pictureBackground = Background(picture, controls);
    for (const ControlBox& control : controls) {
        const Ink expected = InkIn(reference, control.box, referenceBackground);
        const Ink seen = InkIn(picture, control.box, pictureBackground);
        if (expected.pixels < kLeastInk || seen.pixels < kLeastInk) {
            differences << QStringLiteral(
                               "%1 at %2: drawn on %3 pixels (%4%) of its box, %5 in the reference")
                               .arg(control.name, Describe(control.box))
                               .arg(seen.pixels)
                               .arg(seen.share * 100, 0, 'f', 1)
                               .arg(expected.pixels);
            // With too little ink the bounds are null or rest on a few specks, so comparing places
            // would only add a second, misleading message.
            continue;
        }
        // Only left and top are compared, since another font changes how far text reaches to the
        // right and down. A first column of 100 against 106 passes; against 107 it is reported.
        if (std::abs(expected.bounds.left() - seen.bounds.left()) > kPlaceSlack ||
            std::abs(expected.bounds.top() - seen.bounds.top()) > kPlaceSlack) {
            differences << QStringLiteral("%1: drawn from %2,%3, from %4,%5 in the reference")
                               .arg(control.name)
                               .arg(seen.bounds.left())
                               .arg(seen.bounds.top())
                               .arg(expected.bounds.left())
                               .arg(expected.bounds.top());
        }
    }
    for (const auto& [what, image, background] :
         {std::make_tuple("the picture", &picture, pictureBackground),
          std::make_tuple("the reference", &reference, referenceBackground)}) {
        const double stray = StrayInk(*image, controls, background);
        // With 100000 pixels outside the boxes, 200 stray ones pass and 201 are reported.
        if (stray > kMostStrayInk) {
            differences << QStringLiteral("%1 draws on %2% of the window outside its controls")
                               .arg(QLatin1String(what))
                               .arg(stray * 100, 0, 'f', 2);
        }
    }
    return differences;
}

}  // namespace beacon::winetest
