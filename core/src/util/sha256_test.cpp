/*
 * Checks the hasher against known digests, then uses the one-shot hex_digest as the reference for
 * everything fed in pieces, from files or through the two-lane writer. The sizes are chosen around
 * the writer's 1 MiB buffers and around the point where the skip ends. The last test counts the
 * process's threads through /proc, so it needs Linux and no other threads starting or ending
 * meanwhile.
 */
#include "util/sha256.hpp"

#include "temp_env.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iterator>
#include <random>
#include <thread>

namespace {

using testing_support::TempDir;
using testing_support::write_file;

constexpr const char* EMPTY = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// The seed is fixed and the standard defines mt19937's output, so the bytes are the same in each
// run, and a shorter sample is the beginning of a longer one.
std::vector<std::uint8_t> sample(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    std::mt19937 random(7);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    return bytes;
}

TEST(Sha256, KnownDigests) {
    EXPECT_EQ(sha256::hex_digest(std::string_view()), EMPTY);
    EXPECT_EQ(sha256::hex_digest(std::string_view("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256, FilesAndTextFeedOneDigest) {
    TempDir dir;
    const auto bytes = sample(200000);
    const std::string content(bytes.begin(), bytes.end());
    write_file(dir.path() / "f", content);

    sha256::Hasher hasher;
    hasher.update(std::string_view("key:"));
    // An error_code converts to true when it holds an error, so false here means the file was
    // read.
    ASSERT_FALSE(hasher.update_file(dir.path() / "f"));
    // The length is given because a view made from the bare literal would be empty.
    hasher.update(std::string_view("\0", 1));
    EXPECT_EQ(hasher.finish_hex(), sha256::hex_digest("key:" + content + std::string(1, '\0')));

    sha256::Hasher missing;
    EXPECT_EQ(missing.update_file(dir.path() / "missing"), std::errc::no_such_file_or_directory);
    sha256::Hasher folder;
    EXPECT_EQ(folder.update_file(dir.path()), std::errc::is_a_directory);
}

TEST(DigestPairWriter, MatchesTheTwoDigestsOfTheWholeAndTheTail) {
    // Three full buffers and a remainder, so large cases end in a partly filled buffer.
    const auto data = sample(3 * (1 << 20) + 12345);
    struct Case {
        std::size_t size;
        std::uint64_t skip;
        std::size_t chunk; // how the caller writes: chunks of this size
    } cases[] = {
        {0, 0, 1},
        {100, 0, 7},
        {100, 99, 7},
        {100, 100, 64},
        {100, 1000, 64},          // skipping past the end: the digest of no bytes
        {data.size(), 0x4000, 8192},
        {data.size(), 0x4000, (1 << 20) + 3}, // chunks larger than the writer's buffers
        {data.size(), (1 << 20) + 1, 1 << 20},
    };
    // In the case of 100 bytes, skip 99 and chunks of 7, fourteen chunks use up 98 bytes of the
    // skip; the last chunk holds two bytes, loses one and leaves one for the second digest. With
    // chunks of 1048579 bytes, each full chunk is split into commits of 1048576 and 3 bytes.
    for (const auto& c : cases) {
        std::span<const std::uint8_t> all(data.data(), c.size);
        sha256::DigestPairWriter writer(c.skip);
        for (std::size_t at = 0; at < all.size(); at += c.chunk) writer.write(all.subspan(at, std::min(c.chunk, all.size() - at)));
        auto pair = writer.finish();
        EXPECT_EQ(pair.all, sha256::hex_digest(all)) << c.size << "/" << c.skip;
        // subspan() must not start beyond the end, so a skip past the data is turned into an empty
        // tail first.
        auto tail = c.skip >= all.size() ? std::span<const std::uint8_t>() : all.subspan(c.skip);
        EXPECT_EQ(pair.after_skip, sha256::hex_digest(tail)) << c.size << "/" << c.skip;
    }
}

TEST(DigestPairWriter, ReadingStraightIntoItsBuffersGivesTheSameDigests) {
    const auto data = sample(10 * (1 << 20) + 5);
    sha256::DigestPairWriter writer(0x4000);
    std::size_t at = 0;
    while (at < data.size()) {
        auto buffer = writer.next_buffer();
        // At most 300000 bytes go into a buffer, so the lanes must respect the committed length
        // and not hash the whole buffer. The data takes 35 commits, more than the eight buffers,
        // which forces reuse.
        std::size_t n = std::min<std::size_t>({buffer.size(), data.size() - at, 300000});
        std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(at), n, buffer.begin());
        writer.commit(n);
        at += n;
    }
    writer.next_buffer();
    writer.commit(0); // an empty chunk at the end changes nothing
    auto pair = writer.finish();
    EXPECT_EQ(pair.all, sha256::hex_digest(data));
    EXPECT_EQ(pair.after_skip, sha256::hex_digest(std::span(data).subspan(0x4000)));
}

// The directory has one entry per thread of the process, the calling one included.
std::size_t thread_count() {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                                  std::filesystem::directory_iterator()));
}

// A joined thread leaves /proc/self/task a moment after the join returns: wait for the count, with a bound.
bool thread_count_returns_to(std::size_t count) {
    // The bound turns a thread that never ends into a failed test instead of an endless wait.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (thread_count() != count) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::yield();
    }
    return true;
}

TEST(DigestPairWriter, AnAbandonedWriterStopsItsThreads) {
    const auto data = sample(20 * (1 << 20));
    const auto before = thread_count();
    for (int i = 0; i < 20; ++i) {
        {
            sha256::DigestPairWriter writer(0);
            // 20 MiB is more than the pool holds, so write() has to reuse buffers, and lanes may
            // still have chunks queued when the writer is destroyed.
            writer.write(data);
            ASSERT_EQ(thread_count(), before + 2) << "a writer hashes on two threads of its own";
        } // abandoned mid-stream, without finish()
        ASSERT_TRUE(thread_count_returns_to(before)) << "round " << i << ": " << thread_count() << " threads, "
                                                      << before << " before";
    }
}

} // namespace
