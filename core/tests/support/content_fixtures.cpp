/*
 * Builds the bytes of content packages and zip archives in code, so a test can ask for a
 * well-formed file or a damaged one. A package is made in memory and returned, while a zip goes
 * straight to disk. Patching a zip is a second step on the finished file, run after the archive is
 * closed.
 */
#include "content_fixtures.hpp"

#include "temp_env.hpp"

#include <stdexcept>
#include <zip.h>

namespace testing_support {

namespace {
// Most significant byte first: 0x3E7B19C4 is stored as 3E 7B 19 C4. The zip headers need the
// reverse order, which put_le32 gives.
void put_u32(std::string& bytes, std::size_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[offset + static_cast<std::size_t>(i)] = static_cast<char>((value >> (24 - 8 * i)) & 0xff);
}
void put_le32(std::string& bytes, std::size_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[offset + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xff);
}
} // namespace

std::string package_bytes(const PackageSpec& spec) {
    std::string bytes(868, '\0');
    // Replaces as many bytes as it inserts, so the header stays 868 bytes long and the offsets
    // below hold.
    bytes.replace(0, spec.magic.size(), spec.magic);
    // Two digits make one byte, filling 812 to 831. An id with fewer than 40 digits makes substr
    // or stoi throw.
    for (std::size_t i = 0; i < 20; ++i)
        bytes[812 + i] = static_cast<char>(std::stoi(spec.content_id.substr(2 * i, 2), nullptr, 16));
    put_u32(bytes, 836, spec.content_type);
    put_u32(bytes, 864, spec.title_id);
    bytes += spec.body;
    // Runs last, so the cut can fall inside the header as well as the body.
    if (spec.cut != std::string::npos) bytes.resize(spec.cut);
    return bytes;
}

void write_zip(const std::filesystem::path& file, const std::vector<ZipEntry>& entries) {
    int error = 0;
    zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) throw std::runtime_error("zip_open failed");
    for (const auto& entry : entries) {
        // The 0 leaves the buffer with the caller. libzip reads it only in zip_close, so `entries`
        // must stay unchanged until then.
        zip_source_t* source = zip_source_buffer(archive, entry.bytes.data(), entry.bytes.size(), 0);
        zip_int64_t index = entry.name.ends_with('/') ? zip_dir_add(archive, entry.name.c_str(), 0)
                                                      : zip_file_add(archive, entry.name.c_str(), source, 0);
        // zip_dir_add takes no source, so the unused one is released here; zip_file_add takes over
        // the source it is given.
        if (entry.name.ends_with('/')) zip_source_free(source);
        if (index < 0) throw std::runtime_error(std::string("zip add failed: ") + zip_strerror(archive));
        if (!entry.name.ends_with('/'))
            zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), entry.method, 1);
        if (entry.encrypted &&
            zip_file_set_encryption(archive, static_cast<zip_uint64_t>(index), ZIP_EM_AES_256, "secret") != 0)
            throw std::runtime_error(std::string("encryption failed: ") + zip_strerror(archive));
    }
    if (zip_close(archive) != 0)
        throw std::runtime_error(std::string("zip_close failed: ") + zip_strerror(archive));
}

void patch_declared_size(const std::filesystem::path& file, std::uint32_t size) {
    std::string bytes = read_file(file);
    // A central header has 46 fixed bytes, so this bound also keeps both four-byte writes inside
    // the string.
    for (std::size_t at = 0; at + 46 <= bytes.size(); ++at) {
        if (bytes.compare(at, 4, "PK\x03\x04", 4) == 0) put_le32(bytes, at + 22, size);
        if (bytes.compare(at, 4, "PK\x01\x02", 4) == 0) put_le32(bytes, at + 24, size);
    }
    write_file(file, bytes);
}

} // namespace testing_support
