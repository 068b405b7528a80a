#include "label_reader.hpp"

#include <cstdio>
#include <filesystem>
#include <string>

namespace beacon::testsupport {

namespace {

// What a command prints on its standard output; its exit status in status.
std::string Output(const std::string& command, int* status = nullptr)
{
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    const int result = ::pclose(pipe);
    if (status != nullptr) *status = result;
    return out;
}

}  // namespace

std::vector<std::string> RasterisePdf(const std::string& pdf, const std::string& dir, int dpi)
{
    namespace fs = std::filesystem;
    const std::string prefix = dir + "/page";
    Output("pdftoppm -r " + std::to_string(dpi) + " -gray -png '" + pdf + "' '" + prefix + "'");
    std::vector<std::string> pages;
    // pdftoppm numbers the pages with as many digits as the last one needs.
    for (int page = 1;; ++page) {
        std::string found;
        for (int digits = 1; digits <= 4 && found.empty(); ++digits) {
            char name[16];
            std::snprintf(name, sizeof name, "-%0*d.png", digits, page);
            if (fs::exists(prefix + name)) found = prefix + name;
        }
        if (found.empty()) break;
        pages.push_back(found);
    }
    return pages;
}

std::string ReadQrCode(const std::string& image, bool asText)
{
    // -Sbinary: the bytes as encoded, without zbar's guess at their character set.
    std::string text = Output(std::string("zbarimg --quiet --raw ") + (asText ? "" : "-Sbinary ") +
                              "-Sdisable -Sqrcode.enable '" + image + "' 2>/dev/null");
    // zbar ends a text with a line end of its own.
    if (asText && !text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

std::vector<std::string> PdfPageTexts(const std::string& pdf)
{
    std::vector<std::string> pages;
    const std::string all = Output("pdftotext -layout -enc UTF-8 '" + pdf + "' -");
    // pdftotext ends every page with a form feed.
    std::size_t start = 0;
    for (std::size_t feed; (feed = all.find('\f', start)) != std::string::npos; start = feed + 1)
        pages.push_back(all.substr(start, feed - start));
    return pages;
}

}  // namespace beacon::testsupport
