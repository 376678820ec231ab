// A host written in C++, built from the installed <mp4player/Mp4Player.hpp> alone: it
// plays a recording headless through the picture callback and succeeds once 25
// pictures of the right size and some position events came.
// Usage: CppHost RECORDING
#include <mp4player/Mp4Player.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s RECORDING\n", argv[0]);
        return 2;
    }
    constexpr int kWanted = 25;
    std::mutex lock;
    std::condition_variable changed;
    int pictures = 0, wrongSize = 0, positions = 0;

    const mp4player::Library library("headless", "null");
    if (!library)
        return 1;
    {
        mp4player::Player player(0);
        if (!player)
            return 1;
        const int set = player.SetPictureCallback([&](const uint8_t* bgra, int width, int height, int stride) {
            std::lock_guard<std::mutex> guard(lock);
            if (!bgra || width != mp4player::kPictureWidth || height != mp4player::kPictureHeight ||
                stride != width * 4)
                ++wrongSize;
            ++pictures;
            changed.notify_all();
        });
        const int setEvents = player.SetEventCallback([&](int event, long) {
            std::lock_guard<std::mutex> guard(lock);
            positions += event == mp4player::kEventPosition;
        });
        if (set != 1 || setEvents != 1)
            return 1;
        if (player.LoadFile(argv[1]) == 0) {
            std::fprintf(stderr, "cannot play %s\n", argv[1]);
            return 1;
        }
        // The time limit only guards against a hang.
        {
            std::unique_lock<std::mutex> guard(lock);
            changed.wait_for(guard, std::chrono::seconds(30), [&] { return pictures >= kWanted; });
        }
        player.Stop(); // no callback runs after this
    }
    std::printf("mp4player %s (C++): %d pictures, %d position events\n", mp4player::Version(), pictures, positions);
    return pictures >= kWanted && wrongSize == 0 && positions > 0 ? 0 : 1;
}
