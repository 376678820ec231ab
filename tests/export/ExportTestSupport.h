// Recordings for the export tests: a generated camera stream with frame stamps and
// speech, written as a file or cut into files as rotation cuts them, and a source of
// spans given by the test.
#pragma once

#include "export/ClipSource.h"
#include "tests/support/ScratchFolder.h"
#include "tests/tools/ToolRun.h"
#include "tests/tools/ToolsTestSupport.h"

#include <memory>
#include <string>
#include <vector>

namespace exporttest {

// A camera's stream of `seconds`, its pictures stamped with their numbers, an I-VOP
// every `gop` pictures.
inline std::unique_ptr<streamtest::WrittenStream> MakeStream(int seconds, int gop = 25, uint32_t seed = 1)
{
    streamgen::StreamSettings settings;
    settings.durationMs = uint64_t(seconds) * 1000;
    settings.video.gop = gop;
    settings.seed = seed;
    return std::make_unique<streamtest::WrittenStream>(settings);
}

// Spans as the test lays them out.
class ScriptedSource final : public clip::ClipSource {
public:
    explicit ScriptedSource(std::vector<clip::SourceSpan> spans) : m_spans(std::move(spans)) {}
    bool Spans(int64_t, int64_t, std::vector<clip::SourceSpan>& spans, std::string&) override
    {
        spans = m_spans;
        return true;
    }

private:
    std::vector<clip::SourceSpan> m_spans;
};

// 2027-01-03 10:00:00 UTC, a recording's start in the tests.
inline constexpr int64_t kStartMs = 1798970400000;

} // namespace exporttest
