// The application context: the configuration of core/app.json (identity, windows, security policy, the
// pages' grants, the updater's endpoint and key) together with the embedded front end.
#pragma once

#include "host/assets.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace host {

/// One window of the configuration. Sizes are logical pixels.
struct WindowConfig {
    std::string label;
    std::string url; ///< page under the own origin, e.g. "index.html"
    std::string title;
    bool create = true; ///< created at start (false: created when asked for)
    bool visible = true;
    int width = 800;
    int height = 600;
    std::optional<int> min_width;
    std::optional<int> min_height;
    bool center = true;
    bool dark = false;
    std::array<std::uint8_t, 4> background{255, 255, 255, 255}; ///< red, green, blue, alpha
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool decorations = true;
    bool focus = true;
    bool drag_drop = true;
    bool zoom_hotkeys = false;
    bool devtools = false;
};

struct AppContext {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowConfig> windows;
    std::string csp;                       ///< sent with every HTML page
    std::vector<std::string> page_windows; ///< labels whose pages get the bridge
    std::vector<std::string> update_endpoints;
    std::string update_pubkey;
    std::span<const EmbeddedFile> assets;
};

/// Reads a configuration document; fails with a text naming the first missing or malformed value.
std::expected<AppContext, std::string> parse_app_context(std::string_view config_json);

/// The window of this label in the configuration, or null.
const WindowConfig* find_window(const AppContext& context, std::string_view label);

/// Whether pages shown in the window of this label may use the bridge.
bool window_has_bridge(const AppContext& context, std::string_view label);

/// The addresses of the pages that get the bridge: the configured pages of the windows that have it, and the
/// origin's root (which serves index.html). No other document of the origin gets it, whatever it is.
std::vector<std::string> bridge_pages(const AppContext& context);

} // namespace host

namespace lib {

/// Builds the application context from the configuration built into the program and the embedded front end.
std::expected<host::AppContext, std::string> create_app_context();

} // namespace lib
