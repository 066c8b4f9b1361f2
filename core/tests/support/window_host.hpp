// A host for the update tests whose windows open, hide and close as the launcher's do.
#pragma once

#include "app/host.hpp"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

using lib::WindowOp;

// Windows that open, hide and close as the launcher's do, with the close hook and the operations recorded.
class WindowHost final : public lib::Host {
public:
    WindowHost() { windows["main"] = {true, false, false, false}; }
    void emit(std::string_view event, std::string_view payload) override {
        std::lock_guard lock(mutex);
        events.emplace_back(std::string(event), std::string(payload));
    }
    std::expected<void, std::string> open(std::string_view) override { return {}; }
    std::expected<void, std::string> reveal(const std::filesystem::path&) override { return {}; }
    std::optional<std::filesystem::path> dialog(const lib::DialogRequest&) override { return std::nullopt; }
    std::expected<void, std::string> window(std::string_view label, WindowOp op) override {
        std::lock_guard lock(mutex);
        ops.emplace_back(std::string(label), op);
        if (label == "update" && op == WindowOp::Open && refuse_update_window)
            return std::unexpected(std::string("no display"));
        auto& w = windows[std::string(label)];
        switch (op) {
        case WindowOp::Open: w = {true, true, false, true}; break;
        case WindowOp::Show: w.visible = w.exists; break;
        case WindowOp::Hide: w.visible = false; break;
        case WindowOp::Close: w = {}; break;
        default: break;
        }
        changed.notify_all();
        return {};
    }
    lib::WindowState window_state(std::string_view label) override {
        std::lock_guard lock(mutex);
        return windows[std::string(label)];
    }
    void on_close_request(std::string_view label, std::function<void()> hook) override {
        std::lock_guard lock(mutex);
        close_hooks[std::string(label)] = std::move(hook);
    }
    std::expected<void, std::string> restart() override {
        std::lock_guard lock(mutex);
        ++restarts;
        return std::unexpected(std::string("restarted"));
    }
    bool visible(const std::string& label) { return window_state(label).visible; }
    /// Waits until the window `label` shows; answers whether it did. The limit only ends a test that would hang.
    bool wait_visible(const std::string& label, std::chrono::seconds limit = std::chrono::seconds(120)) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return windows[label].visible; });
    }

    std::mutex mutex;
    std::condition_variable changed;
    bool refuse_update_window = false;
    std::map<std::string, lib::WindowState, std::less<>> windows;
    std::vector<std::pair<std::string, WindowOp>> ops;
    std::vector<std::pair<std::string, std::string>> events;
    std::map<std::string, std::function<void()>, std::less<>> close_hooks;
    int restarts = 0;
};

} // namespace testing_support
