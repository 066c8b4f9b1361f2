// SHA-256 digests (OpenSSL's libcrypto, wrapped here only).
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace lib {

/// A running SHA-256 digest.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;

    void update(std::string_view bytes);
    /// Adds a whole file's bytes; fails with the system error and leaves the digest in an unknown state.
    std::error_code update_file(const std::filesystem::path& file);
    /// Ends the digest: 64 lower-case hexadecimal digits. The object is spent afterwards.
    std::string finish_hex();

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

/// The digest of some bytes as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

} // namespace lib
