/*
 * Turns raw controller events into named press and release actions and emits them to the pages as
 * JSON. The thread's loop waits for an event, works out the controller's family, lets actions_of
 * translate the event, and hands the result to the dispatcher, which decides what may be sent. One
 * StickState lives as long as the loop and is changed only by axis_direction. It moves on even
 * when the dispatcher then drops the actions.
 */
#include "controller/gamepad.hpp"

#include "util/ascii.hpp"

#include <cmath>
#include <cstdio>

namespace gamepad {

namespace {

// The views point at string literals, so actions and the stick state can keep them without
// copying.
std::optional<std::string_view> button_action(platform::PadButton button) {
    using platform::PadButton;
    switch (button) {
    case PadButton::DpadUp: return "up";
    case PadButton::DpadDown: return "down";
    case PadButton::DpadLeft: return "left";
    case PadButton::DpadRight: return "right";
    case PadButton::South: return "confirm";
    case PadButton::East: return "back";
    case PadButton::West: return "west";
    case PadButton::North: return "north";
    case PadButton::LeftShoulder: return "previous";
    case PadButton::RightShoulder: return "next";
    case PadButton::Start: return "start";
    default: return std::nullopt;
    }
}

} // namespace

std::string_view family_name(ControllerFamily family) {
    switch (family) {
    case ControllerFamily::Xbox: return "xbox";
    case ControllerFamily::PlayStation: return "playstation";
    case ControllerFamily::Nintendo: return "nintendo";
    // Generic shares the final return, which also answers for a value outside the enumerators.
    case ControllerFamily::Generic: break;
    }
    return "generic";
}

ControllerFamily controller_family(std::optional<std::uint16_t> vendor, std::string_view name) {
    // A known vendor id settles the family whatever the name says: 0x054C with "Xbox Wireless
    // Controller" is PlayStation. An unknown id falls through to the name, just like a missing
    // one.
    if (vendor) {
        switch (*vendor) {
        case 0x045E: // Microsoft
        case 0x28DE: // Valve
            return ControllerFamily::Xbox;
        case 0x054C: return ControllerFamily::PlayStation; // Sony
        case 0x057E: return ControllerFamily::Nintendo;
        default: break;
        }
    }
    const std::string lower = ascii::to_lower(name);
    struct Word {
        std::string_view text;
        ControllerFamily family;
    };
    // The texts must be lower case, since they are sought in the lowered name. The order decides
    // when several match: "Xbox-style pad for Switch" meets "xbox" first and is Xbox.
    static constexpr Word words[] = {
        {"xbox", ControllerFamily::Xbox},           {"steam deck", ControllerFamily::Xbox},
        {"dualsense", ControllerFamily::PlayStation}, {"dualshock", ControllerFamily::PlayStation},
        {"playstation", ControllerFamily::PlayStation}, {"ps4", ControllerFamily::PlayStation},
        {"ps5", ControllerFamily::PlayStation},     {"pro controller", ControllerFamily::Nintendo},
        {"joy-con", ControllerFamily::Nintendo},    {"nintendo", ControllerFamily::Nintendo},
        {"switch", ControllerFamily::Nintendo},
    };
    for (const auto& word : words)
        if (lower.find(word.text) != std::string::npos) return word.family;
    return ControllerFamily::Generic;
}

std::vector<Action> axis_direction(StickState& stick, Axis axis, float value) {
    // The gap between the two thresholds keeps a stick resting near one of them from flickering:
    // 0.7 presses right, 0.5 changes nothing, 0.3 releases. Even a swing to -0.5 leaves right
    // held, as it is neither past -0.6 nor within 0.35 of the centre.
    constexpr float PRESS = 0.6f, RELEASE = 0.35f;
    auto& slot = axis == Axis::Horizontal ? stick.horizontal : stick.vertical;
    const std::string_view positive = axis == Axis::Horizontal ? "right" : "up";
    const std::string_view negative = axis == Axis::Horizontal ? "left" : "down";
    std::vector<Action> actions;
    if (value >= PRESS || value <= -PRESS) {
        std::string_view direction = value >= PRESS ? positive : negative;
        if (slot == direction) return actions;
        // Going from 0.7 straight to -0.8 never passes the centre, so the release of right has to
        // be made here, ahead of the press of left.
        if (slot) actions.push_back({*slot, false});
        actions.push_back({direction, true});
        slot = direction;
    } else if (std::fabs(value) < RELEASE && slot) {
        actions.push_back({*slot, false});
        slot.reset();
    }
    return actions;
}

std::vector<Action> actions_of(StickState& stick, const platform::PadEvent& event) {
    using Kind = platform::PadEvent::Kind;
    switch (event.kind) {
    case Kind::ButtonDown:
    case Kind::ButtonUp:
        if (auto name = button_action(event.button)) return {{*name, event.kind == Kind::ButtonDown}};
        return {};
    case Kind::AxisMotion:
        if (event.axis == platform::PadAxis::LeftX) return axis_direction(stick, Axis::Horizontal, event.value);
        if (event.axis == platform::PadAxis::LeftY) return axis_direction(stick, Axis::Vertical, event.value);
        return {};
    case Kind::Other: break;
    }
    return {};
}

void dispatch_gamepad_input(lib::App& app, ControllerFamily family, std::span<const Action> actions) {
    // The game check covers the whole batch, releases included.
    if (actions.empty() || app.states.game_process->load()) return;
    for (const auto& action : actions) {
        // Focus is asked for anew at each press. Releases skip the question, so a page that saw a
        // press is not left with it held when the focus moves away. For right released and left
        // pressed without focus, only the release goes out.
        if (action.pressed) {
            lib::WindowState main;
            try {
                main = app.host.window_state("main");
            } catch (...) {
                continue; // could not ask: counts as not focused
            }
            if (!main.exists || !main.focused) continue;
        }
        try {
            lib::emit_json(app, "gamepad-input",
                           {{"action", action.name}, {"pressed", action.pressed}, {"family", family_name(family)}});
        } catch (...) {
            // A failed send is dropped; the next action goes on.
        }
    }
}

void gamepad_thread(lib::App& app) {
    if (auto started = platform::start_controllers(); !started) {
        std::fprintf(stderr, "Controllers are not available: %s\n", started.error().c_str());
        return;
    }
    StickState stick;
    for (;;) {
        // The wait can end without an event; the loop then just waits again.
        auto event = platform::wait_controller_event(250);
        if (!event) continue;
        auto family = controller_family(event->vendor, event->name);
        auto actions = actions_of(stick, *event);
        dispatch_gamepad_input(app, family, actions);
    }
}

} // namespace gamepad
