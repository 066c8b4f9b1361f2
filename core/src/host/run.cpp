#include "host/run.hpp"

#include "host/gtk_host.hpp"
#include "app/startup.hpp"

#include <cstdio>
#include <cstring>
#include <gtk/gtk.h>
#include <optional>
#include <pthread.h>
#include <string_view>

namespace lib {

namespace {

constexpr std::size_t CONTEXT_STACK_SIZE = 8 * 1024 * 1024;

int fail_start(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    return 101;
}

bool wants_automation(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--automation") return true;
    return false;
}

struct ContextSlot {
    std::optional<std::expected<host::AppContext, std::string>> result;
};

void* context_thread(void* data) {
    auto* slot = static_cast<ContextSlot*>(data);
    try {
        slot->result = create_context_on_thread();
    } catch (const std::exception& e) {
        slot->result = std::unexpected(std::string(e.what()));
    } catch (...) {
        slot->result = std::unexpected(std::string("unknown failure"));
    }
    return nullptr;
}

// Builds the application context on a thread with an 8 MiB stack and waits for it.
std::expected<host::AppContext, int> build_context() {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, CONTEXT_STACK_SIZE);
    ContextSlot slot;
    pthread_t thread;
    int error = pthread_create(&thread, &attributes, context_thread, &slot);
    pthread_attr_destroy(&attributes);
    if (error != 0)
        return std::unexpected(fail_start(std::string("unable to create thread with 8MiB stack: ") + std::strerror(error)));
    pthread_setname_np(thread, "orvan-context");
    pthread_join(thread, nullptr);
    if (!slot.result || !*slot.result)
        return std::unexpected(fail_start("the generated application context failed during creation: " +
                                          (slot.result ? slot.result->error() : std::string("no result"))));
    return std::move(**slot.result);
}

} // namespace

std::expected<host::AppContext, std::string> create_context_on_thread() { return create_app_context(); }

int run(const RunOptions& options) {
    constexpr const char* FAILED = "error while running the Orvan launcher: ";
    int argc = options.argc;
    char** argv = options.argv;
    // Remembered before anything else: an update replaces the file and restarts with the same arguments.
    auto start_command = platform::remember_start(argc, argv);
    bool automation = wants_automation(argc, argv);
    if (!gtk_init_check(&argc, &argv)) return fail_start(std::string(FAILED) + "cannot open the display");

    // The host stands in for the framework: its dialogs, its opener (with link-click handling in every
    // page) and the restart after an update.
    auto* host = new host::GtkHost(automation, std::move(start_command));
    // The application handle with the five shared states lives as long as the process.
    auto* app = new App(*host);
    host->set_request_handler([app, handler = options.handler](Request request) { handler(*app, std::move(request)); });

    auto context = build_context();
    if (!context) return context.error();

    if (auto started = host->start(std::move(*context)); !started) return fail_start(FAILED + started.error());
    setup_app(*app, {.gamepad_thread = options.gamepad_thread});
    gtk_main();
    return 0;
}

} // namespace lib
