#include "label_zpl.hpp"

#include <algorithm>

#include "integer_text.hpp"
#include "qr_code.hpp"

namespace beacon {

namespace {

int Dots(double mm)
{
    return static_cast<int>(mm * kZplDotsPerMm + 0.5);
}

Text Number(int value)
{
    return DecimalText(value);
}

bool Ascii(const Text& text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The width of a character cell that lets the text fit the box: a printer
// cannot measure its text, so the width is told. A wide (CJK) character takes
// about its height, an ASCII one about half of it.
int CharWidth(const Text& text, int height, int boxWidth)
{
    int units = 0;  // hundredths of the cell width
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            units += 55;
        } else if ((byte & 0xC0) != 0x80) {
            units += 100;  // the first byte of a character beyond ASCII
        }
    }
    if (units == 0) return height;
    // ZPL's scalable fonts take 10 dots and more.
    return std::max(10, std::min(height, boxWidth * 100 / units));
}

}  // namespace

Text ZplFieldData(const Text& bytes)
{
    static const char kHex[] = "0123456789ABCDEF";
    Text data;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F || c == '^' || c == '~' || c == '_') {
            data += '_';
            data += kHex[byte >> 4];
            data += kHex[byte & 0xF];
        } else {
            data += c;
        }
    }
    return data;
}

Text LabelZpl(const LabelContent& label, const LabelSize& size)
{
    Text zpl = "^XA\n^CI28\n^CW1,E:ANMDS.TTF\n";
    zpl += "^PW" + Number(Dots(size.widthMm)) + "\n";
    zpl += "^LL" + Number(Dots(size.heightMm)) + "\n";
    zpl += "^LH0,0\n";
    const Text qrText = LabelQrText(label);
    if (const std::optional<QrCode> code = EncodeQr(qrText)) {
        // The magnification that fits the code and a quiet zone of two modules.
        const int box = Dots(size.qr.width);
        const int magnification = std::clamp(box / (code->width + 4), 1, 10);
        const int offset = 2 * magnification;
        zpl += "^FO" + Number(Dots(size.qr.x) + offset) + "," + Number(Dots(size.qr.y) + offset) + "^BQN,2," +
               Number(magnification) + "^FH^FDMA," + ZplFieldData(qrText) + "^FS\n";
    }
    for (std::size_t i = 0; i < size.lines.size(); ++i) {
        const Text text = LabelLineText(label, static_cast<LabelLine>(i));
        if (text.empty()) continue;
        const LabelBox& box = size.lines[i];
        const int height = Dots(box.height);
        const int width = CharWidth(text, height, Dots(box.width));
        zpl += "^FO" + Number(Dots(box.x)) + "," + Number(Dots(box.y)) + (Ascii(text) ? "^A0N," : "^A1N,") +
               Number(height) + "," + Number(width) + "^FH^FD" + ZplFieldData(text) + "^FS\n";
    }
    zpl += "^XZ\n";
    return zpl;
}

}  // namespace beacon
