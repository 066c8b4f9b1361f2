// The application: the five shared states, the host, and the async runtime's two pools.
#pragma once

#include "app/host.hpp"
#include "app/locked.hpp"
#include "online/tavrine.hpp"
#include "update/updater.hpp"

#include <asio/thread_pool.hpp>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace lib {

/// The five process-wide states, created once in this order and living as long as the application.
struct SharedStates {
    /// True while the game runs; the game supervisor keeps its own reference to the same flag.
    std::shared_ptr<std::atomic<bool>> game_process = std::make_shared<std::atomic<bool>>(false);
    tavrine::Tavrine tavrine;
    /// Generation of the service events channel; each start or stop adds one.
    std::atomic<std::uint64_t> tavrine_events{0};
    Locked<std::optional<std::filesystem::path>> last_diagnostic;
    updater::UpdateState update_state;
};

/// Sizes of the async runtime's pools.
std::size_t worker_pool_size();
std::size_t blocking_pool_size();

/// A thread pool of a fixed size whose threads start with the first task posted to it, so that a process
/// that never hands work to the pool (the developer tool answering on its own thread) does not pay for
/// starting and ending them.
class LazyPool {
public:
    explicit LazyPool(std::size_t size) : size_(size) {}
    /// The pool, started on first use. Callable from any thread.
    asio::thread_pool& get();
    /// Waits for the pool's tasks to finish, if it was ever started.
    void join();

private:
    std::size_t size_;
    std::mutex mutex_;
    std::unique_ptr<asio::thread_pool> pool_;
};

/// The application handle every command receives.
struct App {
    explicit App(Host& host);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    Host& host;
    SharedStates states;
    LazyPool workers;  ///< command tasks, the events channel, watchdogs
    LazyPool blocking; ///< the kit build, the diagnostic archive, card listings for diagnostics
};

/// Runs a task on the worker pool. Anything the task throws is caught and dropped.
void spawn(App& app, std::function<void()> task);

/// Runs a task on the blocking pool. Anything the task throws is caught and dropped.
void spawn_blocking(App& app, std::function<void()> task);

/// Emits an event whose payload is a JSON value.
void emit_json(App& app, std::string_view event, const nlohmann::ordered_json& payload);

} // namespace lib
