/*
 * Hands addresses and paths to the desktop through GIO. A path becomes a file URI and goes to the
 * file manager in a blocking D-Bus call; a failed connection, an error reply or a timeout makes
 * that call return false, and the default handler is tried instead. Only the handler's error text
 * reaches the caller.
 */
#include "platform/opener.hpp"

#include <gio/gio.h>
#include <memory>

namespace platform {

namespace {

struct GErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

// Takes ownership of the error and copies its text before freeing it; null gives a fixed text.
std::string take_message(GError* error) {
    ErrorPtr owned(error);
    return owned ? std::string(owned->message) : std::string("unknown error");
}

std::string file_uri(const std::filesystem::path& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    char* uri = g_file_get_uri(file);
    std::string text(uri);
    g_free(uri);
    g_object_unref(file);
    return text;
}

bool call_file_manager(const char* method, const std::filesystem::path& path) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        // Called to free the error; the text is dropped because the caller falls back.
        take_message(error);
        return false;
    }
    std::string uri = file_uri(path);
    const char* uris[] = {uri.c_str(), nullptr};
    // The call consumes the floating argument tuple and waits at most 5000 ms.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        method, g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    g_object_unref(bus);
    if (!reply) {
        take_message(error);
        return false;
    }
    g_variant_unref(reply);
    return true;
}

} // namespace

std::expected<void, std::string> open_with_default_handler(std::string_view address) {
    std::string text(address);
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error))
        return std::unexpected(take_message(error));
    return {};
}

std::expected<void, std::string> reveal_in_file_manager(const std::filesystem::path& file) {
    if (call_file_manager("ShowItems", file)) return {};
    auto folder = file.parent_path();
    // A bare name such as "report.zip" has an empty parent, so the current folder is opened.
    if (folder.empty()) folder = ".";
    return open_with_default_handler(file_uri(folder));
}

std::expected<void, std::string> show_folder_in_file_manager(const std::filesystem::path& folder) {
    if (call_file_manager("ShowFolders", folder)) return {};
    return open_with_default_handler(file_uri(folder));
}

} // namespace platform
