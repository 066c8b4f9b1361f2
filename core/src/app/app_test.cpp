/*
 * Checks that LazyPool starts no thread before its first task and runs what it is given, and that
 * an App creates no threads by itself. The tests compare thread counts of the whole process, so
 * nothing else may start or end threads meanwhile.
 */
#include "app/app.hpp"

#include "fake_host.hpp"

#include <asio/post.hpp>
#include <atomic>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <thread>

namespace {

// Linux lists one entry per thread of the process in this folder, so the number of entries is the
// number of live threads.
std::size_t thread_count() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

TEST(LazyPool, StartsItsThreadsWithTheFirstTaskAndRunsEveryTask) {
    const std::size_t before = thread_count();
    lib::LazyPool pool(3);
    EXPECT_EQ(thread_count(), before);
    pool.join(); // a pool never started has nothing to wait for

    std::atomic<int> ran = 0;
    std::promise<std::thread::id> where;
    asio::post(pool.get(), [&] {
        where.set_value(std::this_thread::get_id());
        ++ran;
    });
    for (int i = 0; i < 20; ++i) asio::post(pool.get(), [&] { ++ran; });
    // Waiting on the future proves a task has run, so the pool is surely started before the
    // threads are counted.
    EXPECT_NE(where.get_future().get(), std::this_thread::get_id());
    EXPECT_EQ(thread_count(), before + 3);
    pool.join();
    // One first task and 20 from the loop make 21; join has waited for them.
    EXPECT_EQ(ran.load(), 21);
}

TEST(LazyPool, AnApplicationThatSpawnsNothingStartsNoThread) {
    const std::size_t before = thread_count();
    testing_support::FakeHost host;
    {
        lib::App app(host);
        EXPECT_EQ(thread_count(), before);
        // A worker task may hand work to the blocking pool; both finish before the application ends.
        std::atomic<bool> done = false;
        lib::spawn(app, [&] { lib::spawn_blocking(app, [&] { done = true; }); });
        // Workers go first: the blocking task is only posted once the worker task runs.
        app.workers.join();
        app.blocking.join();
        EXPECT_TRUE(done.load());
    }
    EXPECT_EQ(thread_count(), before);
}

} // namespace
