// Controller input for the pages: one thread for the life of the process turns controller events into the
// named actions of the `gamepad-input` event (directions, confirm, back, west, north, previous, next,
// start) with the controller's family. Nothing is sent while the game runs, and a press only while the
// main window has the focus; a release is always sent.
#pragma once

#include "app/app.hpp"
#include "platform/controllers.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace gamepad {

enum class ControllerFamily { Xbox, PlayStation, Nintendo, Generic };

/// The family's name in the event: "xbox", "playstation", "nintendo" or "generic".
std::string_view family_name(ControllerFamily family);

/// One action: its name and whether it is a press (true) or a release.
struct Action {
    std::string_view name;
    bool pressed = false;
    bool operator==(const Action&) const = default;
};

enum class Axis { Horizontal, Vertical };

/// The direction each axis of the left stick holds now, shared by every controller.
struct StickState {
    std::optional<std::string_view> horizontal;
    std::optional<std::string_view> vertical;
};

/// The family of a controller: by its USB vendor id when that is Microsoft, Valve, Sony or Nintendo,
/// else by words in its name (ASCII case ignored), else generic.
ControllerFamily controller_family(std::optional<std::uint16_t> vendor, std::string_view name);

/// The actions of a new left-stick value on one axis (up is positive on the vertical axis): a direction
/// is pressed at 0.6 and released only below 0.35; crossing from one side to the other releases the old
/// direction before pressing the new one. Updates the stick state.
std::vector<Action> axis_direction(StickState& stick, Axis axis, float value);

/// The actions of one controller event: its button's action, or the left stick's; none for other controls.
std::vector<Action> actions_of(StickState& stick, const platform::PadEvent& event);

/// Sends the actions that may go as `gamepad-input` events: none while the game runs; a press only while
/// the window `main` exists and has the focus; a release always.
void dispatch_gamepad_input(lib::App& app, ControllerFamily family, std::span<const Action> actions);

/// The thread's body: starts the controller library and relays its events until the process ends. When
/// the library cannot start, writes "Controllers are not available: " and the reason to standard error
/// and returns.
void gamepad_thread(lib::App& app);

} // namespace gamepad
