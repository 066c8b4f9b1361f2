/*
 * Turns the configuration's JSON into an AppContext and answers which windows and pages get the
 * bridge. Parsing goes from identity to windows, then security and the updater, and returns the
 * first error it meets in that order. Optional members go through one helper that leaves the
 * target's default in place when the member is absent, so the defaults in the structs are the
 * configuration's defaults. The bridge queries work on the finished context alone, and the
 * embedded files are attached last.
 */
#include "host/context.hpp"
#include "util/strict_json.hpp"

#include "util/ascii.hpp"
#include "host/app_config.hpp"
#include "host/messages.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace host {

namespace {

using Json = nlohmann::json;

// Reads an optional member of the expected type; a member of another type is an error.
template <class T> std::expected<void, std::string> read(const Json& object, const char* key, T& target) {
    // An absent member counts as success and leaves target as it was. A member that is present but
    // null is not absent: for a string or a number it fails as a wrong type.
    auto it = object.find(key);
    if (it == object.end()) return {};
    try {
        target = it->get<T>();
    } catch (const Json::exception&) {
        return std::unexpected(std::string("the configuration's \"") + key + "\" has the wrong type");
    }
    return {};
}

std::expected<std::array<std::uint8_t, 4>, std::string> parse_colour(const std::string& text) {
    auto bad = std::unexpected("the colour \"" + text + "\" is not #rrggbb or #rrggbbaa");
    if ((text.size() != 7 && text.size() != 9) || text[0] != '#') return bad;
    // Alpha starts opaque, so the six-digit form needs to fill only the first three bytes.
    std::array<std::uint8_t, 4> rgba{0, 0, 0, 255};
    // i advances by one digit pair, and the + 1 skips the '#'. In "#0a0b0c80", i = 6 reads "80"
    // into rgba[3] as 128; with seven characters the loop stops before i = 6.
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        int high = ascii::hex_value(text[i + 1]), low = ascii::hex_value(text[i + 2]);
        if (high < 0 || low < 0) return bad;
        rgba[i / 2] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return rgba;
}

std::expected<WindowConfig, std::string> parse_window(const Json& item) {
    if (!item.is_object()) return std::unexpected(std::string("a window of the configuration is not an object"));
    WindowConfig w;
    std::string theme, background;
    // Read into plain integers because the fields are optional; the contains checks below keep an
    // absent minimum empty instead of turning it into 0.
    int min_width = 0, min_height = 0;
    // The braced list runs all the reads before the loop looks at a result. With several wrong
    // types, the error reported is the first in this list's order, not in the document's.
    for (auto result : {read(item, "label", w.label), read(item, "url", w.url), read(item, "title", w.title),
                        read(item, "create", w.create), read(item, "visible", w.visible),
                        read(item, "width", w.width), read(item, "height", w.height),
                        read(item, "minWidth", min_width), read(item, "minHeight", min_height),
                        read(item, "center", w.center), read(item, "theme", theme),
                        read(item, "backgroundColor", background), read(item, "resizable", w.resizable),
                        read(item, "maximizable", w.maximizable), read(item, "minimizable", w.minimizable),
                        read(item, "closable", w.closable), read(item, "decorations", w.decorations),
                        read(item, "focus", w.focus), read(item, "dragDrop", w.drag_drop),
                        read(item, "zoomHotkeys", w.zoom_hotkeys), read(item, "devtools", w.devtools)})
        if (!result) return std::unexpected(result.error());
    if (w.label.empty() || w.url.empty()) return std::unexpected(std::string("a window needs a label and a url"));
    // An absent width or height keeps its positive default, so only a written value of zero or
    // less fails here.
    if (w.width <= 0 || w.height <= 0) return std::unexpected("the window " + w.label + " has no size");
    if (item.contains("minWidth")) w.min_width = min_width;
    if (item.contains("minHeight")) w.min_height = min_height;
    // The match is exact: an absent theme or another spelling, such as "Dark", gives a light
    // window.
    w.dark = theme == "dark";
    // An empty string counts as absent and keeps the default opaque white.
    if (!background.empty()) {
        auto rgba = parse_colour(background);
        if (!rgba) return std::unexpected(rgba.error());
        w.background = *rgba;
    }
    return w;
}

} // namespace

