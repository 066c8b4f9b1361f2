#include "temp_env.hpp"

#include "runtime/runtime.hpp"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace testing_support {

namespace {
// Tests place their trees where no other user can write, so that checks refusing shared folders (such as
// /tmp) see the tree as private: the build folder when it is private, else a folder in HOME.
std::filesystem::path temp_base() {
    std::filesystem::path in_build = std::filesystem::path(ORVAN_BUILD_DIR) / "test-tmp";
    std::filesystem::create_directories(in_build);
    if (runtime::in_private_folders(in_build)) return in_build;
    if (const char* home = std::getenv("HOME"); home && *home == '/') {
        std::filesystem::path in_home = std::filesystem::path(home) / ".cache/orvan-test-tmp";
        std::error_code ec;
        std::filesystem::create_directories(in_home, ec);
        if (!ec && runtime::in_private_folders(in_home)) return in_home;
    }
    return in_build;
}
} // namespace

bool TempDir::is_private() const { return runtime::in_private_folders(path_); }

TempDir::TempDir() {
    auto base = temp_base();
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

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "<unreadable>";
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace testing_support
