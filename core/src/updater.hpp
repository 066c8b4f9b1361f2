// The launcher update under way.
#pragma once

#include "lib/locked.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace updater {

enum class UpdatePhase { Check, Download, Verify, Install, Restart, Game };

/// The update under way, carried across the restart.
struct PendingUpdate {
    std::string from;
    std::string to;
    std::string notes;
    UpdatePhase phase = UpdatePhase::Check;
};

std::string_view phase_name(UpdatePhase phase);
nlohmann::ordered_json to_json(const PendingUpdate& update);

using UpdateState = lib::Locked<std::optional<PendingUpdate>>;

/// A copy of the pending update, or nothing.
std::optional<PendingUpdate> current_update(const UpdateState& state);

} // namespace updater