std::expected<AppContext, std::string> parse_app_context(std::string_view config_json) {
    auto parsed = util::parse_bounded_json(config_json);
    // A failed parse becomes a JSON null, so text that is not JSON and JSON that is not an object
    // end in the same message.
    const Json config = parsed ? Json(*parsed) : Json();
    if (!config.is_object())
        return std::unexpected(std::string("the configuration is not a JSON object"));
    AppContext context;
    for (auto result : {read(config, "productName", context.product_name), read(config, "version", context.version),
                        read(config, "identifier", context.identifier)})
        if (!result) return std::unexpected(result.error());
    // The fields start empty, so a missing member and an empty string are refused alike.
    if (context.product_name.empty() || context.version.empty() || context.identifier.empty())
        return std::unexpected(std::string("the configuration lacks the product name, version or identifier"));

    // A missing section is replaced by an empty one, so its loops run zero times and the defaults
    // stay.
    const Json app = config.value("app", Json::object());
    for (const auto& item : app.value("windows", Json::array())) {
        auto window = parse_window(item);
        if (!window) return std::unexpected(window.error());
        context.windows.push_back(std::move(*window));
    }
    // Runs after all windows are read, so a malformed window is reported before a missing main
    // one.
    if (!find_window(context, "main")) return std::unexpected(std::string("the configuration has no window main"));

    const Json security = app.value("security", Json::object());
    if (auto r = read(security, "csp", context.csp); !r) return std::unexpected(r.error());
    for (const auto& capability : security.value("capabilities", Json::array())) {
        // Only capabilities marked local grant the bridge; without the flag the entry is skipped,
        // not refused.
        if (!capability.is_object() || !capability.value("local", false)) continue;
        std::vector<std::string> labels;
        if (auto r = read(capability, "windows", labels); !r) return std::unexpected(r.error());
        // Labels are added in document order and are not compared with the configured windows.
        context.page_windows.insert(context.page_windows.end(), labels.begin(), labels.end());
    }

    const Json updater = config.value("plugins", Json::object()).value("updater", Json::object());
    for (auto result : {read(updater, "endpoints", context.update_endpoints), read(updater, "pubkey", context.update_pubkey)})
        if (!result) return std::unexpected(result.error());
    return context;
}

// With repeated labels the first window wins. The pointer leads into context.windows and is valid
// only while that vector lives and does not change.
const WindowConfig* find_window(const AppContext& context, std::string_view label) {
    for (const auto& window : context.windows)
        if (window.label == label) return &window;
    return nullptr;
}

// Compares whole labels with letter case, so "Main" is not "main".
bool window_has_bridge(const AppContext& context, std::string_view label) {
    return std::ranges::find(context.page_windows, label) != context.page_windows.end();
}

std::vector<std::string> bridge_pages(const AppContext& context) {
    std::vector<std::string> pages{std::string(OWN_ORIGIN) + "/"};
    // Starts from the configured windows, so a granted label without a window adds no page. The
    // slash is put in here, so url is written without a leading one.
    for (const auto& window : context.windows)
        if (window_has_bridge(context, window.label)) pages.push_back(std::string(OWN_ORIGIN) + "/" + window.url);
    return pages;
}

} // namespace host

namespace lib {

std::expected<host::AppContext, std::string> create_app_context() {
    auto context = host::parse_app_context(host::APP_CONFIG_JSON);
    // parse_app_context leaves assets empty; they are set only on success, as a view of the
    // embedded table and not a copy.
    if (context) context->assets = host::embedded_files();
    return context;
}

} // namespace lib
