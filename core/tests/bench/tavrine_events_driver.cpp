// Benchmark driver: starts the launcher's events channel in a windowless application and answers how long
// it took until COUNT "tavrine-event" events had reached the host. The service address comes from
// TAVRINE_API_URL and the account from the identity in the usual saves folder.
// Usage: test-tavrine-events-driver COUNT   (prints "events N seconds S")
#include "lib/commands.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <unistd.h>

namespace {

class CountingHost final : public lib::Host {
public:
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t events = 0;
    std::size_t wanted = 0;

    void emit(std::string_view event, std::string_view) override {
        if (event != "tavrine-event") return;
        std::lock_guard lock(mutex);
        // Wake the waiting thread only at the end, so the count costs the channel nothing.
        if (++events == wanted) changed.notify_all();
    }
    std::expected<void, std::string> open(std::string_view) override { return {}; }
    std::expected<void, std::string> reveal(const std::filesystem::path&) override { return {}; }
    std::optional<std::filesystem::path> dialog(const lib::DialogRequest&) override { return std::nullopt; }
    std::expected<void, std::string> window(std::string_view, lib::WindowOp) override { return {}; }
    lib::WindowState window_state(std::string_view) override { return {}; }
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s COUNT\n", argv[0]);
        return 2;
    }
    std::size_t count = std::stoul(argv[1]);
    auto* host = new CountingHost;
    host->wanted = count;
    auto* app = new lib::App(*host); // lives until _exit
    auto start = std::chrono::steady_clock::now();
    lib::cmd_tavrine_events_start(*app, lib::Args{});
    std::unique_lock lock(host->mutex);
    bool done = host->changed.wait_for(lock, std::chrono::seconds(120), [&] { return host->events >= count; });
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("events %zu seconds %.3f\n", host->events, seconds);
    std::fflush(stdout);
    _exit(done ? 0 : 1);
}
