// This installation's identity for the online service: identity.toml in the saves folder (an Ed25519 key
// seed, a player id and a machine address), its public key, challenge signatures and the device id.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavrine {

/// The three text values of identity.toml as read, before validation.
struct IdentityFile {
    std::string xuid;
    std::string machine_id;
    std::string key_seed;
};

/// A validated identity. `xuid` has 0xE000 in its top 16 bits and low 48 bits of at most 0xFFFFFFFFFFFC;
/// the first byte of `machine_id` has bit 1 set and bit 0 clear.
struct Identity {
    std::array<std::uint8_t, 32> key_seed{};
    std::uint64_t xuid = 0;
    std::array<std::uint8_t, 6> machine_id{};

    /// The Ed25519 public key in standard padded Base64 (44 characters), or
    /// "The identity's key is not valid".
    std::expected<std::string, std::string> public_key() const;

    /// The Ed25519 signature (standard padded Base64, 88 characters) of the sign-in label followed directly
    /// by `challenge`, or "The identity's key is not valid".
    std::expected<std::string, std::string> sign_challenge(std::string_view challenge) const;

    bool operator==(const Identity&) const = default;
};

/// The label signed in front of every sign-in challenge (15 bytes).
inline constexpr std::string_view SIGN_IN_LABEL = "tavrine-signin1";
/// The label hashed in front of the machine text of the device id (18 bytes).
inline constexpr std::string_view DEVICE_ID_LABEL = "tavrine-device-id1";

/// Reads the three keys of an identity file (any other keys are ignored); fails with the TOML reader's
/// text, or with a text naming a key that is missing or not a text.
std::expected<IdentityFile, std::string> parse_identity_file(std::string_view text);

/// The identity a file describes, or nothing when a value breaks its rule.
std::optional<Identity> validate_identity_file(const IdentityFile& file);

/// The five-line text of identity.toml for an identity.
std::string identity_file_text(const Identity& identity);

/// Loads identity.toml from the saves folder, or creates it (0600, written to a temporary file and published
/// with a no-replace rename, so two processes that create at once both end up with the one that won). A file
/// that does not read as an identity is moved to identity.toml.bad first (made private, 0600). A link there
/// is read through; one that leads to no identity (to nothing, a folder, a device, a file that is not an
/// identity) is itself moved to identity.toml.bad, nothing it leads to changed. A read failure other than a
/// missing file fails with "Cannot read PATH: REASON" and leaves the file alone; a failed write with
/// "Cannot write PATH: REASON"; no random numbers with "No random numbers from the system".
/// Serialised within the process.
std::expected<Identity, std::string> load_or_create_identity(const std::filesystem::path& saves_folder);

/// The device id: standard padded Base64 of SHA-256 over the device label, one zero byte and the machine
/// text, trimmed and lower-cased. The machine text is the system's machine id, or "identity:" and the
/// identity's machine address when the system has none. Never fails.
std::string device_id(const Identity& identity);

/// device_id with the system's machine id given (nothing: none could be read).
std::string device_id_for(const Identity& identity, const std::optional<std::string>& machine_guid);

/// The system's machine id: /etc/machine-id, else /var/lib/dbus/machine-id; nothing when neither reads.
std::optional<std::string> system_machine_id();

/// Standard padded Base64 (RFC 4648 alphabet with "+" and "/").
std::string base64_encode(std::string_view bytes);

/// Decodes standard Base64 with its canonical padding; nothing for anything else.
std::optional<std::string> base64_decode(std::string_view text);

} // namespace tavrine
