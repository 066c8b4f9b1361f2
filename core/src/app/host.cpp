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

} // namespace lib
