// A label as ZPL, the command language of thermal label printers, for a raw
// print queue: at 8 dots a millimetre (203 dpi), text in UTF-8 (^CI28), every
// field's data hex-escaped where ZPL would read it otherwise (^FH).
#pragma once

#include "label.hpp"

namespace beacon {

constexpr int kZplDotsPerMm = 8;

// The label as one ZPL format, ^XA to ^XZ: the QR code (^BQ, model 2, error
// correction M) and a text field per line of words. Lines in ASCII use the
// printer's scalable font 0; a line with other characters (a Chinese name)
// uses font 1, mapped to the printer's simplified Chinese font E:ANMDS.TTF.
Text LabelZpl(const LabelContent& label, const LabelSize& size);

// Field data as ^FH takes it: "^", "~", "_" (the escape), control bytes and
// every byte beyond ASCII (each UTF-8 byte) as _XX, upper-case hex.
Text ZplFieldData(const Text& bytes);

}  // namespace beacon
