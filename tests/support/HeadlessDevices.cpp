// Starting the headless devices once per process.
#include "tests/support/HeadlessDevices.h"

#include "platform/Display.h"
#include "platform/Sound.h"

namespace test_support {

// Starts the display, then the sound output, in the initialiser of a function-local static, so the
// first call does the work and later calls get its remembered answer; a failure is not retried.
bool StartHeadlessDevices()
{
    static const bool started = [] {
        platform::DisplayConfig display;
        display.kind = platform::DisplayKind::Headless;
        if (platform::StartDisplay(display) != platform::kDisplayOk)
            return false;
        platform::SoundConfig sound;
        sound.kind = platform::SoundKind::Null;
        return platform::StartSoundOutput(sound) == platform::kSoundOk;
    }();
    return started;
}

} // namespace test_support
