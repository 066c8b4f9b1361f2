// A host without windows for unit tests: records events, opened links, revealed files and window operations.
#pragma once

#include "app/host.hpp"

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

/// Makes an object that lives until the process ends, for a host or an app that a thread a test leaves behind
/// may still use after the test. It stays reachable from a static list, so the leak checker does not count it.
template <class T, class... Args> T& kept_for_the_process(Args&&... args) {
    // Never destroyed, not even at exit, where such a thread may still be running.
    static auto* guard = new std::mutex;
    static auto* kept = new std::vector<T*>;
    std::lock_guard lock(*guard);
    return *kept->emplace_back(new T(std::forward<Args>(args)...));
}


class FakeHost final : public lib::Host {
public:
    void emit(std::string_view event, std::string_view payload_json) override {
        std::lock_guard lock(mutex);
        events.emplace_back(std::string(event), std::string(payload_json));
        changed.notify_all();
    }
    std::expected<void, std::string> open(std::string_view address) override {
        std::lock_guard lock(mutex);
        opened.emplace_back(address);
        if (open_error) return std::unexpected(*open_error);
        return {};
    }
    std::expected<void, std::string> reveal(const std::filesystem::path& file) override {
        std::lock_guard lock(mutex);
        revealed.push_back(file);
        return {};
    }
    std::expected<void, std::string> show_folder(const std::filesystem::path& folder) override {
        std::lock_guard lock(mutex);
        shown_folders.push_back(folder);
        return {};
    }
    std::optional<std::filesystem::path> dialog(const lib::DialogRequest& request) override {
        std::lock_guard lock(mutex);
        dialogs.push_back(request);
        return dialog_answer;
    }
    std::expected<void, std::string> window(std::string_view label, lib::WindowOp op) override {
        std::lock_guard lock(mutex);
        window_ops.emplace_back(std::string(label), op);
        if (auto it = windows.find(label); it != windows.end()) {
            if (op == lib::WindowOp::Minimize) it->second.minimized = true;
            if (op == lib::WindowOp::Restore) it->second.minimized = false;
            if (op == lib::WindowOp::Focus) it->second.focused = true;
        }
        changed.notify_all();
        return {};
    }
    /// The state of a window listed in `windows`; a window not listed does not exist.
    lib::WindowState window_state(std::string_view label) override {
        std::lock_guard lock(mutex);
        auto it = windows.find(label);
        return it == windows.end() ? lib::WindowState{} : it->second;
    }

    /// Waits until `count` events have arrived; answers whether they did. The limit only ends a test that would
    /// hang: a loaded machine under the sanitizers may take seconds.
    bool wait_events(size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(120), [&] { return events.size() >= count; });
    }
    /// Waits until `count` window operations have been asked for; answers whether they were (same limit).
    bool wait_window_ops(size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(120), [&] { return window_ops.size() >= count; });
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<std::string, std::string>> events;
    std::vector<std::string> opened;
    std::optional<std::string> open_error;
    std::vector<std::filesystem::path> revealed;
    std::vector<std::filesystem::path> shown_folders;
    std::vector<lib::DialogRequest> dialogs;
    std::optional<std::filesystem::path> dialog_answer;
    std::vector<std::pair<std::string, lib::WindowOp>> window_ops;
    std::map<std::string, lib::WindowState, std::less<>> windows;
};

} // namespace testing_support
