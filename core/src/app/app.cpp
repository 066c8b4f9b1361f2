#include "app/app.hpp"

#include <algorithm>
#include <asio/post.hpp>
#include <thread>

namespace lib {

std::size_t worker_pool_size() {
    std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    return std::max<std::size_t>(8, 2 * cores);
}

std::size_t blocking_pool_size() { return std::max(4u, std::thread::hardware_concurrency()); }

App::App(Host& h) : host(h), workers(worker_pool_size()), blocking(blocking_pool_size()) {
    tavrine::init_tavrine(states.tavrine);
}

asio::thread_pool& LazyPool::get() {
    std::lock_guard lock(mutex_);
    if (!pool_) pool_ = std::make_unique<asio::thread_pool>(size_);
    return *pool_;
}

void LazyPool::join() {
    asio::thread_pool* pool = nullptr;
    {
        std::lock_guard lock(mutex_);
        pool = pool_.get();
    }
    if (pool) pool->join();
}

App::~App() {
    // Worker tasks may still hand work to the blocking pool (starting it): join the workers first.
    workers.join();
    blocking.join();
}

namespace {
void post_guarded(LazyPool& pool, std::function<void()> task) {
    asio::post(pool.get(), [task = std::move(task)] {
        try {
            task();
        } catch (...) {
            // A task never takes the pool down; its command has answered or will never answer.
        }
    });
}
} // namespace

void spawn(App& app, std::function<void()> task) { post_guarded(app.workers, std::move(task)); }

void spawn_blocking(App& app, std::function<void()> task) { post_guarded(app.blocking, std::move(task)); }

void emit_json(App& app, std::string_view event, const nlohmann::ordered_json& payload) {
    emit_json(app.host, event, payload);
}

} // namespace lib
