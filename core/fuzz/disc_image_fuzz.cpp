// Fuzzes the disc image reader: opening an image, looking up paths, listing directories and reading files.
// The input becomes a sparse in-memory image:
//   byte 0       bits 0-6: which partition offset holds the descriptor (modulo the five offsets);
//                bit 7: the root table is everything from sector 33 on (else bytes 1..8 say where it is)
//   bytes 1..8   the descriptor's root sector and root size, after its magic (sector 32 of the partition)
//   bytes 9..    sector 33 of the partition onwards: tables and files
// AddressSanitizer catches any read outside a table or a buffer; libFuzzer's timeout catches a loop.
#include "build/disc_image.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Reads a file entry to its end, as the game check's digest pass does.
void read_whole(disc_image::DiscImage& image, const disc_image::DirEntry& entry) {
    auto reader = disc_image::open_file(image, entry);
    if (!reader) return;
    std::uint8_t buffer[4096];
    for (int chunks = 0; chunks < 64; ++chunks) {
        auto n = reader->read(buffer);
        if (!n || *n == 0) return;
    }
}

// Lists a directory and what lies directly inside it; the walk is bounded by `budget` tables.
void walk(disc_image::DiscImage& image, const disc_image::DirEntry& directory, int depth, int& budget) {
    if (depth > 4 || --budget < 0) return;
    auto entries = disc_image::read_directory(image, directory);
    if (!entries) return;
    for (const auto& entry : *entries) {
        if (entry.directory) walk(image, entry, depth + 1, budget);
        else read_whole(image, entry);
        if (budget < 0) return;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 9) return 0;
    const std::uint64_t partition =
        disc_image::PARTITION_OFFSETS[(data[0] & 0x7F) % disc_image::PARTITION_OFFSETS.size()];
    std::uint8_t root[8];
    std::memcpy(root, data + 1, 8);
    if (data[0] & 0x80) {
        // Saves the fuzzer from guessing a table's place: the root table starts right at the content.
        const std::uint32_t sector = 33, table_size = static_cast<std::uint32_t>(size - 9);
        std::memcpy(root, &sector, 4);
        std::memcpy(root + 4, &table_size, 4);
    }
    const std::string magic(disc_image::DESCRIPTOR_MAGIC);
    const std::uint64_t descriptor = partition + disc_image::DESCRIPTOR_OFFSET;
    const std::uint64_t content = partition + 33 * disc_image::SECTOR_SIZE;

    int fd = ::memfd_create("disc-image-fuzz", MFD_CLOEXEC);
    if (fd < 0) return 0;
    // The image ends where the input ends; everything not written is a hole of zeros.
    if (::ftruncate(fd, static_cast<off_t>(content + size - 9)) != 0 ||
        ::pwrite(fd, magic.data(), magic.size(), static_cast<off_t>(descriptor)) < 0 ||
        ::pwrite(fd, root, 8, static_cast<off_t>(descriptor + magic.size())) < 0 ||
        (size > 9 && ::pwrite(fd, data + 9, size - 9, static_cast<off_t>(content)) < 0)) {
        ::close(fd);
        return 0;
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);

    auto opened = disc_image::open_disc_image(path);
    if (opened && *opened) {
        auto& image = **opened;
        for (const char* lookup : {"default.xex", "StoneGame/CookedXbox360", "\\a\\b/c", ""}) {
            auto entry = disc_image::lookup_path(image, lookup);
            if (entry && *entry) {
                if ((*entry)->directory) (void)disc_image::read_directory(image, **entry);
                else read_whole(image, **entry);
            }
        }
        int budget = 64;
        walk(image, image.root, 0, budget);
    }
    ::close(fd);
    return 0;
}
