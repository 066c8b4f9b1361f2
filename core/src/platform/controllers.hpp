// Game controllers through SDL2's GameController API: the one file that uses SDL. Controllers are opened as
// they are added and named by the mapping's name and their USB vendor id; buttons are placed by position in
// the standard layout (labels are off), and the left stick's vertical axis is reported positive upwards.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace platform {

/// Buttons of the standard layout, by position.
enum class PadButton {
    South, East, West, North, Back, Guide, Start, LeftStick, RightStick, LeftShoulder, RightShoulder,
    DpadUp, DpadDown, DpadLeft, DpadRight, Other
};

/// Axes of the standard layout.
enum class PadAxis { LeftX, LeftY, RightX, RightY, LeftTrigger, RightTrigger, Other };

/// One event of a controller.
struct PadEvent {
    enum class Kind { ButtonDown, ButtonUp, AxisMotion, Other };
    Kind kind = Kind::Other;
    PadButton button = PadButton::Other;
    PadAxis axis = PadAxis::Other;
    float value = 0; ///< the axis position from -1 to 1 (vertical axes positive upwards)
    std::optional<std::uint16_t> vendor; ///< the controller's USB vendor id, when known
    std::string name;                   ///< the mapping's name, else the device's
};

/// Starts the controller library on the calling thread, with its signal handlers off, button labels off
/// and events allowed while no window of this process has the focus. Fails with the library's text.
std::expected<void, std::string> start_controllers();

/// Waits up to `timeout_ms` for the next controller event. Controllers that were added are opened
/// along the way; their arrival is reported as an event of kind Other.
std::optional<PadEvent> wait_controller_event(int timeout_ms);

/// Attaches a virtual controller in this process (for tests): answers its handle, or the library's text.
/// With `wait_until_opened`, answers only once the thread reading events has opened it (at most 2 s), so
/// that a press set right after is seen as a press rather than as the controller's first state.
std::expected<int, std::string> attach_virtual_controller(std::uint16_t vendor, std::uint16_t product,
                                                          const std::string& name, bool wait_until_opened);
/// Presses or releases a button of a virtual controller; answers false when either is unknown.
bool set_virtual_button(int handle, PadButton button, bool pressed);
/// Moves an axis of a virtual controller (value from -1 to 1, vertical axes positive upwards).
bool set_virtual_axis(int handle, PadAxis axis, float value);

} // namespace platform
