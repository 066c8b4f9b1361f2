// SHA-256 on OpenSSL's libcrypto (which uses the processor's SHA instructions where present), and the
// two-digest pass over one stream that the game check needs.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace sha256 {

using Digest = std::array<std::uint8_t, 32>;

/// An incremental SHA-256.
class Hasher {
public:
    Hasher();
    ~Hasher();
    Hasher(Hasher&& other) noexcept;
    Hasher& operator=(Hasher&&) = delete;
    Hasher(const Hasher&) = delete;
    Hasher& operator=(const Hasher&) = delete;

    void update(std::span<const std::uint8_t> bytes);
    void update(std::string_view bytes);
    /// Adds a whole file's bytes; fails with the system error and leaves the digest in an unknown state.
    std::error_code update_file(const std::filesystem::path& file);
    /// The digest of everything fed so far; the hasher must not be fed afterwards.
    Digest finish();
    /// finish() as 64 lower-case hexadecimal digits.
    std::string finish_hex();

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

/// The digest of one byte string as 64 lower-case hexadecimal digits.
std::string hex_digest(std::span<const std::uint8_t> bytes);
std::string hex_digest(std::string_view bytes);

/// The two digests of a stream: of every byte, and of the bytes that follow the first `skip` bytes.
struct DigestPair {
    std::string all;        ///< lower-case hexadecimal
    std::string after_skip; ///< lower-case hexadecimal; the digest of no bytes when the stream is not longer
};

/// A byte sink that computes a DigestPair in one pass: each chunk goes to both digests, the second one
/// dropping the first `skip` bytes of the stream. The two digests are computed on two threads of their own
/// while the caller reads the next chunk, so a caller that reads straight into next_buffer() gets both
/// digests in about the time of one.
class DigestPairWriter {
public:
    explicit DigestPairWriter(std::uint64_t skip);
    ~DigestPairWriter();
    DigestPairWriter(const DigestPairWriter&) = delete;
    DigestPairWriter& operator=(const DigestPairWriter&) = delete;

    /// A buffer to read the next chunk into; waits while the hashing threads still hold every buffer.
    /// Valid until the matching commit().
    std::span<std::uint8_t> next_buffer();
    /// Hands the first `size` bytes of the buffer from next_buffer() to both digests.
    void commit(std::size_t size);
    /// Copies a chunk of any size in; the whole chunk is always accepted.
    void write(std::span<const std::uint8_t> chunk);
    /// Ends the stream and answers the two digests; call it once, after the last chunk.
    DigestPair finish();

private:
    struct Lane {
        Hasher hasher;
        std::uint64_t skip_remaining = 0;
        std::deque<std::pair<std::size_t, std::size_t>> queue; ///< (buffer, length)
        std::thread thread;
    };
    void run_lane(Lane& lane);
    void stop();

    std::vector<std::vector<std::uint8_t>> buffers_;
    std::vector<int> holders_; ///< per buffer: how many lanes still hash it
    std::deque<std::size_t> free_;
    std::size_t filling_ = SIZE_MAX;
    bool ended_ = false;
    std::mutex mutex_;
    std::condition_variable lane_ready_;
    std::condition_variable buffer_free_;
    Lane lanes_[2];
};

} // namespace sha256
