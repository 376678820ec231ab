// The video wall's measured run.
#include "bench/WallRun.h"

#include "bench/ProcessMeasures.h"
#include "bench/WallPlayers.h"
#include "platform/Clock.h"

#include <algorithm>

namespace videowall {

bool RunWall(int count, bool lowLatency, int port, const Options& o, double baseResidentMiB, WallFigures& f)
{
    Wall wall;
    f.count = count;
    if (!wall.Open(count, lowLatency) || !wall.ConnectAll(port))
        return false;
    // Every player shows pictures before the warm-up counts down.
    for (int i = 0; i < 100 && !wall.AllShowing(1); ++i)
        platform::SleepMs(100);
    platform::SleepMs(static_cast<uint32_t>(o.warmup) * 1000);
    std::vector<uint64_t> shown0, missing0, resync0, stampless0;
    for (auto& c : wall.counters) {
        shown0.push_back(c->shown.load());
        missing0.push_back(c->missing.load());
        resync0.push_back(c->resyncDropped.load());
        stampless0.push_back(c->stampless.load());
    }
    long total = 0;
    wall.Backlog(f.backlogStart, total);
    const double cpu0 = CpuSeconds();
    const double wakeups0 = Wakeups();
    const uint32_t t0 = platform::TickCount();
    double resident = 0;
    for (int s = 0; s < o.seconds; ++s) {
        platform::SleepMs(1000);
        int largest = 0;
        wall.Backlog(largest, total);
        f.backlogPeak = std::max(f.backlogPeak, largest);
        resident = std::max(resident, ResidentMiB());
    }
    const double elapsed = platform::TicksSince(t0) / 1000.0;
    const double cpu = CpuSeconds() - cpu0;
    f.wakeupsPerPlayerSecond = (Wakeups() - wakeups0) / (elapsed * count);
    wall.Backlog(f.backlogEnd, total);
    double sum = 0;
    f.worstPicturesPerSecond = 1e9;
    for (size_t i = 0; i < wall.counters.size(); ++i) {
        const double pps = (wall.counters[i]->shown.load() - shown0[i]) / elapsed;
        sum += pps;
        f.worstPicturesPerSecond = std::min(f.worstPicturesPerSecond, pps);
        f.missing += wall.counters[i]->missing.load() - missing0[i];
        f.resyncDropped += wall.counters[i]->resyncDropped.load() - resync0[i];
        f.stampless += wall.counters[i]->stampless.load() - stampless0[i];
    }
    f.picturesPerSecond = sum / count;
    f.cpuPerPlayerSecond = cpu / (elapsed * count);
    f.residentPerPlayerMiB = (resident - baseResidentMiB) / count;
    // Real time: every player near 25 pictures a second, none lost (the live
    // once-a-minute resynchronisation drops are counted apart), and the queues no
    // longer than the pacing lets stand (9 behind the current picture) at the end.
    f.realTime = f.worstPicturesPerSecond >= 24.0 && f.missing == 0 && f.backlogEnd <= 10;
    return true;
}

} // namespace videowall
