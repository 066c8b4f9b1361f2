/*
 * Decides whether a path holds a supported copy of the game, and turns the answer into JSON or
 * into the input of a build. inspect_game_source sends a regular file to the disc image branch and
 * a directory to the folder branch. Both find default.xex, read its beginning, collect language
 * codes and hand over to recognise, which compares the title first and the SHA-256 of the whole
 * executable second. The list of known versions is parsed from embedded text by load_registry and
 * passed along as a parameter. Files that cannot be opened or read end up as a CheckStatus, not as
 * an exception.
 */
#include "build/versions.hpp"

#include "util/ascii.hpp"
#include "build/disc_image.hpp"
#include "util/text.hpp"
#include "platform/folders.hpp"
#include "settings/settings.hpp"
#include "util/sha256.hpp"
#include "util/toml_depth.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fmt/format.h>
#include <functional>
#include <memory>
#include <toml++/toml.h>
#include <unistd.h>

namespace versions {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t EXECUTION_INFO_KEY = 0x00040006;
constexpr std::string_view XEX_NAME = "default.xex";
constexpr std::string_view LANGUAGE_FOLDER = "StoneGame/CookedXbox360";

// --- Registry reading -------------------------------------------------------------------------------------

std::string type_name(const toml::node& node) {
    switch (node.type()) {
    case toml::node_type::table: return "a table";
    case toml::node_type::array: return "an array";
    case toml::node_type::string: return "a string";
    case toml::node_type::integer: return "an integer";
    case toml::node_type::floating_point: return "a float";
    case toml::node_type::boolean: return "a boolean";
    default: return "a date or time";
    }
}

// The key and the place serve the message alone. A second entry without a name gives "missing
// field `name` in versions[1]".
std::expected<std::string, std::string> text_value(const toml::node* node, std::string_view key,
                                                   std::string_view where) {
    if (!node) return std::unexpected(fmt::format("missing field `{}` in {}", key, where));
    if (auto text = node->value<std::string>(); text && node->is_string()) return *text;
    return std::unexpected(fmt::format("invalid type: {}, expected a string for `{}` in {}", type_name(*node), key, where));
}

// The order is a contract: read_known_version maps array positions to these names and fills
// KnownVersion's members in the same order. A new field needs a change here, in the two literal
// fives and in the final return.
constexpr std::string_view VERSION_FIELDS[] = {"id", "name", "media_id", "xex_sha256", "manifest"};

// Accepts an entry in two forms, a table with named fields or an array of the five values in the
// order of VERSION_FIELDS. The first bad value ends the reading, and its error is passed on
// unchanged.
std::expected<KnownVersion, std::string> read_known_version(const toml::node& node, std::string_view where) {
    std::string values[5];
    if (const auto* table = node.as_table()) {
        for (std::size_t i = 0; i < 5; ++i) {
            auto value = text_value(table->get(VERSION_FIELDS[i]), VERSION_FIELDS[i], where);
            if (!value) return std::unexpected(value.error());
            values[i] = std::move(*value);
        }
    } else if (const auto* array = node.as_array()) {
        // Checked before the loop so that a wrong length is reported as such. Four values would
        // otherwise be reported as a missing field, and a sixth would be silently ignored. Extra
        // keys in the table form are not reported.
        if (array->size() != 5)
            return std::unexpected(fmt::format("invalid length {}, expected 5 values in {}", array->size(), where));
        for (std::size_t i = 0; i < 5; ++i) {
            auto value = text_value(array->get(i), VERSION_FIELDS[i], where);
            if (!value) return std::unexpected(value.error());
            values[i] = std::move(*value);
        }
    } else {
        return std::unexpected(fmt::format("invalid type: {}, expected a table in {}", type_name(node), where));
    }
    return KnownVersion{std::move(values[0]), std::move(values[1]), std::move(values[2]), std::move(values[3]),
                        std::move(values[4])};
}

// --- Reading default.xex -----------------------------------------------------------------------------------

std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
    // Reads four bytes with the highest first and checks no bounds, so the caller must make sure
    // that at + 4 is within the span. The casts come before the shifts because a byte of 0x80 or
    // more, promoted to a signed int, would not fit after a shift by 24.
    return static_cast<std::uint32_t>(b[at]) << 24 | static_cast<std::uint32_t>(b[at + 1]) << 16 |
           static_cast<std::uint32_t>(b[at + 2]) << 8 | static_cast<std::uint32_t>(b[at + 3]);
}

