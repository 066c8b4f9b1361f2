// Benchmark driver: starts the launcher's events channel in a windowless application and ends as soon as
// COUNT "tavrine-event" events have reached the host, so that the benchmark times it from process start to
// end as it times curl. The service address comes from TAVRINE_API_URL and the account from the identity in
// the usual saves folder; with TOKEN the channel starts with that session token held (no sign-in).
// Usage: test-tavrine-events-driver COUNT [TOKEN]   (prints "events N"; status 1 when fewer came in 120 s)
#include "app/commands.hpp"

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
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s COUNT [TOKEN]\n", argv[0]);
        return 2;
    }
    std::size_t count = std::stoul(argv[1]);
    auto* host = new CountingHost;
    host->wanted = count;
    auto* app = new lib::App(*host); // lives until _exit
    if (argc == 3) {
        std::lock_guard lock(app->states.tavrine.token_mutex);
        app->states.tavrine.token = argv[2];
    }
    lib::cmd_tavrine_events_start(*app, lib::Args{});
    std::unique_lock lock(host->mutex);
    bool done = host->changed.wait_for(lock, std::chrono::seconds(120), [&] { return host->events >= count; });
    std::printf("events %zu\n", host->events);
    std::fflush(stdout);
    _exit(done ? 0 : 1);
}
