/*
 * Keeps this installation's identity for online play, an xuid, a machine id and a key seed, in
 * identity.toml in the saves folder, and derives from it the public key, signatures and the device
 * id. load_or_create_identity reads, parses and validates the file; when there is no valid one it
 * sets aside what stands there, draws a new identity and publishes it without overwriting one that
 * another process wrote first. Only the seed is stored: the key pair is rebuilt from it for each
 * use and its secret half wiped afterwards. What new_identity draws must pass
 * validate_identity_file, so their ranges have to change together.
 */
#include "online/identity.hpp"

#include "util/text.hpp"

#include "util/ascii.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "util/sha256.hpp"
#include "util/toml_depth.hpp"

#include <cerrno>
#include <fmt/format.h>
#include <mutex>
#include <sodium.h>
#include <sys/random.h>
#include <system_error>
#include <toml++/toml.h>
#include <unistd.h>

namespace tavrine {

namespace {

constexpr const char* KEY_NOT_VALID = "The identity's key is not valid";

// sodium_init answers 0 the first time, 1 when the library is already set up and -1 on failure.
// The static makes the call happen once, also with several threads.
bool sodium_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// getrandom may return fewer bytes than asked for or be interrupted by a signal, so the loop goes
// on until the buffer is full. On false the buffer may be partly filled and must not be used.
bool random_bytes(std::uint8_t* out, std::size_t size) {
    while (size > 0) {
        ssize_t got = ::getrandom(out, size, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        out += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

// Accepts exactly two digits for each byte, so N = 6 needs 12 characters and a shorter or longer
// text is refused, not padded or cut. "1f" gives 1 * 16 + 15 = 31.
template <std::size_t N> std::optional<std::array<std::uint8_t, N>> read_hex(std::string_view text) {
    if (text.size() != 2 * N) return std::nullopt;
    std::array<std::uint8_t, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
        int hi = ascii::hex_value(text[2 * i]);
        int lo = ascii::hex_value(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return out;
}

std::string hex_lower(std::span<const std::uint8_t> bytes) {
    std::string out;
    for (auto b : bytes) out += fmt::format("{:02x}", b);
    return out;
}

// Wipes its secret key when it goes out of scope, on every return path, and each copy wipes its
// own.
struct KeyPair {
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key{};
    ~KeyPair() { sodium_memzero(secret_key.data(), secret_key.size()); }
};

// The same seed gives the same pair every time, which is why storing the 32 bytes of the seed is
// enough.
std::optional<KeyPair> key_pair(const std::array<std::uint8_t, 32>& seed) {
    if (!sodium_ready()) return std::nullopt;
    KeyPair pair;
    if (crypto_sign_seed_keypair(pair.public_key.data(), pair.secret_key.data(), seed.data()) != 0)
        return std::nullopt;
    return pair;
}

std::string error_text(const std::error_code& error) { return error.message(); }

std::expected<Identity, std::string> new_identity() {
    Identity identity;
    std::array<std::uint8_t, 8> xuid_bytes{};
    // Draws again when the number falls outside the range instead of clipping it, which would make
    // the limit value more likely than the others.
    for (;;) {
        if (!random_bytes(xuid_bytes.data(), xuid_bytes.size())) return std::unexpected("No random numbers from the system");
        std::uint64_t low = 0;
        // Uses the last six of the eight bytes, which gives a 48-bit number.
        for (std::size_t i = 2; i < 8; ++i) low = (low << 8) | xuid_bytes[i];
        // The largest value let through is 0xFFFFFFFFFFFC, the same limit that
        // validate_identity_file enforces.
        if (low < 0xFFFFFFFFFFFDull) {
            // The top 16 bits are fixed: 0x0123456789AB becomes 0xE0000123456789AB.
            identity.xuid = (0xE000ull << 48) | low;
            break;
        }
    }
    if (!random_bytes(identity.machine_id.data(), identity.machine_id.size()))
        return std::unexpected("No random numbers from the system");
    // Sets bit 1 and clears bit 0 of the first byte, so 0x35 becomes 0x36. validate_identity_file
    // refuses a machine id without this pattern.
    identity.machine_id[0] = static_cast<std::uint8_t>((identity.machine_id[0] | 0x02) & ~0x01);
    if (!random_bytes(identity.key_seed.data(), identity.key_seed.size()))
        return std::unexpected("No random numbers from the system");
    return identity;
}

// Decides what load_or_create_identity does with the file in place: use it, create one, or move it
// aside first.
enum class ReadOutcome {
    Valid,
    Missing,
    Rejected,     ///< a file that does not read as an identity
    UnusableLink, ///< a link that leads to no identity: set aside itself, nothing it leads to changed
};

// The identity means something only when the outcome is Valid; otherwise it is empty.
struct ReadResult {
    ReadOutcome outcome;
    Identity identity;
};

// symlink_status looks at the link itself, while status would follow it and report the target. A
// path that cannot be examined counts as no link.
bool is_link(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec));
}

// Reads identity.toml: a valid identity, a missing file, a rejected one, a link that leads to no identity,
// or the "Cannot read" failure.
std::expected<ReadResult, std::string> read_identity(const std::filesystem::path& path) {
    const bool link = is_link(path);
    // Every "not an identity" result below uses this value, so a link is never treated as a plain
    // rejected file, whose permissions the caller changes.
    const auto rejected = link ? ReadOutcome::UnusableLink : ReadOutcome::Rejected;
    auto bytes = platform::read_small_file(path);
    if (!bytes) {
        // Has to come before the test for a missing file: a link to nothing also reports "no such
        // file", but its name is taken, so publishing without replacing would fail on every pass.
        if (link && platform::is_no_readable_file(bytes.error())) return ReadResult{rejected, {}};
        if (bytes.error() == std::errc::no_such_file_or_directory) return ReadResult{ReadOutcome::Missing, {}};
        // A file that exists but cannot be read, for lack of permission for instance, is an error
        // and not a rejection. It may hold a good identity, so it is neither moved nor replaced.
        return std::unexpected(fmt::format("Cannot read {}: {}", platform::lossy_utf8(path.native()),
                                           error_text(bytes.error())));
    }
    // A plain file with broken UTF-8 is likewise reported and left where it is; only a link
    // leading to such a file is set aside.
    if (!platform::is_valid_utf8(*bytes)) {
        if (link) return ReadResult{rejected, {}};
        return std::unexpected(fmt::format("Cannot read {}: stream did not contain valid UTF-8",
                                           platform::lossy_utf8(path.native())));
    }
    auto file = parse_identity_file(*bytes);
    if (!file) return ReadResult{rejected, {}};
    auto identity = validate_identity_file(*file);
    if (!identity) return ReadResult{rejected, {}};
    return ReadResult{ReadOutcome::Valid, *identity};
}

std::string cannot_write(const std::filesystem::path& path, const std::error_code& error) {
    return fmt::format("Cannot write {}: {}", platform::lossy_utf8(path.native()), error_text(error));
}

// Writes a new identity beside `path` and publishes it only when no other process published one first.
// Answers true when this one was published, false when another file stood there.
std::expected<bool, std::string> publish_identity(const std::filesystem::path& path, const Identity& identity,
                                                  bool replace) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(cannot_write(path, ec));
    // Stands in the same folder, since a rename works only within one file system. The process id
    // keeps two processes from writing to the same temporary file.
    auto temporary = path;
    temporary += fmt::format(".tmp.{}", ::getpid());
    // Mode 0600, because the text holds the key seed. The file is complete before it gets its
    // final name, so no reader finds half an identity.
    if (auto written = platform::write_file_atomic(temporary, identity_file_text(identity), 0600); !written)
        return std::unexpected(cannot_write(path, written.error()));
    // Taken only when the bad file could not be moved aside: a plain rename then overwrites it.
    if (replace) {
        std::filesystem::rename(temporary, path, ec);
        if (ec) {
            std::filesystem::remove(temporary);
            return std::unexpected(cannot_write(path, ec));
        }
        (void)platform::sync_folder(path.parent_path());
        return true;
    }
    // Fails when the name is already taken, which settles a race between two processes: the first
    // to rename wins, and the other removes its temporary file and answers false.
    auto renamed = platform::rename_no_replace(temporary, path);
    if (!renamed) {
        std::filesystem::remove(temporary, ec);
        if (renamed.error() == std::errc::file_exists) return false;
        return std::unexpected(cannot_write(path, renamed.error()));
    }
    (void)platform::sync_folder(path.parent_path());
    return true;
}

} // namespace

std::string base64_encode(std::string_view bytes) {
    // The length counts a terminating zero: 32 bytes need 44 characters and so 45 places.
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1); // the terminating zero
    return out;
}

// Strict decoding: the length must be a multiple of four and the whole text must be used. "QQ=="
// gives "A", while "QR==", which differs only in the unused bits, is refused.
std::optional<std::string> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    // Room for the largest possible result; padding makes the real one shorter. 44 characters
    // reserve 33 bytes, and a key uses 32 of them.
    std::string out(text.size() / 4 * 3, '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    // With an end pointer given, the decoder stops at the first character it does not know and
    // still succeeds, so the end is compared with the end of the text.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    out.resize(length);
    // Only the canonical form counts: unused bits of the last group must be zero.
    if (base64_encode(out) != text) return std::nullopt;
    return out;
}

std::expected<std::string, std::string> Identity::public_key() const {
    auto pair = key_pair(key_seed);
    if (!pair) return std::unexpected(KEY_NOT_VALID);
    return base64_encode(std::string_view(reinterpret_cast<const char*>(pair->public_key.data()), pair->public_key.size()));
}

// Signs the label followed by the challenge, so whoever checks the signature must put the same
// label in front. The 64 bytes of the signature become 88 characters.
std::expected<std::string, std::string> Identity::sign_challenge(std::string_view challenge) const {
    auto pair = key_pair(key_seed);
    if (!pair) return std::unexpected(KEY_NOT_VALID);
    std::string message(SIGN_IN_LABEL);
    message += challenge;
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    if (crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                             message.size(), pair->secret_key.data()) != 0)
        return std::unexpected(KEY_NOT_VALID);
    return base64_encode(std::string_view(reinterpret_cast<const char*>(signature.data()), signature.size()));
}

