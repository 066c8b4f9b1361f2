// Writes a fixture copy of the game for shell tests and benchmarks:
//   test-game_fixture folder|image|xex PATH [--edition world|spain|latam|unknown] [--title HEX]
//                     [--xex-size BYTES] [--languages A,B,...] [--partition BYTES]
// `folder` writes a game folder, `image` an Xbox 360 disc image (sparse), `xex` a lone default.xex.
#include "game_fixtures.hpp"

#include <cstdio>
#include <exception>
#include <map>
#include <string>
#include <vector>

namespace {

int usage() {
    std::fprintf(stderr, "usage: test-game_fixture folder|image|xex PATH [--edition E] [--title HEX] "
                         "[--xex-size BYTES] [--languages A,B] [--partition BYTES]\n");
    return 2;
}

// Splits at commas and keeps empty parts: "INT,FRA" gives two parts, and "INT," gives "INT" and an
// empty one, because begin may equal the size once. The second half of the loop condition makes an
// empty text give an empty list instead of one empty part.
std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t begin = 0;
    while (begin <= text.size() && !text.empty()) {
        std::size_t end = text.find(',', begin);
        if (end == std::string::npos) end = text.size();
        parts.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return parts;
}

} // namespace

int main(int argc, char** argv) {
    using namespace testing_support;
    if (argc < 3) return usage();
    std::string kind = argv[1];
    std::filesystem::path path = argv[2];
    const std::map<std::string, Edition> editions = {
        {"world", Edition::World}, {"spain", Edition::Spain}, {"latam", Edition::Latam}, {"unknown", Edition::Unknown}};
    XexLayout xex = edition_xex(Edition::World);
    std::vector<std::string> languages = {"INT", "FRA"};
    std::uint64_t partition = 0;
    try {
        // Options are read as name and value pairs. The bound i + 1 < argc keeps argv[i + 1]
        // valid, so a last option without a value is left for the parity check after the loop.
        for (int i = 3; i + 1 < argc; i += 2) {
            std::string option = argv[i], value = argv[i + 1];
            if (option == "--edition") {
                if (!editions.contains(value)) return usage();
                // The edition replaces the whole layout, so the title is carried over and a
                // --title given earlier survives. The size is not carried over: --xex-size takes
                // effect only when it follows --edition.
                auto title = xex.title_id;
                xex = edition_xex(editions.at(value));
                xex.title_id = title;
            } else if (option == "--title") {
                xex.title_id = static_cast<std::uint32_t>(std::stoul(value, nullptr, 16));
            } else if (option == "--xex-size") {
                // Base 0 takes the base from the prefix, so 0x1000 and 4096 mean the same size.
                xex.size = std::stoull(value, nullptr, 0);
            } else if (option == "--languages") {
                languages = split(value);
            } else if (option == "--partition") {
                partition = std::stoull(value, nullptr, 0);
            } else {
                return usage();
            }
        }
        // This runs before anything is written, so a dangling option leaves no half-made fixture.
        if ((argc - 3) % 2 != 0) return usage();
        if (kind == "folder") write_game_folder(path, xex, languages);
        else if (kind == "image") write_disc_image(path, DiscLayout{partition, game_tree(xex, languages)});
        else if (kind == "xex") write_xex(path, xex);
        else return usage();
    } catch (const std::exception& error) {
        // Numbers that std::stoul or std::stoull cannot parse also end here, with status 1 rather
        // than the usage status 2.
        std::fprintf(stderr, "test-game_fixture: %s\n", error.what());
        return 1;
    }
    return 0;
}