// Pads with zeros to eight upper-case digits, so 0x4D5 becomes "000004D5".
std::string hex8(std::uint32_t value) { return fmt::format("{:08X}", value); }

/// Reads into a buffer; the count read (0 at the end), or nothing on a read error.
using ReadFn = std::function<std::optional<std::size_t>(std::span<std::uint8_t>)>;

// The first bytes of a file, and whether they are all of it.
struct Prefix {
    std::vector<std::uint8_t> bytes;
    // Set when a read returns 0 before the limit is reached. A file of exactly the limit's size
    // leaves it false, because its end was never seen, and is then read a second time for the
    // digests.
    bool whole = false;
};

// Reads until the end or until `limit` bytes; nothing on a read error. The room is not filled first: only the
// pages read into are ever touched, however large the limit.
std::optional<Prefix> read_prefix(const ReadFn& read, std::size_t limit) {
    auto room = std::make_unique_for_overwrite<std::uint8_t[]>(limit);
    std::size_t filled = 0;
    bool whole = false;
    while (filled < limit) {
        // A read may give fewer bytes than asked for, so the loop goes on behind what is already
        // filled until the end or the limit.
        auto n = read(std::span(room.get() + filled, limit - filled));
        if (!n) return std::nullopt;
        if (*n == 0) {
            whole = true;
            break;
        }
        filled += *n;
    }
    // Copies just the filled part, so the large room is released when the function returns.
    return Prefix{std::vector<std::uint8_t>(room.get(), room.get() + filled), whole};
}

// The two digests of bytes already in memory, here on this thread.
sha256::DigestPair digests_of(std::span<const std::uint8_t> bytes, std::uint64_t header_size) {
    // The header size comes from the file and may exceed it. With 1000 bytes and a header size of
    // 4096 the skip becomes 1000, and the second digest is that of no bytes at all, where an
    // unclamped subspan would be out of range.
    const auto skipped = static_cast<std::size_t>(std::min<std::uint64_t>(header_size, bytes.size()));
    return sha256::DigestPair{sha256::hex_digest(bytes), sha256::hex_digest(bytes.subspan(skipped))};
}

// Streams everything through a DigestPairWriter, reading straight into its buffers.
std::optional<sha256::DigestPair> stream_digests(const ReadFn& read, std::uint64_t header_size) {
    sha256::DigestPairWriter writer(header_size);
    for (;;) {
        auto n = read(writer.next_buffer());
        if (!n) return std::nullopt;
        // Each count is committed before the next buffer is requested, the final 0 included, and
        // only then does finish give the digests. After a read error the writer is dropped without
        // a result.
        writer.commit(*n);
        if (*n == 0) return writer.finish();
    }
}

ReadFn disc_reader(disc_image::DiscFileReader& reader) {
    // Holds a reference, so the reader must outlive the returned function. The callers keep it in
    // a local variable while the function is in use.
    return [&reader](std::span<std::uint8_t> buffer) -> std::optional<std::size_t> {
        auto n = reader.read(buffer);
        if (!n) return std::nullopt;
        return *n;
    };
}

ReadFn file_reader(int fd) {
    // Copies the descriptor's number without taking ownership, so the caller has to keep the file
    // open while it reads.
    return [fd](std::span<std::uint8_t> buffer) -> std::optional<std::size_t> {
        for (;;) {
            ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n >= 0) return static_cast<std::size_t>(n);
            // A signal that interrupts the call is no read error, so the read is tried again.
            if (errno != EINTR) return std::nullopt;
        }
    };
}

platform::Fd open_for_reading(const fs::path& path) {
    // O_NONBLOCK keeps the open from waiting for a writer if the path turns out to be a named
    // pipe, O_NOCTTY keeps a terminal from becoming the controlling one, and O_CLOEXEC keeps the
    // descriptor out of programs started later.
    platform::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    // This is a hint to the kernel and reading works without it, so its result is ignored.
    if (fd.valid()) ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    return fd;
}

// --- The check ---------------------------------------------------------------------------------------------