std::expected<IdentityFile, std::string> parse_identity_file(std::string_view text) {
    // Checked before parsing, so that text nested too deeply never reaches the parser.
    if (util::find_toml_depth_excess(text)) return std::unexpected(std::string(util::toml_depth_excess_text()));
    toml::table table;
    try {
        table = toml::parse(text);
    } catch (const toml::parse_error& e) {
        return std::unexpected(std::string(e.description()));
    }
    IdentityFile file;
    // The fields are checked in this order, and the first one missing or of the wrong type gives
    // the error. Other keys in the file are ignored.
    for (auto [key, out] : {std::pair{"xuid", &file.xuid}, {"machine_id", &file.machine_id}, {"key_seed", &file.key_seed}}) {
        // Empty for a missing key or another type. Both cases return below before the value is
        // used.
        auto value = table[key].value<std::string>();
        if (!table.contains(key)) return std::unexpected(fmt::format("missing field `{}`", key));
        if (!table[key].is_string()) return std::unexpected(fmt::format("invalid type for `{}`, expected a string", key));
        *out = *value;
    }
    return file;
}

// Checks form and range, not just digits, so an edited file cannot bring in an identity that
// new_identity would never draw. One bad field refuses the whole file.
std::optional<Identity> validate_identity_file(const IdentityFile& file) {
    Identity identity;
    auto xuid = read_hex<8>(file.xuid);
    if (!xuid) return std::nullopt;
    // The first two digits are the highest byte, matching the {:016X} that writes the number.
    for (auto b : *xuid) identity.xuid = (identity.xuid << 8) | b;
    if ((identity.xuid >> 48) != 0xE000 || (identity.xuid & 0xFFFFFFFFFFFFull) > 0xFFFFFFFFFFFCull) return std::nullopt;
    auto machine = read_hex<6>(file.machine_id);
    // Of the two lowest bits of the first byte, bit 1 must be set and bit 0 clear: 0x36 passes,
    // 0x35 and 0x37 do not.
    if (!machine || ((*machine)[0] & 0x03) != 0x02) return std::nullopt;
    identity.machine_id = *machine;
    auto seed = read_hex<32>(file.key_seed);
    if (!seed) return std::nullopt;
    identity.key_seed = *seed;
    return identity;
}

