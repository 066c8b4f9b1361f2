// The bodies of the pages' commands, one adapter each from the dispatcher's arguments to its feature's
// functions. Each feature keeps its adapters in lib/commands_<feature>.cpp.
#pragma once

#include "lib/dispatcher.hpp"

namespace lib {

// Links and the service server (commands_core.cpp).
Answer cmd_open_tavrine_site(App& app, const Args& args);
Answer cmd_open_tavrine_blog(App& app, const Args& args);
Answer cmd_open_tavrine_discord(App& app, const Args& args);
Answer cmd_open_notice_link(App& app, const Args& args);
Answer cmd_tavrine_server(App& app, const Args& args);
Answer cmd_tavrine_server_set(App& app, const Args& args);
// Events channel and update state (commands_core.cpp).
Answer cmd_tavrine_events_start(App& app, const Args& args);
Answer cmd_tavrine_events_stop(App& app, const Args& args);
Answer cmd_update_state(App& app, const Args& args);

// The compiler (commands_build.cpp).
Answer cmd_get_compiler_status(App& app, const Args& args);
Answer cmd_install_compiler(App& app, const Args& args);

} // namespace lib
