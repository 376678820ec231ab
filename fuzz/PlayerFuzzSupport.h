// What the fuzz targets that drive a whole player share: the headless screen and null
// sound, a host window that keeps the player's messages, a scratch folder, and the
// look inside the player that the library grants its own test code.
#pragma once

#include "platform/Display.h"
#include "platform/Sound.h"
#include "platform/Window.h"
#include "player/Mp4Player.h"
#include "player/PlayerInternals.h"
#include "stream/StreamDecoder.h"
#include "tests/support/HeadlessDevices.h"
#include "tests/support/ScratchFolder.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

// The look inside the player that the library grants its own test code.
using Mp4PlayerTestAccess = Mp4Player::Internals;

namespace fuzzplayer {

inline void Fail(const char* what)
{
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

inline void Check(bool condition, const char* what)
{
    if (!condition)
        Fail(what);
}

// One headless screen and the null sound output for the whole process.
inline void StartHeadless() { Check(test_support::StartHeadlessDevices(), "headless screen and null sound"); }

// The host's top-level window: keeps the player's messages and runs the target's own
// handler, both on the sending (worker) thread.
class HostWindow : public platform::Window {
public:
    struct Message {
        uint32_t message;
        uintptr_t wParam;
    };
    using Handler = void (*)(void* context, uint32_t message, uintptr_t wParam);

    HostWindow()
    {
        Check(CreateTopLevel("fuzz host", platform::MakeRect(0, 0, 800, 600)) == 1, "host window");
        SetMessageHandler([this](platform::WindowHandle, uint32_t message, uintptr_t wParam, intptr_t) -> intptr_t {
            Handler handler;
            void* context;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_messages.push_back({message, wParam});
                handler = m_handler;
                context = m_context;
            }
            m_cond.notify_all();
            if (handler)
                handler(context, message, wParam);
            return 0;
        });
    }

    void SetHandler(Handler handler, void* context)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_handler = handler;
        m_context = context;
    }
    std::vector<Message> TakeMessages()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<Message> out;
        out.swap(m_messages);
        return out;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<Message> m_messages;
    Handler m_handler = nullptr;
    void* m_context = nullptr;
};

// A host window with one player of the picture's size inside it, made once per
// process: building a player allocates its queues, which would cost more than most
// inputs. Every input starts it afresh with Connect or LoadFile, as a host does.
struct PlayerRig {
    HostWindow host;
    Mp4Player player;
    PlayerRig()
    {
        Check(player.Create(nullptr, "fuzz player", platform::kStyleChild | platform::kStyleVisible,
                            platform::MakeRect(0, 0, Mp4Player::kPictureWidth, Mp4Player::kPictureHeight), &host,
                            1) == 1,
              "player window");
    }
};

inline PlayerRig& Rig()
{
    StartHeadless();
    // Never destroyed: the process ends with the player idle.
    static PlayerRig* rig = new PlayerRig;
    return *rig;
}

// A scratch folder for the process, emptied by Clear and removed at exit.
class ScratchDir : public test_support::ScratchFolder {
public:
    ScratchDir() : ScratchFolder("mp4player-fuzz-"), path(Path()) { Check(Made(), "scratch folder"); }
    // The files in the folder, sorted by name.
    std::vector<std::string> Files() const { return Names(); }
    uint64_t Bytes(const std::string& name) const
    {
        struct stat st {};
        return ::stat(File(name).c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    }
    std::string path;
};

} // namespace fuzzplayer
