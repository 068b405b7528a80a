// A text as a QR code (libqrencode): byte mode, error correction level M, the
// smallest version that holds it.
#pragma once

#include <optional>
#include <vector>

#include "text.hpp"

namespace beacon {

struct QrCode {
    int width = 0;           // modules on a side
    std::vector<bool> dark;  // row after row, width * width modules
    int version = 0;         // 1..40
    bool Dark(int x, int y) const { return dark[static_cast<std::size_t>(y * width + x)]; }
};

// The bytes as they are; UTF-8 beyond ASCII follows an ECI header naming
// UTF-8 (26), which readers that guess the character set otherwise (zbar
// guesses Shift JIS for Chinese) take. Nothing when the text is too long
// for any version or the library fails.
std::optional<QrCode> EncodeQr(const Text& bytes);

// Whether this build has a QR encoder (the Windows build has none).
bool QrEncoderAvailable();

}  // namespace beacon
