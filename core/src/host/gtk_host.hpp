// The launcher's windows on GTK 3 and WebKitGTK: the configured windows with their web views, the pages'
// own origin, the bridge, events, file dialogs, the opener and automation by WebKitWebDriver.
#pragma once

#include "host/context.hpp"
#include "host/messages.hpp"
#include "app/dispatcher.hpp"
#include "platform/restart.hpp"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

typedef struct _WebKitWebContext WebKitWebContext;

namespace host {

struct HostWindow;

class GtkHost final : public lib::Host {
public:
    /// `automation`: the launcher was started by WebKitWebDriver and hands it the main view. `start_command`:
    /// how this process was started, for a restart after an update.
    explicit GtkHost(bool automation, platform::StartCommand start_command = {});
    ~GtkHost() override;
    GtkHost(const GtkHost&) = delete;
    GtkHost& operator=(const GtkHost&) = delete;

    /// Where the pages' commands go; set once, before `start`.
    void set_request_handler(std::function<void(lib::Request)> handler);

    /// Creates the web context and the windows created at start (on the main thread, after the toolkit is
    /// initialised). Hidden windows stay hidden until shown.
    std::expected<void, std::string> start(AppContext context);

    void emit(std::string_view event, std::string_view payload_json) override;
    std::expected<void, std::string> open(std::string_view address) override;
    std::expected<void, std::string> reveal(const std::filesystem::path& file) override;
    std::expected<void, std::string> show_folder(const std::filesystem::path& folder) override;
    std::optional<std::filesystem::path> dialog(const lib::DialogRequest& request) override;
    lib::DialogAnswer choose(const lib::DialogRequest& request) override;
    std::expected<void, std::string> window(std::string_view label, lib::WindowOp op) override;
    lib::WindowState window_state(std::string_view label) override;
    void on_close_request(std::string_view label, std::function<void()> hook) override;
    std::optional<std::filesystem::path> executable() override;
    std::expected<void, std::string> restart() override;

    // The rest is for the toolkit's callbacks, on the main thread.
    void handle_message(HostWindow& window, void* value, void* reply);
    void deliver_to(HostWindow& window, std::string encoded);
    void window_destroyed(HostWindow& window);
    /// Closes `window` as the window manager's close does (its close hook runs), at the next pass of the loop;
    /// a window already closing is left alone.
    void close_window(HostWindow& window);
    HostWindow* find(const std::string& label);
    void close_requested(HostWindow& window);
    void* automation_view();
    void flush_events();
    /// Answers every events request that has waited a few seconds with an empty batch, so its page asks again.
    void refresh_waiting();

private:
    bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
    template <class T> T run_on_main(std::function<T()> task);
    std::expected<void, std::string> window_on_main(const std::string& label, lib::WindowOp op);
    lib::WindowState window_state_on_main(const std::string& label);
    std::expected<HostWindow*, std::string> create_window(const WindowConfig& config);
    void show_dialog(const lib::DialogRequest& request, std::function<void(lib::DialogAnswer)> done);
    void start_listening(HostWindow& window, const std::string& page, void* reply, void* context);
    void send_batch(HostWindow& window);

    bool automation_;
    platform::StartCommand start_command_;
    std::thread::id main_thread_;
    AppContext context_;
    std::vector<std::string> bridge_pages_; ///< the only documents that get the bridge and are answered
    std::string token_;
    WebKitWebContext* web_context_ = nullptr;
    unsigned refresh_source_ = 0; ///< the timer of refresh_waiting
    std::function<void(lib::Request)> handler_;
    std::map<std::string, std::unique_ptr<HostWindow>, std::less<>> windows_;
    std::map<std::string, std::function<void()>, std::less<>> close_hooks_;
    EventQueue events_;
};

} // namespace host
