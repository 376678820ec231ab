// The coded pictures since the last I-VOP before a clip's start, held while the reader
// looks for the start: a copy begins at that I-VOP, a transcode decodes them unseen.
#pragma once

#include "export/CodedPictureSplitter.h"

#include <cstdint>
#include <vector>

namespace clip {

class HeldPictures {
public:
    HeldPictures()
    {
        m_bytes.reserve(kReserveBytes);
        m_entries.reserve(kReservePictures);
    }
    // Keeps the picture (an I-VOP starts the run afresh; a picture before any I-VOP is
    // of no use and is not kept).
    void Hold(const CodedPicture& picture)
    {
        if (picture.intra)
            Clear();
        else if (m_entries.empty())
            return;
        m_entries.push_back(Entry{m_bytes.size(), picture});
        m_bytes.insert(m_bytes.end(), picture.bytes, picture.bytes + picture.size);
    }
    void Clear()
    {
        m_bytes.clear();
        m_entries.clear();
    }
    size_t Count() const { return m_entries.size(); }
    bool Empty() const { return m_entries.empty(); }
    // Picture i, its bytes pointing into the held copy.
    CodedPicture At(size_t i) const
    {
        CodedPicture p = m_entries[i].picture;
        p.bytes = m_bytes.data() + m_entries[i].offset;
        return p;
    }

private:
    static constexpr size_t kReserveBytes = 4 << 20; // a long GOP of a busy camera
    static constexpr size_t kReservePictures = 1024;
    struct Entry {
        size_t offset;
        CodedPicture picture;
    };
    std::vector<uint8_t> m_bytes;
    std::vector<Entry> m_entries;
};

} // namespace clip
