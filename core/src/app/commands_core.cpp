/*
 * Adapters for links, the service server, the events channel and the update state. The command
 * table marks them Sync, so they answer on the dispatching thread; only the events channel moves
 * its work to a worker.
 */
#include "app/commands.hpp"
#include "online/links.hpp"

namespace lib {

namespace {
// Success carries no value, so the page receives null.
Answer null_or_text(const std::expected<void, std::string>& result) {
    if (!result) return fail(result.error());
    return Json(nullptr);
}
} // namespace

Answer cmd_open_tavrine_site(App& app, const Args&) { return null_or_text(open_tavrine_site(app)); }

Answer cmd_open_tavrine_blog(App& app, const Args& args) {
    return null_or_text(open_tavrine_blog(app, args.text("language")));
}

Answer cmd_open_tavrine_discord(App& app, const Args&) { return null_or_text(open_tavrine_discord(app)); }

Answer cmd_open_notice_link(App& app, const Args& args) {
    return null_or_text(open_notice_link(app, args.text("url")));
}

Answer cmd_tavrine_server(App& app, const Args&) { return tavrine_server(app.states.tavrine).serialize(); }

Answer cmd_tavrine_server_set(App& app, const Args& args) {
    return null_or_text(tavrine_server_set(app.states.tavrine, args.text("choice")));
}

Answer cmd_tavrine_events_start(App& app, const Args&) {
    // fetch_add returns the old value: from 4 the counter becomes 5, and this run is number 5.
    std::uint64_t generation = app.states.tavrine_events.fetch_add(1) + 1;
    // App's destructor joins the workers, so closing waits until this run returns.
    spawn(app, [&app, generation] { tavrine::run_events_channel(app, generation); });
    return Json(nullptr);
}

Answer cmd_tavrine_events_stop(App& app, const Args&) {
    // Only moves the counter on; it does not wait for a running channel task.
    app.states.tavrine_events.fetch_add(1);
    return Json(nullptr);
}

Answer cmd_update_state(App& app, const Args&) {
    auto update = updater::current_update(app);
    if (!update) return Json(nullptr);
    return updater::to_json(*update);
}

} // namespace lib
