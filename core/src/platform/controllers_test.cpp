#include "platform/controllers.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

namespace {

using platform::PadAxis;
using platform::PadButton;
using platform::PadEvent;

// The next event of the wanted kind within two seconds (arrivals and other events are skipped).
std::optional<PadEvent> next_event(PadEvent::Kind kind) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < deadline)
        if (auto event = platform::wait_controller_event(100); event && event->kind == kind) return event;
    return std::nullopt;
}

// A virtual controller of the library goes through the same path as a real one: opened when added,
// buttons by position, its vendor id and name, the vertical axis positive upwards.
TEST(Controllers, AVirtualControllerDeliversButtonsAndAxesWithItsVendorAndName) {
    ASSERT_TRUE(platform::start_controllers());
    auto handle = platform::attach_virtual_controller(0x054C, 0x0CE6, "Test DualSense", false);
    ASSERT_TRUE(handle) << handle.error();
    while (platform::wait_controller_event(50)) {} // the arrival, which opens it

    ASSERT_TRUE(platform::set_virtual_button(*handle, PadButton::South, true));
    auto down = next_event(PadEvent::Kind::ButtonDown);
    ASSERT_TRUE(down);
    EXPECT_EQ(down->button, PadButton::South);
    EXPECT_EQ(down->vendor, 0x054C);
    EXPECT_EQ(down->name, "Test DualSense");
    ASSERT_TRUE(platform::set_virtual_button(*handle, PadButton::South, false));
    auto up = next_event(PadEvent::Kind::ButtonUp);
    ASSERT_TRUE(up);
    EXPECT_EQ(up->button, PadButton::South);

    ASSERT_TRUE(platform::set_virtual_axis(*handle, PadAxis::LeftY, 0.8f));
    auto moved = next_event(PadEvent::Kind::AxisMotion);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->axis, PadAxis::LeftY);
    EXPECT_NEAR(moved->value, 0.8f, 0.001f);

    EXPECT_FALSE(platform::set_virtual_button(*handle + 100, PadButton::South, true));
}

// Every button arrives as itself whatever family the controller's id belongs to: the library knows an Xbox
// 360 pad's id and once placed its d-pad on a hat and its shoulders and menu buttons elsewhere.
TEST(Controllers, EveryButtonOfAVirtualControllerArrivesForEveryFamily) {
    ASSERT_TRUE(platform::start_controllers());
    struct Pad {
        std::uint16_t vendor, product;
        const char* name;
    };
    const Pad pads[] = {
        {0x045E, 0x028E, "Xbox 360 Controller"},
        {0x045E, 0x0B12, "Xbox Series X Controller"},
        {0x054C, 0x09CC, "PS4 Controller"},
        {0x057E, 0x2009, "Nintendo Switch Pro Controller"},
        {0x2DC8, 0x3106, "8BitDo, Pro 2"},
    };
    const PadButton buttons[] = {
        PadButton::South,     PadButton::East,       PadButton::West,         PadButton::North,
        PadButton::Back,      PadButton::Guide,      PadButton::Start,        PadButton::LeftStick,
        PadButton::RightStick, PadButton::LeftShoulder, PadButton::RightShoulder, PadButton::DpadUp,
        PadButton::DpadDown,  PadButton::DpadLeft,   PadButton::DpadRight,
    };
    for (const auto& pad : pads) {
        SCOPED_TRACE(pad.name);
        auto handle = platform::attach_virtual_controller(pad.vendor, pad.product, pad.name, false);
        ASSERT_TRUE(handle) << handle.error();
        while (platform::wait_controller_event(50)) {} // the arrival, which opens it
        for (auto button : buttons) {
            SCOPED_TRACE(static_cast<int>(button));
            ASSERT_TRUE(platform::set_virtual_button(*handle, button, true));
            auto down = next_event(PadEvent::Kind::ButtonDown);
            ASSERT_TRUE(down);
            EXPECT_EQ(down->button, button);
            EXPECT_EQ(down->vendor, pad.vendor);
            ASSERT_TRUE(platform::set_virtual_button(*handle, button, false));
            auto up = next_event(PadEvent::Kind::ButtonUp);
            ASSERT_TRUE(up);
            EXPECT_EQ(up->button, button);
        }
        ASSERT_TRUE(platform::set_virtual_axis(*handle, PadAxis::LeftX, -0.8f));
        auto moved = next_event(PadEvent::Kind::AxisMotion);
        ASSERT_TRUE(moved);
        EXPECT_EQ(moved->axis, PadAxis::LeftX);
        EXPECT_NEAR(moved->value, -0.8f, 0.001f);
        ASSERT_TRUE(platform::set_virtual_axis(*handle, PadAxis::LeftX, 0));
        while (platform::wait_controller_event(50)) {}
    }
}

} // namespace
