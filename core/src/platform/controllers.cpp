/*
 * Turns SDL's game controller events into PadEvent values and can attach virtual controllers that
 * feed the same path. start_controllers must run first; after that one thread calls
 * wait_controller_event repeatedly, which opens newly added controllers and translates buttons and
 * axes through the tables below. Virtual controllers are attached with a mapping of their own,
 * kept by handle under a mutex, and moved by the set functions, which use the reverse tables.
 * Their changes come back as ordinary events once the reading thread polls.
 */
#include "platform/controllers.hpp"

#include <SDL2/SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <string>

namespace platform {

namespace {

// Keep this table and sdl_button in step: a button added to only one of them could be read but not
// set on a virtual controller, or the reverse. Buttons outside the layout, such as paddles, become
// Other.
PadButton button_of(Uint8 button) {
    switch (button) {
    case SDL_CONTROLLER_BUTTON_A: return PadButton::South;
    case SDL_CONTROLLER_BUTTON_B: return PadButton::East;
    case SDL_CONTROLLER_BUTTON_X: return PadButton::West;
    case SDL_CONTROLLER_BUTTON_Y: return PadButton::North;
    case SDL_CONTROLLER_BUTTON_BACK: return PadButton::Back;
    case SDL_CONTROLLER_BUTTON_GUIDE: return PadButton::Guide;
    case SDL_CONTROLLER_BUTTON_START: return PadButton::Start;
    case SDL_CONTROLLER_BUTTON_LEFTSTICK: return PadButton::LeftStick;
    case SDL_CONTROLLER_BUTTON_RIGHTSTICK: return PadButton::RightStick;
    case SDL_CONTROLLER_BUTTON_LEFTSHOULDER: return PadButton::LeftShoulder;
    case SDL_CONTROLLER_BUTTON_RIGHTSHOULDER: return PadButton::RightShoulder;
    case SDL_CONTROLLER_BUTTON_DPAD_UP: return PadButton::DpadUp;
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN: return PadButton::DpadDown;
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT: return PadButton::DpadLeft;
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: return PadButton::DpadRight;
    default: return PadButton::Other;
    }
}

// The reverse of button_of. Other stands for many SDL buttons and has no single number, so it
// gives -1, which callers must check before using the result as an index.
int sdl_button(PadButton button) {
    switch (button) {
    case PadButton::South: return SDL_CONTROLLER_BUTTON_A;
    case PadButton::East: return SDL_CONTROLLER_BUTTON_B;
    case PadButton::West: return SDL_CONTROLLER_BUTTON_X;
    case PadButton::North: return SDL_CONTROLLER_BUTTON_Y;
    case PadButton::Back: return SDL_CONTROLLER_BUTTON_BACK;
    case PadButton::Guide: return SDL_CONTROLLER_BUTTON_GUIDE;
    case PadButton::Start: return SDL_CONTROLLER_BUTTON_START;
    case PadButton::LeftStick: return SDL_CONTROLLER_BUTTON_LEFTSTICK;
    case PadButton::RightStick: return SDL_CONTROLLER_BUTTON_RIGHTSTICK;
    case PadButton::LeftShoulder: return SDL_CONTROLLER_BUTTON_LEFTSHOULDER;
    case PadButton::RightShoulder: return SDL_CONTROLLER_BUTTON_RIGHTSHOULDER;
    case PadButton::DpadUp: return SDL_CONTROLLER_BUTTON_DPAD_UP;
    case PadButton::DpadDown: return SDL_CONTROLLER_BUTTON_DPAD_DOWN;
    case PadButton::DpadLeft: return SDL_CONTROLLER_BUTTON_DPAD_LEFT;
    case PadButton::DpadRight: return SDL_CONTROLLER_BUTTON_DPAD_RIGHT;
    case PadButton::Other: break;
    }
    return -1;
}

PadAxis axis_of(Uint8 axis) {
    switch (axis) {
    case SDL_CONTROLLER_AXIS_LEFTX: return PadAxis::LeftX;
    case SDL_CONTROLLER_AXIS_LEFTY: return PadAxis::LeftY;
    case SDL_CONTROLLER_AXIS_RIGHTX: return PadAxis::RightX;
    case SDL_CONTROLLER_AXIS_RIGHTY: return PadAxis::RightY;
    case SDL_CONTROLLER_AXIS_TRIGGERLEFT: return PadAxis::LeftTrigger;
    case SDL_CONTROLLER_AXIS_TRIGGERRIGHT: return PadAxis::RightTrigger;
    default: return PadAxis::Other;
    }
}

// The reverse of axis_of, with -1 for Other as in sdl_button.
int sdl_axis(PadAxis axis) {
    switch (axis) {
    case PadAxis::LeftX: return SDL_CONTROLLER_AXIS_LEFTX;
    case PadAxis::LeftY: return SDL_CONTROLLER_AXIS_LEFTY;
    case PadAxis::RightX: return SDL_CONTROLLER_AXIS_RIGHTX;
    case PadAxis::RightY: return SDL_CONTROLLER_AXIS_RIGHTY;
    case PadAxis::LeftTrigger: return SDL_CONTROLLER_AXIS_TRIGGERLEFT;
    case PadAxis::RightTrigger: return SDL_CONTROLLER_AXIS_TRIGGERRIGHT;
    case PadAxis::Other: break;
    }
    return -1;
}

bool is_vertical(PadAxis axis) { return axis == PadAxis::LeftY || axis == PadAxis::RightY; }

// SDL reports axes from -32768 to 32767 with down positive; ours run from -1 to 1 with up positive.
float axis_value(PadAxis axis, Sint16 raw) {
    // Dividing by 32767 makes the positive end exactly 1, but -32768 would give about -1.00003, so
    // the low end is clamped.
    float value = std::max(-1.0f, static_cast<float>(raw) / 32767.0f);
    return is_vertical(axis) ? -value : value;
}

// Adds vendor and name to an event, looked up by instance id. If the controller is not open, for
// instance because it has gone since the event was queued, both fields keep their defaults and the
// event is still delivered.
void describe(PadEvent& event, SDL_JoystickID which) {
    SDL_GameController* controller = SDL_GameControllerFromInstanceID(which);
    if (!controller) return;
    // SDL answers 0 for an unknown vendor, so the field then stays empty instead of holding 0.
    if (Uint16 vendor = SDL_GameControllerGetVendor(controller)) event.vendor = vendor;
    if (const char* name = SDL_GameControllerName(controller)) event.name = name;
}

// Virtual controllers attached by tests, by handle; the joysticks stay open for their state to be set.
std::mutex virtual_mutex;
std::map<int, SDL_Joystick*> virtual_pads;
// Handles count up from 1 and are not reused. The mutex guards this counter as well as the map.
int next_virtual_handle = 1;

// The caller must hold virtual_mutex. An unknown handle gives null.
SDL_Joystick* virtual_pad(int handle) {
    auto found = virtual_pads.find(handle);
    return found == virtual_pads.end() ? nullptr : found->second;
}

// A mapping that places each layout button and axis at the joystick button or axis of the same number, named
// `name` (commas would end the name early, so they become spaces). A virtual controller is built in that
// layout; the library's own mapping for a real controller's id (an Xbox 360 pad's, with its hat and other
// button numbers) would otherwise take the d-pad, shoulders and menu buttons away from it.
std::string layout_mapping(SDL_JoystickGUID guid, std::string name) {
    // A GUID is written as 32 hexadecimal digits, plus the closing zero.
    char text[33];
    SDL_JoystickGetGUIDString(guid, text, sizeof text);
    std::replace(name.begin(), name.end(), ',', ' ');
    // The result has the form "guid,name,a:b0,b:b1,...,leftx:a0,...": after the GUID and name,
    // each field ties a layout control to a joystick button (b) or axis (a).
    std::string mapping = std::string(text) + "," + name + ",";
    for (int button = 0; button < SDL_CONTROLLER_BUTTON_MAX; ++button)
        mapping += std::string(SDL_GameControllerGetStringForButton(static_cast<SDL_GameControllerButton>(button))) +
                   ":b" + std::to_string(button) + ",";
    for (int axis = 0; axis < SDL_CONTROLLER_AXIS_MAX; ++axis)
        mapping += std::string(SDL_GameControllerGetStringForAxis(static_cast<SDL_GameControllerAxis>(axis))) +
                   ":a" + std::to_string(axis) + ",";
    return mapping;
}

// Attaches a virtual joystick in the layout with its own mapping; answers its device index. The joysticks
// stay locked throughout, so the thread reading events cannot open it with another mapping in between.
std::expected<int, std::string> attach_in_layout(const SDL_VirtualJoystickDesc& desc) {
    SDL_LockJoysticks();
    int device = SDL_JoystickAttachVirtualEx(&desc);
    // The text is copied at once because SDL keeps it in a buffer of its own that later SDL calls,
    // such as the detach below, may overwrite.
    std::optional<std::string> error;
    if (device < 0) {
        error = SDL_GetError();
    } else if (SDL_GameControllerAddMapping(layout_mapping(SDL_JoystickGetDeviceGUID(device), desc.name).c_str()) < 0) {
        error = SDL_GetError();
        // Without its mapping the joystick would not follow the layout, so a failed attach leaves
        // no device behind.
        SDL_JoystickDetachVirtual(device);
    }
    SDL_UnlockJoysticks();
    if (error) return std::unexpected(*error);
    return device;
}

} // namespace

std::expected<void, std::string> start_controllers() {
    // The hints come before SDL_Init so that they are in force when the subsystems start. Without
    // this one SDL would catch SIGINT and SIGTERM and turn them into quit events.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // With labels on, a pad with Nintendo's arrangement would report A for the button on the
    // right, and button_of would call it South.
    SDL_SetHint(SDL_HINT_GAMECONTROLLER_USE_BUTTON_LABELS, "0");
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    if (SDL_Init(SDL_INIT_GAMECONTROLLER) != 0) return std::unexpected(std::string(SDL_GetError()));
    SDL_GameControllerEventState(SDL_ENABLE);
    return {};
}

std::optional<PadEvent> wait_controller_event(int timeout_ms) {
    // SDL without a video subsystem waits by polling; polling every 10 ms keeps the idle cost near zero
    // and a press reaches the pages within a frame.
    constexpr int POLL_MS = 10;
    // A steady clock keeps the wait independent of changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    SDL_Event raw;
    // The queue is polled before the deadline is checked, so a timeout of 0 still picks up a
    // waiting event. The sleep can carry the wait past the deadline by about one polling step.
    while (SDL_PollEvent(&raw) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        SDL_Delay(POLL_MS);
    }
    // Starts as kind Other and stays so for every SDL event not translated below. A caller can
    // therefore get such an event well before the timeout and should simply wait again.
    PadEvent event;
    switch (raw.type) {
    case SDL_CONTROLLERDEVICEADDED:
        // For this event `which` is a device index, while for button and axis events it is an
        // instance id. The returned pointer need not be kept, as describe finds the open
        // controller by its id.
        SDL_GameControllerOpen(raw.cdevice.which);
        break;
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
        event.kind = raw.type == SDL_CONTROLLERBUTTONDOWN ? PadEvent::Kind::ButtonDown : PadEvent::Kind::ButtonUp;
        event.button = button_of(raw.cbutton.button);
        describe(event, raw.cbutton.which);
        break;
    case SDL_CONTROLLERAXISMOTION:
        event.kind = PadEvent::Kind::AxisMotion;
        event.axis = axis_of(raw.caxis.axis);
        // The axis has to be translated first, since its direction decides the sign: a raw LeftY
        // of -32767 becomes 1, fully up.
        event.value = axis_value(event.axis, raw.caxis.value);
        describe(event, raw.caxis.which);
        break;
    default:
        break;
    }
    return event;
}

std::expected<int, std::string> attach_virtual_controller(std::uint16_t vendor, std::uint16_t product,
                                                          const std::string& name, bool wait_until_opened) {
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    // Every button and axis of the layout, so joystick button i is layout button i.
    desc.button_mask = (1u << SDL_CONTROLLER_BUTTON_MAX) - 1;
    desc.axis_mask = (1u << SDL_CONTROLLER_AXIS_MAX) - 1;
    desc.vendor_id = vendor;
    desc.product_id = product;
    desc.name = name.c_str();
    auto device = attach_in_layout(desc);
    if (!device) return std::unexpected(device.error());
    // Opened separately from the event thread's controller, because the set functions need a
    // joystick pointer.
    SDL_Joystick* joystick = SDL_JoystickOpen(*device);
    if (!joystick) return std::unexpected(std::string(SDL_GetError()));
    const SDL_JoystickID id = SDL_JoystickInstanceID(joystick);
    // The wait depends on another thread calling wait_controller_event; on the reading thread
    // itself it would just run out. After 2 s the handle is answered even if the controller has
    // not been opened.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (wait_until_opened && !SDL_GameControllerFromInstanceID(id) && std::chrono::steady_clock::now() < deadline)
        SDL_Delay(5);
    // Locked only after the wait, so other virtual controllers can still be moved meanwhile.
    std::lock_guard lock(virtual_mutex);
    virtual_pads[next_virtual_handle] = joystick;
    return next_virtual_handle++;
}

// The lock is held through the SDL call, not just the lookup. False also covers a refusal by SDL.
bool set_virtual_button(int handle, PadButton button, bool pressed) {
    std::lock_guard lock(virtual_mutex);
    SDL_Joystick* joystick = virtual_pad(handle);
    int index = sdl_button(button);
    return joystick && index >= 0 &&
           SDL_JoystickSetVirtualButton(joystick, index, pressed ? SDL_PRESSED : SDL_RELEASED) == 0;
}

bool set_virtual_axis(int handle, PadAxis axis, float value) {
    std::lock_guard lock(virtual_mutex);
    SDL_Joystick* joystick = virtual_pad(handle);
    int index = sdl_axis(axis);
    if (!joystick || index < 0) return false;
    float sdl_value = is_vertical(axis) ? -value : value;
    // Clamping first keeps the product within Sint16. LeftY at 0.5 becomes -0.5, then -16383.5,
    // and rounds away from zero to -16384.
    auto raw = static_cast<Sint16>(std::lround(std::clamp(sdl_value, -1.0f, 1.0f) * 32767.0f));
    return SDL_JoystickSetVirtualAxis(joystick, index, raw) == 0;
}

} // namespace platform
