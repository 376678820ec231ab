// The FFmpeg reference decode, least of several runs.
#include "bench/FfmpegReference.h"

#include "bench/ChildPrograms.h"
#include "bench/ProcessMeasures.h"

#include <algorithm>

namespace videowall {

int FfmpegReference(const std::string& esPath, int seconds, int runs, const std::vector<int>& cpus, double& perSecond)
{
    // Processor time depends on where it is spent (a shared core, another cache), so
    // the reference runs where the players will.
    const ThreadHeldTo held(cpus);
    perSecond = 0;
    if (!held.Held())
        return -1;
    // One decode of the minute takes about a second and moves by a fifth from run to
    // run on a shared machine; the least of three is the steadier, stricter figure.
    double ffmpegCpu = 0;
    int rc = 0;
    for (int run = 0; run < runs && rc == 0; ++run) {
        double cpu = 0;
        rc = RunAndMeasure({"ffmpeg", "-nostdin", "-hide_banner", "-threads", "1", "-i", esPath, "-f", "rawvideo",
                            "-pix_fmt", "bgra", "-y", "/dev/null"},
                           cpu);
        ffmpegCpu = run == 0 ? cpu : std::min(ffmpegCpu, cpu);
    }
    perSecond = rc == 0 ? ffmpegCpu / seconds : 0;
    return rc;
}

} // namespace videowall
