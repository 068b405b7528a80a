// Writes ExeDirectory() as its bytes into the file named by the argument, for
// the tests that copy this program into folders of various names.
#include <cstdio>

#include "errors.hpp"
#include "exe_directory.hpp"

int main(int argc, char** argv)
{
    if (argc != 2) return 2;
    Text directory;
    try {
        directory = ExeDirectory();
    } catch (const Exception&) {
        return 3;
    }
    std::FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr) return 4;
    const bool ok = std::fwrite(directory.data(), 1, directory.size(), out) == directory.size();
    return std::fclose(out) == 0 && ok ? 0 : 5;
}
