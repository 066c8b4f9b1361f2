// The launcher with a few extra commands, for the end-to-end tests and the benchmarks only:
//   test_emit {event, payload, count, numbered, then}   emits `count` events from a worker thread (numbered: the
//                                       payload is {"n": i, "payload": payload}), then from the same thread one
//                                       event named `then` (when given) with a null payload; answers null at once
//   test_reject {value}                 rejects with `value` as given
//   test_window {label, op}             a window operation, then answers the window's state
//   test_window {label, ops}            the operations one after the other without a pause, then the state
//   test_dialog {kind, title, filterName, extensions, proposedName}   a file dialog from a worker (a place that
//                                       is not a local file rejects with its text)
//   test_close_hook {label}             emits "window-close-requested" with the label when the player closes it
//   test_gamepad_attach {vendor, product, name}   attaches a virtual controller; answers its handle
//   test_gamepad_button {handle, button, pressed} presses or releases a button ("south", "dpadUp", ...)
//   test_gamepad_axis {handle, axis, value}       moves an axis ("leftX", "leftY" up positive, ...)
// With ORVAN_TEST_NO_GAMEPAD=1 in the environment the gamepad thread is not started.
// Every other request goes to the real dispatcher.
#include "host/run.hpp"
#include "platform/controllers.hpp"
#include "platform/process.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

using lib::Json;

std::string text_of(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

Json state_json(const lib::WindowState& state) {
    return {{"exists", state.exists}, {"visible", state.visible}, {"minimized", state.minimized},
            {"focused", state.focused}};
}

std::optional<lib::WindowOp> window_op(const std::string& name) {
    for (auto op : {lib::WindowOp::Open, lib::WindowOp::Show, lib::WindowOp::Hide, lib::WindowOp::Minimize,
                    lib::WindowOp::Restore, lib::WindowOp::Focus, lib::WindowOp::Close})
        if (lib::window_op_name(op) == name) return op;
    return std::nullopt;
}

lib::DialogRequest dialog_request(const Json& args) {
    lib::DialogRequest request;
    std::string kind = args.value("kind", "open");
    request.kind = kind == "folder" ? lib::DialogKind::PickFolder
                   : kind == "save" ? lib::DialogKind::SaveFile
                                    : lib::DialogKind::OpenFile;
    request.title = args.value("title", "");
    request.filter_name = args.value("filterName", "");
    request.extensions = args.value("extensions", std::vector<std::string>{});
    request.proposed_name = args.value("proposedName", "");
    return request;
}

platform::PadButton pad_button(const std::string& name) {
    using platform::PadButton;
    static const std::pair<const char*, PadButton> names[] = {
        {"south", PadButton::South}, {"east", PadButton::East}, {"west", PadButton::West},
        {"north", PadButton::North}, {"back", PadButton::Back}, {"guide", PadButton::Guide},
        {"start", PadButton::Start}, {"leftStick", PadButton::LeftStick}, {"rightStick", PadButton::RightStick},
        {"leftShoulder", PadButton::LeftShoulder}, {"rightShoulder", PadButton::RightShoulder},
        {"dpadUp", PadButton::DpadUp}, {"dpadDown", PadButton::DpadDown}, {"dpadLeft", PadButton::DpadLeft},
        {"dpadRight", PadButton::DpadRight}};
    for (auto [text, button] : names)
        if (name == text) return button;
    return PadButton::Other;
}

platform::PadAxis pad_axis(const std::string& name) {
    using platform::PadAxis;
    static const std::pair<const char*, PadAxis> names[] = {
        {"leftX", PadAxis::LeftX}, {"leftY", PadAxis::LeftY}, {"rightX", PadAxis::RightX},
        {"rightY", PadAxis::RightY}, {"leftTrigger", PadAxis::LeftTrigger}, {"rightTrigger", PadAxis::RightTrigger}};
    for (auto [text, axis] : names)
        if (name == text) return axis;
    return PadAxis::Other;
}

// Answers true when the request was one of the test commands.
bool serve_test_command(lib::App& app, lib::Request& request) {
    const Json args = request.payload && request.payload->is_object() ? *request.payload : Json::object();
    auto ok = [&](const Json& value) { request.respond({true, text_of(value)}); };
    if (request.cmd == "test_emit") {
        std::string event = args.value("event", "test-event");
        std::string payload = text_of(args.value("payload", Json(nullptr)));
        long count = args.value("count", 1L);
        bool numbered = args.value("numbered", false);
        std::string then = args.value("then", std::string());
        lib::spawn(app, [&app, event, payload, count, numbered, then] {
            for (long i = 0; i < count; ++i)
                app.host.emit(event, numbered ? R"({"n":)" + std::to_string(i) + R"(,"payload":)" + payload + "}" : payload);
            if (!then.empty()) app.host.emit(then, "null");
        });
        ok(nullptr);
    } else if (request.cmd == "test_leak") {
        // A block nothing refers to once the worker that made it is done: a sanitized build must report it when
        // the launcher ends.
        lib::spawn(app, [bytes = args.value("bytes", 64), respond = request.respond] {
            char* volatile lost = new char[bytes];
            lost[0] = 1;
            respond({true, "null"});
        });
    } else if (request.cmd == "test_reject") {
        request.respond({false, text_of(args.value("value", Json(nullptr)))});
    } else if (request.cmd == "test_window") {
        std::string label = args.value("label", "main");
        auto ops = args.value("ops", std::vector<std::string>{args.value("op", std::string())});
        for (const auto& name : ops) {
            auto op = window_op(name);
            if (!op) continue;
            auto done = app.host.window(label, *op);
            if (!done) return request.respond({false, text_of(done.error())}), true;
        }
        ok(state_json(app.host.window_state(label)));
    } else if (request.cmd == "test_close_hook") {
        std::string label = args.value("label", "update");
        app.host.on_close_request(label, [&app, label] { lib::emit_json(app, "window-close-requested", label); });
        ok(nullptr);
    } else if (request.cmd == "test_dialog") {
        lib::spawn(app, [&app, dialog = dialog_request(args), respond = request.respond] {
            auto answer = app.host.choose(dialog);
            if (!answer) respond({false, text_of(answer.error().text)});
            else respond({true, *answer ? text_of((*answer)->string()) : "null"});
        });
    } else if (request.cmd == "test_gamepad_attach") {
        auto handle = platform::attach_virtual_controller(args.value("vendor", 0), args.value("product", 0),
                                                          args.value("name", std::string("Virtual Controller")), true);
        if (!handle) return request.respond({false, text_of(handle.error())}), true;
        ok(*handle);
    } else if (request.cmd == "test_gamepad_button") {
        ok(platform::set_virtual_button(args.value("handle", 0), pad_button(args.value("button", "")),
                                        args.value("pressed", true)));
    } else if (request.cmd == "test_gamepad_axis") {
        ok(platform::set_virtual_axis(args.value("handle", 0), pad_axis(args.value("axis", "")),
                                      args.value("value", 0.0f)));
    } else {
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    lib::RunOptions options{argc, argv};
    const char* no_gamepad = std::getenv("ORVAN_TEST_NO_GAMEPAD");
    options.gamepad_thread = !(no_gamepad && std::strcmp(no_gamepad, "1") == 0);
    options.handler = [](lib::App& app, lib::Request request) {
        if (!serve_test_command(app, request)) lib::dispatch(app, std::move(request));
    };
    platform::end_process(lib::run(options));
}
