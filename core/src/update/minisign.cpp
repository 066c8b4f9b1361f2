/*
 * Parses minisign keys and signatures and verifies a package against them. Text is split into
 * lines, the Base64 lines are decoded under an exact size limit, and the bytes are copied into
 * fixed-size fields. Verification then compares key ids, checks the signature over the content or
 * its hash, and checks the global signature over the first signature plus the trusted comment.
 * Only after that does it hand out the comment, from which comment_field reads single values.
 * Failures come back as message texts, not exceptions.
 */
#include "update/minisign.hpp"

#include <algorithm>
#include <sodium.h>
#include <vector>

namespace minisign {

namespace {

constexpr std::string_view UNTRUSTED = "untrusted comment: ";
constexpr std::string_view TRUSTED = "trusted comment: ";

// The static makes the library start once, on first use, even with several threads. sodium_init
// gives 1 when it was already started, so any result from 0 up counts as ready.
bool sodium_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Splits at LF and drops a CR before it. A final LF adds no empty line, but empty lines in between
// are kept: "a\n\nb\n" gives "a", "" and "b". The views point into the given text, which must
// outlive them.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::string key_id_text(const std::array<std::uint8_t, 8>& id) {
    // minisign prints the id as a little-endian 64-bit number in upper-case hexadecimal.
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    std::string text;
    // Starts at the last byte, the most significant one: bytes 01 02 03 04 05 06 07 08 give
    // "0807060504030201".
    for (int i = 7; i >= 0; --i) {
        text += DIGITS[id[i] >> 4];
        text += DIGITS[id[i] & 15];
    }
    return text;
}

} // namespace

