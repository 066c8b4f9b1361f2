/*
 * Feeds bytes to libcrypto's SHA-256 and, for two digests of one stream, shares the work between
 * two threads over a fixed pool of buffers. The caller fills a buffer and commits it, its index is
 * queued for both lanes, and the lane that finishes last puts it back on the free list. One mutex
 * guards the queues, holder counts, free list and end flag, while hashing runs outside it. Each
 * lane's hasher belongs to its thread until stop() has joined it, so the digests are read only
 * after that.
 */
#include "util/sha256.hpp"

#include "util/text.hpp"
#include "platform/files.hpp"

#include <algorithm>
#include <utility>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <openssl/evp.h>

namespace sha256 {

namespace {
// Each buffer is a chunk in flight; enough of them that the reader rarely waits for the hashing threads.
constexpr std::size_t BUFFER_COUNT = 8;
// 1 MiB, so a DigestPairWriter allocates 8 MiB of buffers when it is constructed.
constexpr std::size_t BUFFER_SIZE = 1 << 20;

[[noreturn]] void crypto_failure(const char* what) {
    // libcrypto fails here only when it cannot allocate or has no SHA-256 at all.
    std::fprintf(stderr, "libcrypto: %s failed\n", what);
    std::abort();
}
} // namespace

struct Hasher::Context {
    EVP_MD_CTX* ctx = nullptr;
    ~Context() { EVP_MD_CTX_free(ctx); }
};

Hasher::Hasher() : context_(std::make_unique<Context>()) {
    context_->ctx = EVP_MD_CTX_new();
    if (!context_->ctx || EVP_DigestInit_ex(context_->ctx, EVP_sha256(), nullptr) != 1)
        crypto_failure("SHA-256 initialisation");
}

// Defaulted here and not in the header, because unique_ptr can only delete Context where its
// definition is known.
Hasher::~Hasher() = default;
// The moved-from hasher is left without a Context, so it may be destroyed but not fed or finished.
Hasher::Hasher(Hasher&& other) noexcept = default;

void Hasher::update(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    if (EVP_DigestUpdate(context_->ctx, bytes.data(), bytes.size()) != 1) crypto_failure("SHA-256 update");
}

void Hasher::update(std::string_view bytes) {
    update(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::error_code Hasher::update_file(const std::filesystem::path& file) {
    // Chunks are hashed as they arrive, so a read that fails halfway has already changed the
    // digest.
    auto read = platform::read_file_chunks(file, [this](std::string_view chunk) { update(chunk); });
    return read ? std::error_code() : read.error();
}

Digest Hasher::finish() {
    Digest digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context_->ctx, digest.data(), &length) != 1 || length != digest.size())
        crypto_failure("SHA-256 final");
    return digest;
}

std::string Hasher::finish_hex() { return util::hex_string(finish()); }

std::string hex_digest(std::span<const std::uint8_t> bytes) {
    Hasher hasher;
    hasher.update(bytes);
    return hasher.finish_hex();
}

std::string hex_digest(std::string_view bytes) {
    Hasher hasher;
    hasher.update(bytes);
    return hasher.finish_hex();
}

DigestPairWriter::DigestPairWriter(std::uint64_t skip)
    : buffers_(BUFFER_COUNT, std::vector<std::uint8_t>(BUFFER_SIZE)), holders_(BUFFER_COUNT, 0) {
    for (std::size_t i = 0; i < BUFFER_COUNT; ++i) free_.push_back(i);
    // Set before the threads start: from then on skip_remaining is used by its lane alone, without
    // the lock.
    lanes_[1].skip_remaining = skip;
    for (auto& lane : lanes_) lane.thread = std::thread([this, &lane] { run_lane(lane); });
}

DigestPairWriter::~DigestPairWriter() { stop(); }

void DigestPairWriter::stop() {
    {
        // The flag is set under the mutex so that a lane between testing its condition and falling
        // asleep cannot miss the wake-up. A second call is harmless, as joined threads are no
        // longer joinable; the destructor relies on this after finish().
        std::lock_guard lock(mutex_);
        ended_ = true;
    }
    lane_ready_.notify_all();
    for (auto& lane : lanes_)
        if (lane.thread.joinable()) lane.thread.join();
}

void DigestPairWriter::run_lane(Lane& lane) {
    for (;;) {
        std::pair<std::size_t, std::size_t> chunk;
        {
            std::unique_lock lock(mutex_);
            lane_ready_.wait(lock, [&] { return !lane.queue.empty() || ended_; });
            // Leaves only when the queue is empty, so chunks committed before the end are still
            // hashed.
            if (lane.queue.empty()) return;
            chunk = lane.queue.front();
            lane.queue.pop_front();
        }
        auto [index, length] = chunk;
        std::span<const std::uint8_t> bytes(buffers_[index].data(), length);
        // With a skip of 1048577 and full buffers, the first chunk is dropped whole and leaves 1,
        // the second loses one byte, and later chunks go in complete.
        std::uint64_t dropped = std::min<std::uint64_t>(lane.skip_remaining, bytes.size());
        lane.skip_remaining -= dropped;
        lane.hasher.update(bytes.subspan(dropped));
        bool released = false;
        {
            std::lock_guard lock(mutex_);
            if (--holders_[index] == 0) {
                free_.push_back(index);
                released = true;
            }
        }
        if (released) buffer_free_.notify_one();
    }
}

std::span<std::uint8_t> DigestPairWriter::next_buffer() {
    std::unique_lock lock(mutex_);
    // SIZE_MAX means that no buffer is in the caller's hands. Calling again before commit() gives
    // the same buffer, not another one.
    if (filling_ == SIZE_MAX) {
        buffer_free_.wait(lock, [&] { return !free_.empty(); });
        filling_ = free_.front();
        free_.pop_front();
    }
    return buffers_[filling_];
}

void DigestPairWriter::commit(std::size_t size) {
    {
        std::lock_guard lock(mutex_);
        if (filling_ == SIZE_MAX) return;
        std::size_t index = std::exchange(filling_, SIZE_MAX);
        size = std::min(size, buffers_[index].size());
        // An empty chunk goes to no lane, so nobody would release its buffer; it is put back here.
        if (size == 0) {
            free_.push_front(index);
            return;
        }
        // Both lanes are counted before either can see the chunk, as the count and the queues
        // change under one lock.
        holders_[index] = 2;
        for (auto& lane : lanes_) lane.queue.emplace_back(index, size);
    }
    lane_ready_.notify_all();
}

void DigestPairWriter::write(std::span<const std::uint8_t> chunk) {
    while (!chunk.empty()) {
        auto buffer = next_buffer();
        std::size_t n = std::min(buffer.size(), chunk.size());
        std::memcpy(buffer.data(), chunk.data(), n);
        commit(n);
        chunk = chunk.subspan(n);
    }
}

DigestPair DigestPairWriter::finish() {
    // The joins must come first: they let both lanes drain their queues and make their hashers'
    // final state visible to this thread.
    stop();
    return DigestPair{lanes_[0].hasher.finish_hex(), lanes_[1].hasher.finish_hex()};
}

} // namespace sha256