// Must stay readable by parse_identity_file and validate_identity_file: 16, 12 and 64 digits. The
// xuid is in upper case and the others in lower, so the reader has to take both.
std::string identity_file_text(const Identity& identity) {
    return fmt::format("# This installation's identity for playing with other people. Keep it with the saves;\n"
                       "# deleting it gives the next start a new one.\n"
                       "xuid = \"{:016X}\"\n"
                       "machine_id = \"{}\"\n"
                       "key_seed = \"{}\"\n",
                       identity.xuid, hex_lower(identity.machine_id), hex_lower(identity.key_seed));
}

std::expected<Identity, std::string> load_or_create_identity(const std::filesystem::path& saves_folder) {
    // Lets one thread of this process through at a time. They would otherwise share one temporary
    // file name, which differs only between processes.
    static std::mutex creation;
    std::lock_guard lock(creation);
    auto path = saves_folder / "identity.toml";
    // A second pass happens only when another process published its identity between our read and our
    // rename; its file is then read like any other.
    for (int pass = 0; pass < 3; ++pass) {
        auto read = read_identity(path);
        // A read failure ends here with nothing created, so a file that is only unreadable for now
        // keeps its identity.
        if (!read) return std::unexpected(read.error());
        if (read->outcome == ReadOutcome::Valid) return read->identity;
        bool replace = false;
        if (read->outcome == ReadOutcome::Rejected || read->outcome == ReadOutcome::UnusableLink) {
            auto bad = path;
            bad += ".bad";
            std::error_code ec;
            // Moves the file out of the way instead of deleting it. The next bad file takes the
            // same name and replaces this one.
            std::filesystem::rename(path, bad, ec);
            replace = static_cast<bool>(ec); // the bad file could not be moved aside: overwrite it
            // A rejected file may still hold a key: keep it private whatever mode it had. A link is set aside
            // as it is; what it leads to is not ours to change.
            if (!replace && read->outcome == ReadOutcome::Rejected) (void)platform::make_file_private(bad);
        }
        auto identity = new_identity();
        if (!identity) return std::unexpected(identity.error());
        auto published = publish_identity(path, *identity, replace);
        if (!published) return std::unexpected(published.error());
        // When another process won, the identity just drawn is thrown away and the next pass reads
        // the winner's file, so both processes end up with the same one.
        if (*published) return *identity;
    }
    return std::unexpected(cannot_write(path, std::make_error_code(std::errc::file_exists)));
}