GameSourceCheck with_status(CheckStatus status, std::string folder) {
    GameSourceCheck check;
    check.status = status;
    check.folder = std::move(folder);
    return check;
}

// The steps shared by both kinds of source once the header has been read: title, digests, registry.
// `digests` streams the whole default.xex with the header size as the second digest's skip.
GameSourceCheck recognise(std::string folder, const std::optional<XexInfo>& info, std::vector<std::string> languages,
                          const Registry& registry,
                          const std::function<std::optional<sha256::DigestPair>(std::uint64_t)>& digests) {
    // Covers an executable that could not be opened or read as well as one whose header was not
    // understood, since the callers leave info empty in each case.
    if (!info) return with_status(CheckStatus::InvalidXex, std::move(folder));
    // WrongGame is the starting status and is replaced after the digest lookup, so the early
    // return below needs no further work.
    GameSourceCheck check = with_status(CheckStatus::WrongGame, std::move(folder));
    check.title_id = hex8(info->title_id);
    // Comes before the digests so that another game's executable is not hashed. That answer
    // carries the title but no media id or languages.
    if (!ascii::equal_ignoring_case(check.title_id, registry.title_id)) return check;

    check.media_id = hex8(info->media_id);
    auto pair = digests(info->header_size);
    // Starts a fresh result, so the title and media ids gathered so far are dropped when the
    // executable cannot be read to its end.
    if (!pair) return with_status(CheckStatus::InvalidXex, std::move(check.folder));
    check.languages = std::move(languages);
    // The digest of the whole file alone decides. The one taken after the header is merely
    // reported, and only for an unknown version.
    if (auto known = find_known_version(registry, pair->all)) {
        check.status = CheckStatus::Ok;
        check.version_id = known->id;
        check.version_name = known->name;
    } else {
        check.status = CheckStatus::UnsupportedVersion;
        check.xex_sha256 = std::move(pair->all);
        check.image_sha256 = std::move(pair->after_skip);
    }
    return check;
}

std::vector<std::string> disc_languages(disc_image::DiscImage& image) {
    auto folder = disc_image::lookup_path(image, LANGUAGE_FOLDER);
    // The lookup can fail, find nothing or find a file. All three give an empty list, because
    // missing languages do not stop a game from being recognised.
    if (!folder || !*folder || !(*folder)->directory) return {};
    auto entries = disc_image::read_directory(image, **folder);
    if (!entries) return {};
    return collect_disc_languages(*entries);
}

GameSourceCheck inspect_disc_image(const fs::path& path, const Registry& registry) {
    std::string folder = platform::path_text(path);
    auto opened = disc_image::open_disc_image(path);
    if (!opened || !*opened) return with_status(CheckStatus::NotADiscImage, std::move(folder));
    disc_image::DiscImage& image = **opened;

    auto entry = disc_image::lookup_path(image, XEX_NAME);
    // A failed lookup means that the image itself cannot be read, while a lookup that works but
    // finds no file named default.xex is the separate status on the next line.
    if (!entry) return with_status(CheckStatus::NotADiscImage, std::move(folder));
    if (!*entry || (*entry)->directory) return with_status(CheckStatus::MissingXexInImage, std::move(folder));
    const disc_image::DirEntry xex = **entry;

    // Both stay empty when opening or reading fails, and recognise turns that into InvalidXex.
    std::optional<XexInfo> info;
    std::optional<Prefix> head;
    if (auto reader = disc_image::open_file(image, xex)) {
        head = read_prefix(disc_reader(*reader), XEX_HEADER_READ_LIMIT);
        if (head) info = parse_xex_header(head->bytes);
    }
    auto languages = disc_languages(image);
    // The function passed in refers to local variables. That works because recognise calls it
    // before returning and does not keep it.
    return recognise(std::move(folder), info, std::move(languages), registry,
                     [&](std::uint64_t header_size) -> std::optional<sha256::DigestPair> {
                         // An executable read whole with its header is not read again.
                         if (head && head->whole) return digests_of(head->bytes, header_size);
                         // Opened anew because the digests must start at the first byte, and the
                         // reader used for the header is gone.
                         auto reader = disc_image::open_file(image, xex);
                         if (!reader) return std::nullopt;
                         return stream_digests(disc_reader(*reader), header_size);
                     });
}

