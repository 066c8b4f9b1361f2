// Prints the dispatcher's command table as JSON, for the page tests that check the pages' calls against it:
// [{"name", "mode": "sync"|"async", "args": [{"key", "kind"}]}] in table order.
#include "app/dispatcher.hpp"

#include <iostream>

namespace {

const char* kind_name(lib::ArgKind kind) {
    switch (kind) {
    case lib::ArgKind::Text: return "text";
    case lib::ArgKind::OptionalText: return "optionalText";
    case lib::ArgKind::Boolean: return "boolean";
    case lib::ArgKind::OptionalBoolean: return "optionalBoolean";
    case lib::ArgKind::TextList: return "textList";
    case lib::ArgKind::AnyJson: return "anyJson";
    case lib::ArgKind::Settings: return "settings";
    }
    return "unknown";
}

} // namespace

int main() {
    lib::Json table = lib::Json::array();
    for (const auto& command : lib::command_table()) {
        lib::Json args = lib::Json::array();
        for (const auto& arg : command.args) args.push_back({{"key", arg.key}, {"kind", kind_name(arg.kind)}});
        table.push_back({{"name", command.name},
                         {"mode", command.mode == lib::Mode::Sync ? "sync" : "async"},
                         {"args", std::move(args)}});
    }
    std::cout << table.dump(1) << '\n';
}
