#include "qr_code.hpp"

#include <qrencode.h>

#include <algorithm>

namespace beacon {

namespace {

// The ECI assignment number of UTF-8.
constexpr unsigned kEciUtf8 = 26;

}  // namespace

std::optional<QrCode> EncodeQr(const Text& bytes)
{
    QRinput* input = QRinput_new2(0, QR_ECLEVEL_M);
    if (input == nullptr) return std::nullopt;
    // Text beyond ASCII says it is UTF-8 (an ECI header): readers that take
    // the header show Chinese as such instead of guessing Shift JIS.
    const bool ascii =
        std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    QRcode* encoded = nullptr;
    if ((ascii || QRinput_appendECIheader(input, kEciUtf8) == 0) &&
        QRinput_append(input, QR_MODE_8, static_cast<int>(bytes.size()),
                       reinterpret_cast<const unsigned char*>(bytes.data())) == 0) {
        encoded = QRcode_encodeInput(input);
    }
    QRinput_free(input);
    if (encoded == nullptr) return std::nullopt;
    QrCode code;
    code.width = encoded->width;
    code.version = encoded->version;
    code.dark.resize(static_cast<std::size_t>(encoded->width) * static_cast<std::size_t>(encoded->width));
    // The lowest bit of each byte is the module's colour; the others say
    // what the module is part of.
    for (std::size_t i = 0; i < code.dark.size(); ++i) code.dark[i] = (encoded->data[i] & 1) != 0;
    QRcode_free(encoded);
    return code;
}

bool QrEncoderAvailable()
{
    return true;
}

}  // namespace beacon
