// Fuzz target for the clip export's reading: the input is the recording. Its bytes go
// through the coded-picture cut in chunks of sizes the input's first byte picks, and
// the cut is checked against itself: every picture begins with a start code, its VOP
// start code lies inside it, the pictures are counted from 0 without a gap, and
// together they are the bytes from the first start code on, in order and once (only a
// run too long for one picture, which is dropped as damage, may break the sequence).
// Then the input is exported as a copy (two spans, the second after a gap, the range
// cut in the middle) into a temporary file, which must end as done, no pictures or a
// failure, and never crash.
#include "export/ClipExport.h"
#include "export/CodedPictureSplitter.h"
#include "FuzzInput.h"
#include "tests/support/ScratchFolder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using fuzzinput::Check;

namespace {

struct Cut {
    std::vector<uint8_t> joined;
    uint64_t next = 0;
    bool dropped = false;
};

void OnPicture(void* ctx, const clip::CodedPicture& p)
{
    auto* cut = static_cast<Cut*>(ctx);
    Check(p.size >= 4 && p.bytes[0] == 0 && p.bytes[1] == 0 && p.bytes[2] == 1);
    Check(p.vopOffset >= 0 && p.vopOffset + 4 <= p.size);
    Check(p.bytes[p.vopOffset + 3] == 0xB6);
    Check(p.size <= clip::CodedPictureSplitter::kMaxPictureBytes);
    Check(p.index == cut->next);
    ++cut->next;
    cut->joined.insert(cut->joined.end(), p.bytes, p.bytes + p.size);
}

class TwoSpans final : public clip::ClipSource {
public:
    explicit TwoSpans(const std::string& path, uint64_t bytes) : m_path(path), m_bytes(bytes) {}
    bool Spans(int64_t, int64_t, std::vector<clip::SourceSpan>& spans, std::string&) override
    {
        spans = {{0, 4000, {{m_path, 0, m_bytes}}}, {100000, 104000, {{m_path, m_bytes / 2, m_bytes}}}};
        return true;
    }

private:
    std::string m_path;
    uint64_t m_bytes;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t chunk = 1 + data[0] * 37;
    ++data;
    --size;
    Cut cut;
    clip::CodedPictureSplitter splitter(&OnPicture, &cut);
    Check(splitter.Init());
    for (size_t at = 0; at < size; at += chunk)
        splitter.Feed(data + at, std::min(chunk, size - at));
    splitter.Finish();
    // Without damage, the pictures are the input from its first start code on.
    if (!cut.joined.empty() && size < size_t(clip::CodedPictureSplitter::kMaxPictureBytes)) {
        const uint8_t* first = nullptr;
        for (size_t i = 0; i + 3 < size && !first; ++i)
            if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1)
                first = data + i;
        Check(first != nullptr);
        const size_t tail = size_t(data + size - first);
        Check(cut.joined.size() <= tail);
        Check(std::memcmp(cut.joined.data(), first, cut.joined.size()) == 0);
    }

    static test_support::ScratchFolder folder("mp4player-fuzz-export-");
    const std::string path = folder / "input.dat", out = folder / "clip.mkv";
    FILE* f = std::fopen(path.c_str(), "wb");
    Check(f != nullptr);
    Check(size == 0 || std::fwrite(data, 1, size, f) == size);
    Check(std::fclose(f) == 0);
    TwoSpans source(path, size);
    clip::ExportSettings settings;
    settings.copy = true;
    settings.fromMs = 1000;
    settings.toMs = 102000;
    settings.container = clip::Container::Matroska;
    const int fd = open(out.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    Check(fd >= 0);
    std::string error;
    const clip::ExportResult r = clip::ExportClip(source, settings, fd, true, {}, nullptr, error);
    close(fd);
    Check(r == clip::ExportResult::Done || r == clip::ExportResult::NoPictures || r == clip::ExportResult::Failed);
    Check(r != clip::ExportResult::Failed || !error.empty());
    return 0;
}
