/*
 * Checks the controller translation step by step: stick thresholds, button names, family detection
 * and the rules for sending. The translation tests call pure functions or pass a StickState along
 * by hand, so no controller or thread is needed. The dispatch test runs against a FakeHost and
 * compares the JSON payloads it recorded.
 */
#include "controller/gamepad.hpp"

#include "fake_host.hpp"

#include <gtest/gtest.h>

namespace {

using gamepad::Action;
using gamepad::Axis;
using gamepad::ControllerFamily;
using platform::PadAxis;
using platform::PadButton;
using platform::PadEvent;
using testing_support::FakeHost;

// Each row relies on the state left by the rows before it, so rows cannot be reordered or removed
// on their own. For example, 0.5 yields nothing because right is still held from 0.7, and the
// later 0.0 releases left because -0.8 had pressed it, with the vertical moves in between leaving
// it alone.
TEST(GamepadStick, PressesAtSixTenthsAndReleasesBelowThirtyFiveHundredths) {
    struct Step {
        Axis axis;
        float value;
        std::vector<Action> actions;
    };
    // One stick state followed through a sequence, as the thread does.
    const std::vector<Step> steps = {
        {Axis::Horizontal, 0.7f, {{"right", true}}},
        {Axis::Horizontal, 0.9f, {}},                  // a held direction is not pressed again
        {Axis::Horizontal, 0.5f, {}},                  // inside the band: nothing
        {Axis::Horizontal, 0.35f, {}},                 // exactly 0.35 does not release
        {Axis::Horizontal, 0.3f, {{"right", false}}},
        {Axis::Horizontal, 0.3f, {}},                  // nothing held: nothing to release
        {Axis::Horizontal, 0.6f, {{"right", true}}},   // exactly 0.6 counts as pushed
        {Axis::Horizontal, -0.8f, {{"right", false}, {"left", true}}},
        {Axis::Horizontal, -0.6f, {}},
        {Axis::Vertical, 0.8f, {{"up", true}}},        // the vertical axis is positive upwards
        {Axis::Vertical, -0.8f, {{"up", false}, {"down", true}}},
        {Axis::Horizontal, 0.0f, {{"left", false}}},   // the axes are independent
        {Axis::Vertical, -0.1f, {{"down", false}}},
        {Axis::Vertical, 0.59f, {}},
    };
    gamepad::StickState stick;
    // The index is printed on a failure, since the same value can appear in several steps.
    for (size_t i = 0; i < steps.size(); ++i)
        EXPECT_EQ(gamepad::axis_direction(stick, steps[i].axis, steps[i].value), steps[i].actions) << "step " << i;
}

// The two events stand for two controllers. Nothing in the call tells them apart, so the second
// one's 0.1, being under 0.35, releases the up that the first one's 0.9 pressed.
TEST(GamepadStick, ControllersShareOneStickState) {
    gamepad::StickState stick;
    PadEvent up, other;
    up.kind = other.kind = PadEvent::Kind::AxisMotion;
    up.axis = other.axis = PadAxis::LeftY;
    up.value = 0.9f;
    other.value = 0.1f;
    EXPECT_EQ(gamepad::actions_of(stick, up), (std::vector<Action>{{"up", true}}));
    EXPECT_EQ(gamepad::actions_of(stick, other), (std::vector<Action>{{"up", false}}));
}

TEST(GamepadButtons, MapByPositionAndIgnoreTheRest) {
    struct Case {
        PadButton button;
        const char* action; // nullptr: nothing
    };
    // The rows with nullptr cover buttons that button_action leaves to its default branch.
    const Case cases[] = {
        {PadButton::DpadUp, "up"},        {PadButton::DpadDown, "down"},   {PadButton::DpadLeft, "left"},
        {PadButton::DpadRight, "right"},  {PadButton::South, "confirm"},   {PadButton::East, "back"},
        {PadButton::West, "west"},        {PadButton::North, "north"},     {PadButton::LeftShoulder, "previous"},
        {PadButton::RightShoulder, "next"}, {PadButton::Start, "start"},   {PadButton::Back, nullptr},
        {PadButton::Guide, nullptr},      {PadButton::LeftStick, nullptr}, {PadButton::RightStick, nullptr},
        {PadButton::Other, nullptr},
    };
    gamepad::StickState stick;
    for (const auto& c : cases)
        for (bool pressed : {true, false}) {
            PadEvent event;
            event.kind = pressed ? PadEvent::Kind::ButtonDown : PadEvent::Kind::ButtonUp;
            event.button = c.button;
            // Stays empty for a button without an action, so neither its press nor its release may
            // produce anything.
            std::vector<Action> expected;
            if (c.action) expected.push_back({c.action, pressed});
            EXPECT_EQ(gamepad::actions_of(stick, event), expected) << static_cast<int>(c.button);
        }
    // The triggers and the right stick send nothing; nor do arrivals and other events.
    for (auto axis : {PadAxis::LeftTrigger, PadAxis::RightTrigger, PadAxis::RightX, PadAxis::RightY}) {
        PadEvent event;
        event.kind = PadEvent::Kind::AxisMotion;
        event.axis = axis;
        // Full deflection is well past the 0.6 press threshold, so an empty answer shows that the
        // axis itself is ignored and not merely that the value was too small.
        event.value = 1;
        EXPECT_TRUE(gamepad::actions_of(stick, event).empty());
    }
    // An event left at its defaults must give no action either.
    EXPECT_TRUE(gamepad::actions_of(stick, PadEvent{}).empty());
}

TEST(GamepadFamily, VendorFirstThenWordsInTheName) {
    struct Case {
        std::optional<std::uint16_t> vendor;
        const char* name;
        ControllerFamily family;
    };
    // The first four rows have a known vendor, two of them with a name that points to another
    // family, to show that the id wins. 0x1234 is not a known id, so there the name decides.
    // "DUALSHOCK" and "XBOX" check that case is ignored, and the last two rows have neither a
    // known id nor a listed word.
    const Case cases[] = {
        {0x054C, "Xbox Wireless Controller", ControllerFamily::PlayStation},
        {0x045E, "", ControllerFamily::Xbox},
        {0x28DE, "Anything", ControllerFamily::Xbox},
        {0x057E, "DualSense", ControllerFamily::Nintendo},
        {std::nullopt, "Steam Deck Controller", ControllerFamily::Xbox},
        {0x1234, "Switch Pro Controller", ControllerFamily::Nintendo},
        {0x1234, "Sony DUALSHOCK 4", ControllerFamily::PlayStation},
        {std::nullopt, "PS5 Controller", ControllerFamily::PlayStation},
        {std::nullopt, "XBOX 360 pad", ControllerFamily::Xbox},
        {std::nullopt, "Joy-Con (L)", ControllerFamily::Nintendo},
        {std::nullopt, "Xbox-style pad for Switch", ControllerFamily::Xbox}, // the first word in the list decides
        {0x2DC8, "8BitDo Arcade Stick", ControllerFamily::Generic},
        {std::nullopt, "", ControllerFamily::Generic},
    };
    for (const auto& c : cases)
        EXPECT_EQ(gamepad::controller_family(c.vendor, c.name), c.family) << c.name;
    EXPECT_EQ(gamepad::family_name(ControllerFamily::PlayStation), "playstation");
    EXPECT_EQ(gamepad::family_name(ControllerFamily::Generic), "generic");
}

// The same press and release go through every case, so the payloads that arrive show which of the
// two was held back.
TEST(GamepadDispatch, PressesNeedTheFocusReleasesAlwaysGoAndNothingWhileTheGameRuns) {
    const std::vector<Action> press_release = {{"confirm", true}, {"confirm", false}};
    struct Case {
        const char* what;
        bool main_exists, focused, game_runs;
        std::vector<std::string> payloads;
    };
    // Payloads are compared as whole strings, so the order of the keys and the lack of spaces are
    // part of what is checked.
    const std::string press = R"({"action":"confirm","pressed":true,"family":"xbox"})";
    const std::string release = R"({"action":"confirm","pressed":false,"family":"xbox"})";
    const Case cases[] = {
        {"focused", true, true, false, {press, release}},
        {"another program has the focus", true, false, false, {release}},
        {"no main window", false, false, false, {release}},
        {"the game runs", true, true, true, {}},
    };
    for (const auto& c : cases) {
        // A new host and app for each case keep recorded events, windows and the game flag from
        // leaking into the next.
        FakeHost host;
        lib::App app(host);
        // Without this entry the host has no main window at all, which must block the press just
        // as a window without focus does.
        if (c.main_exists) host.windows["main"] = {.exists = true, .visible = true, .focused = c.focused};
        // This is the flag the dispatcher loads before it looks at any action.
        app.states.game_process->store(c.game_runs);
        gamepad::dispatch_gamepad_input(app, ControllerFamily::Xbox, press_release);
        std::vector<std::string> payloads;
        for (auto& [event, payload] : host.events) {
            EXPECT_EQ(event, "gamepad-input");
            payloads.push_back(payload);
        }
        // The vectors are compared in order, so in the focused case the press has to come before
        // the release.
        EXPECT_EQ(payloads, c.payloads) << c.what;
    }
}

} // namespace
