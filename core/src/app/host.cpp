/*
 * Gives window operations their printed names and sends JSON values to a host as event text.
 */
#include "app/host.hpp"

namespace lib {

std::string_view window_op_name(WindowOp op) {
    switch (op) {
    case WindowOp::Open: return "open";
    case WindowOp::Show: return "show";
    case WindowOp::Hide: return "hide";
    case WindowOp::Minimize: return "minimize";
    case WindowOp::Restore: return "restore";
    case WindowOp::Focus: return "focus";
    case WindowOp::Close: return "close";
    }
    return "show";
}

void emit_json(Host& host, std::string_view event, const nlohmann::ordered_json& payload) {
    // An indent of -1 writes everything on one line; with the default error handler, invalid UTF-8
    // would throw here.
    host.emit(event, payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

} // namespace lib
