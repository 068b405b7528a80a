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

// The bytes as they are (UTF-8 stays UTF-8, no ECI header: phones' readers
// and zbar take UTF-8 as such). Nothing when the text is too long for any
// version or the library fails.
std::optional<QrCode> EncodeQr(const Text& bytes);

}  // namespace beacon
