/*
 * Wraps an OpenSSL digest context as a running SHA-256: construction starts it, updates feed it
 * bytes or files in order, and finishing yields the hex text. Updates in several pieces give the
 * same digest as one update with the joined bytes.
 */
#include "lib/sha256.hpp"

#include "lib/child.hpp"

#include <cerrno>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

namespace lib {

struct Sha256::Context {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : context_(std::make_unique<Context>()) { EVP_DigestInit_ex(context_->ctx, EVP_sha256(), nullptr); }
// Defaulted here, where Context is complete, because unique_ptr needs the full type to delete it.
// A moved-from object holds no context and may only be destroyed or assigned to.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view bytes) { EVP_DigestUpdate(context_->ctx, bytes.data(), bytes.size()); }

std::error_code Sha256::update_file(const std::filesystem::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {errno, std::system_category()};
    char buffer[1 << 16];
    std::error_code result;
    while (true) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            // The chunks read before the error are already in the digest and cannot be taken out.
            // The error is stored before close can change errno.
            result = {errno, std::system_category()};
            break;
        }
        EVP_DigestUpdate(context_->ctx, buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    return result;
}

std::string Sha256::finish_hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // Sets size to 32 for SHA-256, which becomes 64 hex digits; the buffer has room for OpenSSL's
    // largest digest.
    EVP_DigestFinal_ex(context_->ctx, digest, &size);
    return hex_string(std::span<const std::uint8_t>(digest, size));
}

std::string sha256_hex(std::string_view bytes) {
    Sha256 digest;
    digest.update(bytes);
    return digest.finish_hex();
}

} // namespace lib
