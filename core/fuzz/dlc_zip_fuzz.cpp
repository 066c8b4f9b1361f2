// Taking a package out of any .zip: either a clear failure or one extracted file, and never anything written
// outside the extraction folder.
#include "content/dlc_zip.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The process id keeps fuzzers running side by side apart, and each run clears the folder
    // first, since a leftover file would be counted below.
    static const fs::path root =
        fs::temp_directory_path() / ("orvan-dlc-zip-fuzz-" + std::to_string(::getpid()));
    const fs::path work = root / "work";
    fs::remove_all(root);
    fs::create_directories(root);
    // The temporary stream closes at the end of this statement, so the archive is fully on disk
    // before it is opened.
    std::ofstream(root / "in.zip", std::ios::binary)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

    auto extracted = dlc::extract_first_package(root / "in.zip", work, {.free_bytes = 64u << 20});
    std::size_t outside = 0;
    // Only direct children of the work folder are allowed: work/a/b counts as outside.
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.path() != root / "in.zip" && entry.path() != work && entry.path().parent_path() != work)
            ++outside;
    // The work folder is not made here, so a refused archive may leave none.
    std::size_t inside =
        fs::exists(work) ? static_cast<std::size_t>(std::distance(fs::directory_iterator(work), {})) : 0;
    if (outside != 0 || inside > 1 || (extracted && *extracted && (*extracted)->parent_path() != work)) {
        std::fprintf(stderr, "the extraction wrote outside its folder\n");
        std::abort();
    }
    fs::remove_all(root);
    return 0;
}
