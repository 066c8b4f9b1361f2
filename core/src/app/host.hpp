// What the core needs of the windowed host: events to the pages, windows, dialogs, the opener and the file
// manager. The launcher's host implements it on GTK and WebKit; the developer tool and the tests implement it
// without windows.
#pragma once

#include <nlohmann/json.hpp>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lib {

enum class WindowOp { Open, Show, Hide, Minimize, Restore, Focus, Close };

/// The name of a window operation as the developer tool prints it ("show", "restore", ...).
std::string_view window_op_name(WindowOp op);

/// What a window looks like right now; `exists` false for a window that is not open.
struct WindowState {
    bool exists = false;
    bool visible = false;
    /// Minimised, or a minimise the window manager has not carried out yet: restoring it brings it back either way.
    bool minimized = false;
    bool focused = false;
};

enum class DialogKind { PickFolder, OpenFile, SaveFile };

/// A native file dialog. `filter_name` and `extensions` (without dots) restrict the files shown;
/// `proposed_name` is the file name a save dialog starts with.
struct DialogRequest {
    DialogKind kind = DialogKind::OpenFile;
    std::string title;
    std::string filter_name;
    std::vector<std::string> extensions;
    std::string proposed_name;
};

/// A dialog answer naming a place that is not a local file (a network location, for one); `text` says which.
struct NotLocalFile {
    std::string text;
};

/// What a file dialog answered: the chosen path, nothing when cancelled, or a place that is not a local file.
using DialogAnswer = std::expected<std::optional<std::filesystem::path>, NotLocalFile>;

class Host {
public:
    virtual ~Host() = default;

    /// Sends one event with its JSON payload text to every window. Callable from any thread; events from
    /// one thread arrive in the order they were sent. The text is copied before the call returns, so a
    /// caller may reuse its buffer for the next event.
    virtual void emit(std::string_view event, std::string_view payload_json) = 0;

    /// Opens an address with the system's default handler; fails with the handler's error text.
    virtual std::expected<void, std::string> open(std::string_view address) = 0;

    /// Shows a file selected in the file manager; fails with the error text of starting it.
    virtual std::expected<void, std::string> reveal(const std::filesystem::path& file) = 0;

    /// Opens a folder itself (not an item selected in it) in the file manager; fails with the error text of
    /// starting it. Hosts without a file manager refuse.
    virtual std::expected<void, std::string> show_folder(const std::filesystem::path& folder) {
        (void)folder;
        return std::unexpected(std::string("no file manager is available"));
    }

    /// Runs a file dialog and answers the chosen path, or nothing when cancelled. Blocks the calling worker
    /// until the player answers; never call it from the main thread.
    virtual std::optional<std::filesystem::path> dialog(const DialogRequest& request) = 0;

    /// The same dialog, telling a chosen place that is not a local file apart from a cancel. Hosts that can
    /// only answer local files keep this default.
    virtual DialogAnswer choose(const DialogRequest& request) { return dialog(request); }

    /// A window operation on the window with this label ("main" or "update"); callable from any thread.
    virtual std::expected<void, std::string> window(std::string_view label, WindowOp op) = 0;

    /// The current state of the window with this label.
    virtual WindowState window_state(std::string_view label) = 0;

    /// Runs `hook` on the main thread each time the player asks to close the window with this label; the
    /// window closes afterwards. A later call replaces the hook. Hosts without windows ignore it.
    virtual void on_close_request(std::string_view label, std::function<void()> hook) {
        (void)label;
        (void)hook;
    }

    /// The executable this process was started from, remembered at start (before any update could replace
    /// it); nothing when unknown.
    virtual std::optional<std::filesystem::path> executable() { return std::nullopt; }

    /// Replaces this process, on the main thread, by the remembered executable with the remembered
    /// arguments (same process id). Returns only when that failed, with the reason.
    virtual std::expected<void, std::string> restart() {
        return std::unexpected(std::string("this launcher cannot restart itself"));
    }
};

/// Emits an event whose payload is a JSON value (text that is not UTF-8 is replaced).
void emit_json(Host& host, std::string_view event, const nlohmann::ordered_json& payload);

} // namespace lib
