// Writing a recording and its elementary stream in one pass of the stream writer.
#include "bench/WallRecording.h"

#include "tools/streamgen/FileBlockSink.h"
#include "tools/streamgen/StreamWriter.h"

#include <cstdio>

namespace videowall {

namespace {

// Keeps the video elementary stream of a generated recording for the FFmpeg reference.
struct EsKeeper : streamgen::StreamObserver {
    FILE* file = nullptr;
    uint64_t videoBytes = 0;
    void OnVideoFrame(const uint8_t* data, size_t size, uint64_t) override
    {
        videoBytes += size;
        if (file)
            std::fwrite(data, 1, size, file);
    }
    void OnSpeechFrame(const uint8_t*, uint64_t) override {}
};

} // namespace

bool MakeRecording(const std::string& path, const std::string& esPath, int seconds, int kbps, uint64_t& esBytes,
                   uint64_t& fileBytes)
{
    streamgen::StreamSettings settings;
    settings.durationMs = static_cast<uint64_t>(seconds) * 1000;
    settings.video.kbps = kbps;
    FILE* out = std::fopen(path.c_str(), "wb");
    EsKeeper es;
    es.file = std::fopen(esPath.c_str(), "wb");
    bool ok = out && es.file;
    if (ok) {
        streamgen::FileBlockSink sink(out);
        streamgen::StreamWriter writer;
        ok = writer.Open(settings, sink, &es) == streamgen::kWriterOk && writer.WriteAll() == streamgen::kWriterOk;
        fileBytes = sink.BytesWritten();
    }
    if (out)
        ok = std::fclose(out) == 0 && ok;
    if (es.file)
        ok = std::fclose(es.file) == 0 && ok;
    esBytes = es.videoBytes;
    return ok;
}

} // namespace videowall
