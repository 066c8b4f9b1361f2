#include "platform/controllers.hpp"

#include <gtest/gtest.h>

#include <chrono>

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

} // namespace