GameSourceCheck inspect_folder(const fs::path& path, const Registry& registry) {
    auto game = find_game_folder(path);
    // Names the path as it was given. On success the result names the folder that holds
    // default.xex, which may be a direct subfolder of it.
    if (!game) return with_status(CheckStatus::MissingXex, platform::path_text(path));
    auto languages = collect_folder_languages(*game / LANGUAGE_FOLDER);
    const fs::path xex = *game / XEX_NAME;

    std::optional<XexInfo> info;
    std::optional<Prefix> head;
    if (auto fd = open_for_reading(xex); fd.valid()) {
        head = read_prefix(file_reader(fd.get()), XEX_HEADER_READ_LIMIT);
        if (head) info = parse_xex_header(head->bytes);
    }
    return recognise(platform::path_text(*game), info, std::move(languages), registry,
                     [&](std::uint64_t header_size) -> std::optional<sha256::DigestPair> {
                         // An executable read whole with its header is not read again.
                         if (head && head->whole) return digests_of(head->bytes, header_size);
                         // A second open puts reading back at the first byte. This is reached when
                         // the header read stopped at its limit, so the file is longer than, or
                         // just as long as, that limit.
                         auto fd = open_for_reading(xex);
                         if (!fd.valid()) return std::nullopt;
                         return stream_digests(file_reader(fd.get()), header_size);
                     });
}

bool is_existing_file(const fs::path& path) {
    std::error_code ec;
    // Follows symlinks. The error code form makes a missing or unreadable path count as no file
    // instead of throwing.
    return fs::is_regular_file(path, ec);
}

// Duplicates stay: in a folder that tells case apart, Coalesced_int.bin and Coalesced_INT.bin both
// give INT, and the list then holds it twice.
void sort_codes(std::vector<std::string>& codes) { std::stable_sort(codes.begin(), codes.end()); }

} // namespace

std::expected<Registry, std::string> parse_registry(std::string_view text) {
    // Runs before the parser, so text nested too deeply is refused without being parsed. The
    // message has the same line and column form as a syntax error.
    if (auto excess = util::find_toml_depth_excess(text))
        return std::unexpected(fmt::format("{} at line {} column {}", util::toml_depth_excess_text(), excess->line,
                                           excess->column));
    toml::table document;
    try {
        document = toml::parse(text);
    } catch (const toml::parse_error& error) {
        const auto& where = error.source().begin;
        return std::unexpected(fmt::format("{} at line {} column {}", error.description(), where.line, where.column));
    }
    Registry registry;
    auto title = text_value(document.get("title_id"), "title_id", "the registry");
    if (!title) return std::unexpected(title.error());
    registry.title_id = std::move(*title);

    const toml::node* versions = document.get("versions");
    if (!versions) return std::unexpected(std::string("missing field `versions` in the registry"));
    // An empty array is accepted. With such a registry a matching title ends as
    // UnsupportedVersion, since no digest can be found.
    const auto* list = versions->as_array();
    if (!list)
        return std::unexpected(fmt::format("invalid type: {}, expected an array for `versions`", type_name(*versions)));
    for (std::size_t i = 0; i < list->size(); ++i) {
        // The place in the message counts from 0, so the first entry is versions[0]. One bad entry
        // rejects the whole registry.
        auto version = read_known_version(*list->get(i), fmt::format("versions[{}]", i));
        if (!version) return std::unexpected(version.error());
        registry.versions.push_back(std::move(*version));
    }
    return registry;
}

Registry load_registry() {
    auto registry = parse_registry(registry_text());
    if (!registry) {
        // A fault of the program itself, never of the player's input: the embedded text is fixed.
        std::fprintf(stderr, "the built-in versions.toml is invalid: %s\n", registry.error().c_str());
        std::abort();
    }
    return std::move(*registry);
}

std::optional<KnownVersion> find_known_version(const Registry& registry, std::string_view digest) {
    // The first match in registry order wins if a digest is listed twice. Upper and lower case
    // digits are equal here, and the caller gets a copy of the entry.
    for (const auto& version : registry.versions)
        if (ascii::equal_ignoring_case(version.xex_sha256, digest)) return version;
    return std::nullopt;
}

