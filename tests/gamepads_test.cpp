// Game controllers through SDL, with SDL's own virtual controller standing in
// for a real one (none is attached to the test machines): one connected
// after the start is opened from SDL's announcement, its buttons and stick
// become ImGui's navigation inputs, and it is let go when unplugged.
#include "app/gamepads.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>

namespace {

class GamepadsTest : public ::testing::Test {
protected:
    void SetUp() override {
        context = ImGui::CreateContext();
        ASSERT_TRUE(StartGamepads()) << SDL_GetError();
    }
    void TearDown() override {
        if (device >= 0) SDL_JoystickDetachVirtual(device);
        StopGamepads();
        ImGui::DestroyContext(context);
    }

    // Hands SDL's queued events to the launcher until one of `type` came
    // (SDL queues an announcement at once; a few pumps are plenty).
    bool DeliverUntil(Uint32 type) {
        bool seen = false;
        for (int pump = 0; pump < 50 && !seen; ++pump) {
            SDL_PumpEvents();
            SDL_Event event;
            while (SDL_PollEvent(&event)) {
                GamepadEvent(event);
                seen = seen || event.type == type;
            }
        }
        return seen;
    }

    // One frame's reading, on inputs cleared as the back end clears them.
    ImGuiIO& Read() {
        ImGuiIO& io = ImGui::GetIO();
        for (float& input : io.NavInputs) input = 0.0f;
        SDL_GameControllerUpdate();
        ReadGamepads();
        return io;
    }

    SDL_Joystick* Stick() const { return SDL_JoystickFromInstanceID(SDL_JoystickGetDeviceInstanceID(device)); }

    ImGuiContext* context = nullptr;
    int device = -1;
};

TEST_F(GamepadsTest, AControllerPluggedInLaterDrivesNavigationUntilUnplugged) {
    EXPECT_FALSE(Read().BackendFlags & ImGuiBackendFlags_HasGamepad);

    device = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                       SDL_CONTROLLER_BUTTON_MAX, 0);
    ASSERT_GE(device, 0) << SDL_GetError();
    ASSERT_TRUE(DeliverUntil(SDL_CONTROLLERDEVICEADDED));
    EXPECT_TRUE(Read().BackendFlags & ImGuiBackendFlags_HasGamepad);
    EXPECT_FALSE(GamepadHeld());

    struct Case {
        SDL_GameControllerButton button;
        ImGuiNavInput input;
    };
    const Case buttons[] = {
        {SDL_CONTROLLER_BUTTON_A, ImGuiNavInput_Activate},
        {SDL_CONTROLLER_BUTTON_B, ImGuiNavInput_Cancel},
        {SDL_CONTROLLER_BUTTON_DPAD_DOWN, ImGuiNavInput_DpadDown},
        {SDL_CONTROLLER_BUTTON_DPAD_LEFT, ImGuiNavInput_DpadLeft},
        {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, ImGuiNavInput_FocusPrev},
        {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, ImGuiNavInput_FocusNext},
    };
    for (const Case& c : buttons) {
        SCOPED_TRACE(SDL_GameControllerGetStringForButton(c.button));
        ASSERT_EQ(SDL_JoystickSetVirtualButton(Stick(), c.button, SDL_PRESSED), 0) << SDL_GetError();
        EXPECT_EQ(Read().NavInputs[c.input], 1.0f);
        EXPECT_TRUE(GamepadHeld());
        ASSERT_EQ(SDL_JoystickSetVirtualButton(Stick(), c.button, SDL_RELEASED), 0);
        EXPECT_EQ(Read().NavInputs[c.input], 0.0f);
        EXPECT_FALSE(GamepadHeld());
    }

    // The left stick: nothing inside the dead zone, all the way at the end.
    struct Tilt {
        Sint16 value;
        float right;
    };
    for (const Tilt& t : {Tilt{4000, 0.0f}, Tilt{32767, 1.0f}, Tilt{0, 0.0f}}) {
        SCOPED_TRACE(t.value);
        ASSERT_EQ(SDL_JoystickSetVirtualAxis(Stick(), SDL_CONTROLLER_AXIS_LEFTX, t.value), 0);
        EXPECT_FLOAT_EQ(Read().NavInputs[ImGuiNavInput_LStickRight], t.right);
        EXPECT_EQ(GamepadHeld(), t.right > 0.0f);
    }

    ASSERT_EQ(SDL_JoystickDetachVirtual(device), 0);
    device = -1;
    ASSERT_TRUE(DeliverUntil(SDL_CONTROLLERDEVICEREMOVED));
    EXPECT_FALSE(Read().BackendFlags & ImGuiBackendFlags_HasGamepad);
}

TEST(GamepadNoise, OnlyAStickInsideItsDeadZoneAndJoystickEchoesAreNoise) {
    struct Case {
        Uint32 type;
        Sint16 value;
        bool noise;
    };
    const Case cases[] = {
        {SDL_CONTROLLERAXISMOTION, 100, true},   {SDL_CONTROLLERAXISMOTION, -7999, true},
        {SDL_CONTROLLERAXISMOTION, 8000, false}, {SDL_CONTROLLERAXISMOTION, -32768, false},
        {SDL_CONTROLLERBUTTONDOWN, 0, false},    {SDL_CONTROLLERDEVICEADDED, 0, false},
        {SDL_JOYAXISMOTION, 20000, true},        {SDL_JOYBUTTONDOWN, 0, true},
        {SDL_KEYDOWN, 0, false},                 {SDL_MOUSEMOTION, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.type << std::dec << " " << c.value);
        SDL_Event event{};
        event.type = c.type;
        if (c.type == SDL_CONTROLLERAXISMOTION) event.caxis.value = c.value;
        EXPECT_EQ(GamepadNoise(event), c.noise);
    }
}

}  // namespace
