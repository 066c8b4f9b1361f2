/*
 * Gives the update phases their names, turns a status into its JSON object and hands out copies of
 * the shared status.
 */
#include "updater.hpp"

namespace updater {

std::string_view phase_name(UpdatePhase phase) {
    switch (phase) {
    case UpdatePhase::Check: return "check";
    case UpdatePhase::Download: return "download";
    case UpdatePhase::Verify: return "verify";
    case UpdatePhase::Install: return "install";
    case UpdatePhase::Restart: return "restart";
    case UpdatePhase::Game: return "game";
    }
    // Reached only by a value outside the enumeration, since the switch covers each enumerator.
    return "check";
}

nlohmann::ordered_json to_json(const PendingUpdate& update) {
    return {{"from", update.from}, {"to", update.to}, {"notes", update.notes}, {"phase", phase_name(update.phase)}};
}

std::optional<PendingUpdate> current_update(const UpdateState& state) { return state.copy(); }

} // namespace updater