// Takes the first file that holds more than blanks. The text is returned as read, line end
// included; device_id_for trims it.
std::optional<std::string> system_machine_id() {
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        auto text = platform::read_small_file(path, 4096);
        if (text && platform::is_valid_utf8(*text) && !util::trim_unicode_space(*text).empty()) return *text;
    }
    return std::nullopt;
}

// Prefers the system's machine id, so a new identity on the same machine keeps its device id.
// Without one, the identity's own machine id is used with a prefix that marks its origin.
std::string device_id_for(const Identity& identity, const std::optional<std::string>& machine_guid) {
    std::string text;
    if (machine_guid && !util::trim_unicode_space(*machine_guid).empty()) text = *machine_guid;
    else text = "identity:" + hex_lower(identity.machine_id);
    // Blanks and letter case do not count: "ABC\n" and "abc" give the same device id.
    std::string normalised = ascii::to_lower(util::trim_unicode_space(text));
    sha256::Hasher hasher;
    hasher.update(DEVICE_ID_LABEL);
    // A zero byte separates the label from the text, so the two cannot run into each other. The
    // length is given because a plain "\0" literal would read as empty.
    hasher.update(std::string_view("\0", 1));
    hasher.update(normalised);
    auto digest = hasher.finish();
    return base64_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::string device_id(const Identity& identity) { return device_id_for(identity, system_machine_id()); }

} // namespace tavrine
