/*
 * Checks the opener against a real D-Bus exchange instead of the user's desktop. The fixture
 * starts a private bus and answers as the file manager from a second thread, because the opener
 * blocks the test thread until its reply arrives. The mutex guards the readiness flag and the
 * recorded calls, which both threads use.
 */
#include "platform/opener.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// A file manager on a private session bus that notes each call it gets as "METHOD URI".
class FakeFileManager {
  public:
    FakeFileManager() {
        bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
        // Also points DBUS_SESSION_BUS_ADDRESS at the private bus, which is how the opener's
        // session bus lookup ends up here.
        g_test_dbus_up(bus_);
        address_ = g_test_dbus_get_bus_address(bus_);
        serving_ = std::thread([this] { serve(); });
        std::unique_lock lock(mutex_);
        // Returning earlier would let a test call the name before it is served, sending the opener
        // to its fallback.
        ready_.wait(lock, [this] { return owned_; });
    }
    ~FakeFileManager() {
        // The loop must stop before the join, which would otherwise wait forever; the bus goes
        // down last, after the serving thread has dropped its connection.
        g_main_loop_quit(loop_);
        serving_.join();
        g_test_dbus_down(bus_);
        g_object_unref(bus_);
    }
    std::vector<std::string> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

  private:
    // GDBus checks incoming arguments against this signature, so it has to match the opener's
    // tuple of a string array and a string.
    static constexpr const char* introspection =
        "<node><interface name='org.freedesktop.FileManager1'>"
        "<method name='ShowFolders'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
        "<method name='ShowItems'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
        "</interface></node>";

    void serve() {
        GMainContext* context = g_main_context_new();
        // Method calls are dispatched in the context that is thread-default at registration, so
        // this must come before the object is registered.
        g_main_context_push_thread_default(context);
        loop_ = g_main_loop_new(context, FALSE);
        GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
            address_.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(introspection, nullptr);
        static const GDBusInterfaceVTable vtable = {
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
               GDBusMethodInvocation* invocation, gpointer self) {
                const gchar** uris = nullptr;
                const gchar* startup = nullptr;
                // The strings are borrowed from the parameters; only the array itself is
                // allocated, hence the single g_free.
                g_variant_get(parameters, "(^a&s&s)", &uris, &startup);
                auto* manager = static_cast<FakeFileManager*>(self);
                {
                    std::lock_guard lock(manager->mutex_);
                    for (auto uri = uris; uri && *uri; ++uri)
                        manager->calls_.push_back(std::string(method) + " " + *uri);
                }
                g_free(uris);
                // Replying after the note is stored means the opener's call cannot return before
                // calls() would show it. A null value sends an empty reply.
                g_dbus_method_invocation_return_value(invocation, nullptr);
            },
            nullptr, nullptr, {}};
        g_dbus_connection_register_object(connection, "/org/freedesktop/FileManager1", info->interfaces[0], &vtable,
                                          this, nullptr, nullptr);
        // The name is requested after the object is registered, so a caller that reaches the name
        // also finds the object.
        GVariant* reply = g_dbus_connection_call_sync(
            connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.freedesktop.FileManager1", 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
            nullptr);
        if (reply) g_variant_unref(reply);
        {
            std::lock_guard lock(mutex_);
            owned_ = true;
        }
        ready_.notify_all();
        g_main_loop_run(loop_);
        g_dbus_node_info_unref(info);
        g_object_unref(connection);
        g_main_loop_unref(loop_);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    GTestDBus* bus_ = nullptr;
    std::string address_;
    GMainLoop* loop_ = nullptr;
    std::thread serving_;
    std::mutex mutex_;
    std::condition_variable ready_;
    bool owned_ = false;
    std::vector<std::string> calls_;
};

TEST(Opener, FoldersAndItemsGoToTheFileManagerOnTheSessionBus) {
    FakeFileManager manager;
    // Success alone could also come from the fallback, so the recorded calls are what prove the
    // route. The space in "some saves" must arrive as "some%20saves".
    ASSERT_TRUE(platform::show_folder_in_file_manager("/tmp/some saves/B13EBABEBABEBABE"));
    ASSERT_TRUE(platform::reveal_in_file_manager("/tmp/report 1.zip"));
    EXPECT_EQ(manager.calls(), (std::vector<std::string>{"ShowFolders file:///tmp/some%20saves/B13EBABEBABEBABE",
                                                         "ShowItems file:///tmp/report%201.zip"}));
}

} // namespace
