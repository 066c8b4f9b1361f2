// minisign key pairs and signatures made by the real minisign CLI, for the update tests.
#pragma once

#include "platform/process.hpp"

#include <filesystem>
#include <string>

namespace testing_support {

struct SigningKey {
    std::filesystem::path public_file;
    std::filesystem::path secret_file;
    std::string public_base64; ///< Base64 of the public-key file, as the launcher's configuration holds it
};

/// A fresh key pair without a password in `folder` (named by `name`).
SigningKey make_signing_key(const std::filesystem::path& folder, const std::string& name);

/// Signs `file` with minisign and `trusted_comment`; legacy: the non-prehashed form. Answers the .minisig text.
std::string sign_file(const SigningKey& key, const std::filesystem::path& file, const std::string& trusted_comment,
                      bool legacy = false);

/// The loopback HTTPS update host (test-update_host) serving `root`, with a certificate for 127.0.0.1 made by
/// openssl in `folder`. Killed when destroyed.
class UpdateHost {
public:
    UpdateHost(const std::filesystem::path& folder, const std::filesystem::path& root);
    ~UpdateHost();
    UpdateHost(const UpdateHost&) = delete;
    UpdateHost& operator=(const UpdateHost&) = delete;
    std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }
    const std::filesystem::path& certificate() const { return certificate_; }

private:
    platform::Process process_;
    int port_ = 0;
    std::filesystem::path certificate_;
};

/// Standard Base64 of bytes.
std::string base64(const std::string& bytes);

} // namespace testing_support
