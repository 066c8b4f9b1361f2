// minisign signatures, checked with libsodium: the public key, the four-line signature file, and the
// verification of a file's bytes (prehashed and legacy forms) together with the signed trusted comment.
#pragma once

#include <array>
#include <optional>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace minisign {

/// A minisign public key: its 8-byte key id and Ed25519 key.
struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

/// A parsed signature file.
struct Signature {
    bool prehashed = false; ///< "ED": the signature covers the BLAKE2b-512 hash of the file; "Ed": the file
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment; ///< the text after "trusted comment: "
    std::array<std::uint8_t, 64> global_signature{};
};

/// Reads a public key from the text of a minisign public-key file (an untrusted comment line, then the key
/// line) or from its key line alone.
std::expected<PublicKey, std::string> parse_public_key(std::string_view text);

/// Reads a public key given as standard Base64 of the public-key file's text (how the launcher's
/// configuration holds it).
std::expected<PublicKey, std::string> parse_public_key_base64(std::string_view base64);

/// Reads the text of a .minisig file: untrusted comment, signature line, trusted comment, global signature.
std::expected<Signature, std::string> parse_signature(std::string_view text);

/// Decodes standard Base64 (white space at both ends ignored); fails on anything else or over `limit`
/// decoded bytes.
std::expected<std::string, std::string> decode_base64(std::string_view text, std::size_t limit);

/// Checks `signature` over `bytes` with `key`: the key ids must match, the signature must cover the bytes
/// (or their hash), and the global signature must cover the signature and the trusted comment. Answers the
/// trusted comment, which is only then worth believing.
std::expected<std::string, std::string> verify(const PublicKey& key, const Signature& signature,
                                               std::string_view bytes);

/// The value of `name:VALUE` among the blank-separated words of a trusted comment; fails when the word is
/// missing or given twice.
std::expected<std::string, std::string> comment_field(std::string_view trusted_comment, std::string_view name);

} // namespace minisign
