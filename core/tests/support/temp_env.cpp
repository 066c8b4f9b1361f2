#include "temp_env.hpp"

#include <fstream>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace testing_support {

TempDir::TempDir() {
    auto base = std::filesystem::path(ORVAN_BUILD_DIR) / "test-tmp";
    std::filesystem::create_directories(base);
    std::string pattern = (base / "t-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << content;
}

} // namespace testing_support
