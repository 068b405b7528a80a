#include "qr_code.hpp"

#include <qrencode.h>

namespace beacon {

std::optional<QrCode> EncodeQr(const Text& bytes)
{
    QRcode* encoded =
        QRcode_encodeData(static_cast<int>(bytes.size()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), 0, QR_ECLEVEL_M);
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

}  // namespace beacon
