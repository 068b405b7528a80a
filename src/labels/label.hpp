// A beacon's label: what it says (its identity as a QR code and in words)
// and where each part sits on the two label sizes, in millimetres from the
// top left corner. The painter (label_painter.*) and the ZPL writer
// (label_zpl.*) both place their parts by this layout.
#pragma once

#include <optional>
#include <vector>

#include "text.hpp"

namespace beacon {

// What one label says.
struct LabelContent {
    Text uuid;  // 32 hex digits, as sent
    int major = 0;
    int minor = 0;
    Text name;     // UTF-8; empty: the unit has no name
    Text address;  // the advertiser's address, when it was seen
};

// The QR code's text: key=value lines, "uuid" (32 lower-case hex digits, as
// report --inventory writes it), "major", "minor" and "name" always, in that
// order, then "address" when it was seen; each line ends with LF. A value
// runs to its line's end (a name holds no control bytes).
Text LabelQrText(const LabelContent& label);

// The UUID as a person reads it: lower case, dashed 8-4-4-4-12.
Text DashedUuid(const Text& uuid);

struct LabelBox {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;  // a text line: the height of its letters' line
};

// The lines of words, in the order the layout places them.
enum class LabelLine { Name, Major, Minor, Address, UuidStart, UuidEnd };

struct LabelSize {
    const char* name;  // "40x30": width x height, mm
    double widthMm;
    double heightMm;
    LabelBox qr;  // the QR code's square, its quiet zone included
    // One box per LabelLine, in that order.
    std::vector<LabelBox> lines;
};

// Every size a label comes in, the default first.
const std::vector<LabelSize>& LabelSizes();
std::optional<LabelSize> FindLabelSize(const Text& name);
// "40x30|50x25", for help texts and messages.
Text LabelSizeNames(const char* separator);

// The words of one line; empty when the label has none there (no name, no
// address seen).
Text LabelLineText(const LabelContent& label, LabelLine line);

}  // namespace beacon