std::expected<std::string, std::string> decode_base64(std::string_view text, std::size_t limit) {
    if (!sodium_ready()) return std::unexpected(std::string("the signature library could not start"));
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    // A cheap bound before anything is allocated. Four characters give at most three bytes, and
    // the slack of 3 leaves room for padding: with a limit of 42, 60 characters pass here and 64
    // do not. The exact check follows after decoding.
    if (text.size() / 4 * 3 > limit + 3) return std::unexpected(std::string("the Base64 text is too long"));
    std::string bytes(text.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    // When given an end pointer, libsodium stops at the first character it cannot use and still
    // reports success. Comparing that pointer with the end of the text is what refuses trailing
    // garbage.
    const char* end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(),
                          nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::unexpected(std::string("not valid Base64"));
    // Catches what the rough bound let through, such as 43 to 45 bytes for a limit of 42.
    if (length > limit) return std::unexpected(std::string("the Base64 text is too long"));
    bytes.resize(length);
    return bytes;
}

std::expected<PublicKey, std::string> parse_public_key(std::string_view text) {
    auto lines = lines_of(text);
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    // The comment line is optional and its text is ignored, since nothing signs it. After this
    // exactly one line, the key itself, must be left.
    if (lines.size() == 2 && lines[0].starts_with(UNTRUSTED)) lines.erase(lines.begin());
    if (lines.size() != 1) return std::unexpected(std::string("not a minisign public key"));
    auto raw = decode_base64(lines[0], 42);
    // The 42 bytes are the two letters "Ed", 8 bytes of key id and 32 bytes of key, hence the
    // offsets 2 and 10 below.
    if (!raw || raw->size() != 42 || raw->substr(0, 2) != "Ed")
        return std::unexpected(std::string("not a minisign public key"));
    PublicKey key;
    std::copy_n(raw->data() + 2, 8, key.key_id.begin());
    std::copy_n(raw->data() + 10, 32, key.key.begin());
    return key;
}

// Two layers of Base64: the outer one holds the key file's text, whose key line is Base64 again.
// Both failures give the same message, which names the update key as the cause.
std::expected<PublicKey, std::string> parse_public_key_base64(std::string_view base64) {
    auto text = decode_base64(base64, 1024);
    if (!text) return std::unexpected(std::string("the update key is not a minisign public key"));
    auto key = parse_public_key(*text);
    if (!key) return std::unexpected(std::string("the update key is not a minisign public key"));
    return key;
}

std::expected<Signature, std::string> parse_signature(std::string_view text) {
    auto lines = lines_of(text);
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    if (lines.size() != 4 || !lines[0].starts_with(UNTRUSTED) || !lines[2].starts_with(TRUSTED))
        return std::unexpected(std::string("the signature is not a minisign signature"));
    // The 74 bytes are a two-letter algorithm, 8 bytes of key id and a 64-byte signature.
    auto raw = decode_base64(lines[1], 74);
    if (!raw || raw->size() != 74) return std::unexpected(std::string("the signature is not a minisign signature"));
    Signature signature;
    std::string_view algorithm = std::string_view(*raw).substr(0, 2);
    // The letters differ only in case: "ED" means the hash was signed, "Ed" the content itself.
    // Anything else is refused, because verify would not know which bytes to check.
    if (algorithm == "ED") signature.prehashed = true;
    else if (algorithm != "Ed") return std::unexpected(std::string("the signature uses an unknown algorithm"));
    std::copy_n(raw->data() + 2, 8, signature.key_id.begin());
    std::copy_n(raw->data() + 10, 64, signature.signature.begin());
    // Kept without its prefix and otherwise unchanged, because the global signature covers exactly
    // this text.
    signature.trusted_comment = std::string(lines[2].substr(TRUSTED.size()));
    auto global = decode_base64(lines[3], 64);
    if (!global || global->size() != 64) return std::unexpected(std::string("the signature is not a minisign signature"));
    std::copy_n(global->data(), 64, signature.global_signature.begin());
    return signature;
}

std::expected<std::string, std::string> verify(const PublicKey& key, const Signature& signature,
                                               std::string_view bytes) {
    if (!sodium_ready()) return std::unexpected(std::string("the signature library could not start"));
    // The id is only a label, and equal ids prove nothing. Comparing them first gives a clearer
    // message than a failed signature check would.
    if (signature.key_id != key.key_id)
        return std::unexpected("the package is signed with another key (" + key_id_text(signature.key_id) +
                               ", expected " + key_id_text(key.key_id) + ")");
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t size = bytes.size();
    // Declared outside the branch because data may point into it until the signature check below.
    // Its 64 bytes are the BLAKE2b-512 length that the prehashed form signs.
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    if (signature.prehashed) {
        crypto_generichash_state state;
        crypto_generichash_init(&state, nullptr, 0, hash.size());
        crypto_generichash_update(&state, data, size);
        crypto_generichash_final(&state, hash.data(), hash.size());
        data = hash.data();
        size = hash.size();
    }
    if (crypto_sign_verify_detached(signature.signature.data(), data, size, key.key.data()) != 0)
        return std::unexpected(std::string("the package's signature does not match its content"));
    // The global signature covers the 64 signature bytes directly followed by the comment text.
    // This ties the comment to this one signature, so a comment taken from another signed file
    // fails here.
    std::string global(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
    global += signature.trusted_comment;
    if (crypto_sign_verify_detached(signature.global_signature.data(),
                                    reinterpret_cast<const unsigned char*>(global.data()), global.size(),
                                    key.key.data()) != 0)
        return std::unexpected(std::string("the signature's trusted comment has been changed"));
    return signature.trusted_comment;
}

std::expected<std::string, std::string> comment_field(std::string_view trusted_comment, std::string_view name) {
    std::optional<std::string> found;
    const std::string prefix = std::string(name) + ":";
    std::size_t at = 0;
    // For "version:0.6.15 platform:linux-x86_64" and the name "version", the first word matches
    // and gives "0.6.15". The loop still goes on to the end, because a second match must be an
    // error and not be silently ignored.
    while (at < trusted_comment.size()) {
        std::size_t start = trusted_comment.find_first_not_of(" \t", at);
        if (start == std::string_view::npos) break;
        std::size_t end = trusted_comment.find_first_of(" \t", start);
        // The last word has no blank after it; npos as the length then takes the rest of the text.
        std::string_view word = trusted_comment.substr(start, end == std::string_view::npos ? end : end - start);
        if (word.starts_with(prefix)) {
            if (found) return std::unexpected("the signed comment names " + std::string(name) + " twice");
            // An empty value, as in "version:", counts as found and is returned as empty text.
            found = std::string(word.substr(prefix.size()));
        }
        if (end == std::string_view::npos) break;
        at = end;
    }
    if (!found) return std::unexpected("the signed comment names no " + std::string(name));
    return *found;
}

} // namespace minisign