std::string digest_to_hex(std::span<const std::uint8_t> bytes) { return util::hex_string(bytes); }

std::optional<XexInfo> parse_xex_header(std::span<const std::uint8_t> bytes) {
    const std::size_t n = bytes.size();
    // At least 24 bytes are needed because the entry count is read from bytes 20 to 23, and this
    // also keeps n - 20 below from wrapping.
    if (n < 24 || bytes[0] != 'X' || bytes[1] != 'E' || bytes[2] != 'X' || bytes[3] != '2') return std::nullopt;
    const std::uint32_t header_size = be32(bytes, 8);
    // The file's own count is capped by what was read, which keeps each entry's key in range but
    // not its value. With n = 28 the cap is (28 - 20) / 8 = 1, and the key at bytes 24 to 27 can
    // be read.
    const std::uint64_t examined = std::min<std::uint64_t>(be32(bytes, 20), (n - 20) / 8);
    for (std::uint64_t i = 0; i < examined; ++i) {
        if (be32(bytes, 24 + 8 * i) != EXECUTION_INFO_KEY) continue;
        // The value needs four more bytes than the key. In the example with n = 28, entry 0 would
        // need 32 bytes, so the header is rejected.
        if (32 + 8 * i > n) return std::nullopt;
        // Kept in 64 bits so that adding 16 to a large offset cannot wrap around and pass the next
        // check.
        const std::uint64_t record = be32(bytes, 28 + 8 * i);
        // The offset counts from the start of the file, and all 16 bytes of the record must lie in
        // the part that was read. The first entry with the wanted key decides: if its record is
        // out of range, no later entry is tried.
        if (record + 16 > n) return std::nullopt;
        return XexInfo{be32(bytes, record), be32(bytes, record + 12), header_size};
    }
    return std::nullopt;
}

std::string_view status_name(CheckStatus status) {
    switch (status) {
    case CheckStatus::Ok: return "ok";
    case CheckStatus::UnsupportedVersion: return "unsupportedVersion";
    case CheckStatus::WrongGame: return "wrongGame";
    case CheckStatus::NotADirectory: return "notADirectory";
    case CheckStatus::NotADiscImage: return "notADiscImage";
    case CheckStatus::MissingXexInImage: return "missingXexInImage";
    case CheckStatus::MissingXex: return "missingXex";
    case CheckStatus::InvalidXex: return "invalidXex";
    }
    // Gives a value outside the enum a name too, so the function returns in every case.
    return "invalidXex";
}

nlohmann::ordered_json to_json(const GameSourceCheck& check) {
    // The status and folder come first in every answer. The cases below add just the fields that
    // recognise fills for that status, and the ordered JSON type keeps the keys in the order they
    // are added.
    nlohmann::ordered_json json = {{"status", status_name(check.status)}, {"folder", check.folder}};
    switch (check.status) {
    case CheckStatus::Ok:
        json["titleId"] = check.title_id;
        json["mediaId"] = check.media_id;
        json["versionId"] = check.version_id;
        json["versionName"] = check.version_name;
        json["languages"] = check.languages;
        break;
    case CheckStatus::UnsupportedVersion:
        json["titleId"] = check.title_id;
        json["mediaId"] = check.media_id;
        json["languages"] = check.languages;
        json["xexSha256"] = check.xex_sha256;
        json["imageSha256"] = check.image_sha256;
        break;
    case CheckStatus::WrongGame: json["titleId"] = check.title_id; break;
    default: break;
    }
    return json;
}

