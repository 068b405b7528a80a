// The QR encoder of a build without libqrencode (Windows): there is none.
#include "qr_code.hpp"

namespace beacon {

std::optional<QrCode> EncodeQr(const Text&)
{
    return std::nullopt;
}

bool QrEncoderAvailable()
{
    return false;
}

}  // namespace beacon
