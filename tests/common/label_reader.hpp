// Reading labels back as a person and a phone would: a PDF's pages as
// images (pdftoppm), the QR code of each (zbarimg), and a page's words
// (pdftotext).
#pragma once

#include <string>
#include <vector>

namespace beacon::testsupport {

// The PDF's pages as PNG files in dir, in page order, at dpi.
std::vector<std::string> RasterisePdf(const std::string& pdf, const std::string& dir, int dpi = 300);
// The bytes of the one QR code zbarimg finds in the image; empty when it
// finds none. asText: the text as zbar shows it, in the character set the
// code names or zbar guesses, as UTF-8.
std::string ReadQrCode(const std::string& image, bool asText = false);
// The words of each page of the PDF, in page order.
std::vector<std::string> PdfPageTexts(const std::string& pdf);

}  // namespace beacon::testsupport