std::string serialize_game_check(const GameSourceCheck& check) {
    // Folder texts are already valid UTF-8; `replace` keeps a stray byte from ever aborting the answer.
    return to_json(check).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

GameSourceCheck inspect_game_source(const fs::path& path, const Registry& registry) {
    std::error_code ec;
    // Follows symlinks, so a link to an image or a folder is treated as its target. A missing
    // path, a failed query or a special file such as a pipe matches neither test and ends as
    // NotADirectory.
    auto kind = fs::status(path, ec);
    if (fs::is_regular_file(kind)) return inspect_disc_image(path, registry);
    if (fs::is_directory(kind)) return inspect_folder(path, registry);
    return with_status(CheckStatus::NotADirectory, platform::path_text(path));
}

std::optional<fs::path> find_game_folder(const fs::path& path) {
    // The folder itself is preferred to its subfolders, and the search below goes one level deep.
    if (is_existing_file(path / XEX_NAME)) return path;
    std::error_code ec;
    fs::directory_iterator it(path, ec);
    if (ec) return std::nullopt;
    std::vector<fs::path> subfolders;
    // A failing increment turns the iterator into the end iterator, so a listing that breaks off
    // still offers the subfolders found so far.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        // A separate error code, so that an entry whose kind cannot be told is left out without
        // ending the listing.
        std::error_code kind_error;
        if (it->is_directory(kind_error)) subfolders.push_back(it->path());
    }
    // Directory order is not fixed, so sorting makes the choice repeatable: with the executable in
    // both disc1 and disc2, disc1 is returned.
    std::sort(subfolders.begin(), subfolders.end());
    for (const auto& folder : subfolders)
        if (is_existing_file(folder / XEX_NAME)) return folder;
    return std::nullopt;
}

std::optional<std::string> language_from_file_name(std::string_view name) {
    constexpr std::string_view prefix = "Coalesced_", suffix = ".bin";
    if (name.size() < prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
        return std::nullopt;
    // The prefix has 10 characters and the suffix 4, so Coalesced_int.bin with its 17 gives the 3
    // characters from position 10, turned into INT. Coalesced_.bin gives an empty code, which is
    // still a result. The prefix and suffix must match in case.
    return ascii::to_upper(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
}

std::vector<std::string> collect_disc_languages(const std::vector<disc_image::DirEntry>& entries) {
    std::vector<std::string> codes;
    for (const auto& entry : entries)
        if (auto code = language_from_file_name(entry.name)) codes.push_back(std::move(*code));
    sort_codes(codes);
    return codes;
}

std::vector<std::string> collect_folder_languages(const fs::path& folder) {
    std::vector<std::string> codes;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // A missing or unreadable language folder gives no codes and is not an error, as with a disc
    // image.
    if (ec) return codes;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().native();
        // The conversion replaces invalid bytes, so a name that comes out changed was not valid.
        if (platform::lossy_utf8(name) != name) continue; // names that are not valid Unicode are skipped
        if (auto code = language_from_file_name(name)) codes.push_back(std::move(*code));
    }
    sort_codes(codes);
    return codes;
}

std::expected<RecognisedBuild, builder::BuildError>
recognise_game_folder(const std::optional<std::string>& game_folder, const Registry& registry) {
    // One answer for a folder that is not set, a failed check and an unknown version, so the
    // reason is lost here. Callers that need it use inspect_game_source.
    const auto unsupported = std::unexpected(builder::BuildError::of(builder::BuildError::Kind::UnsupportedGame));
    if (!game_folder) return unsupported;
    GameSourceCheck check = inspect_game_source(fs::path(*game_folder), registry);
    if (check.status != CheckStatus::Ok) return unsupported;
    // The check carries only the id and name of the version, so the full entry with its manifest
    // is looked up again by id. The folder returned is the one where default.xex was found.
    for (const auto& version : registry.versions)
        if (version.id == check.version_id) return RecognisedBuild{fs::path(check.folder), version};
    return unsupported;
}

std::expected<RecognisedBuild, builder::BuildError> recognised_game_build() {
    auto paths = settings::settings_paths();
    // Trouble with the settings is reported as an I/O error, which keeps it apart from
    // UnsupportedGame. A game folder that is simply not set passes through and becomes
    // UnsupportedGame.
    if (!paths) return std::unexpected(builder::io_error(paths.error()));
    auto loaded = settings::load_settings(*paths);
    if (!loaded) return std::unexpected(builder::io_error(loaded.error()));
    return recognise_game_folder(loaded->game_folder, load_registry());
}

std::optional<fs::path> find_game_data_folder(std::span<const fs::path> candidates) {
    // The order of the candidates is their priority. The result is the candidate folder itself,
    // not the path of the file that proved it.
    for (const auto& candidate : candidates)
        if (is_existing_file(candidate / "StoneGame/CookedXbox360/SP_Bank_P.xxx")) return candidate;
    return std::nullopt;
}

} // namespace versions
