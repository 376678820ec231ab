// RingBuffer: drop rule, wrap-around, Unread refusal, unlocked counters, no-storage queue,
// and the search in place.
#include "core/RingBuffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace {

// ReadNull is a Read with a null destination: the bytes leave the queue and are only counted. It
// has its own step so that the script can expect a count without contents.
enum class Op { Write, Read, ReadNull, Unread, Reset, KeepOldest };

// One step of a script run against a queue; after it, used/free must be as given.
struct Step {
    Op op;
    std::string data; // Write: bytes written; Read: bytes expected
    int32_t n;        // Read/ReadNull: wanted; Unread: length; KeepOldest: kept
    bool ok;          // Unread: expected result; ReadNull: unused
    // Free space is not stored separately: the runner expects it to be capacity minus this value.
    int32_t used;     // expected GetUsed after the step
};

// Each script starts on a queue freshly allocated with `capacity`, so its steps depend only on the
// steps before them.
struct Script {
    const char* name;
    int32_t capacity;
    std::vector<Step> steps;
};

Step W(std::string s, int32_t used) { return {Op::Write, std::move(s), 0, true, used}; }
// `expect` may be shorter than `n`; its length is the count Read must report. R(8, "IJKLM", 0)
// asks for 8 and expects 5.
Step R(int32_t n, std::string expect, int32_t used) { return {Op::Read, std::move(expect), n, true, used}; }
// The '?' string only carries the expected count in its length; its characters are never compared.
Step Drop(int32_t n, int32_t taken, int32_t used)
{
    return {Op::ReadNull, std::string(size_t(taken), '?'), n, true, used};
}
Step U(int32_t n, bool ok, int32_t used) { return {Op::Unread, {}, n, ok, used}; }
Step Clear() { return {Op::Reset, {}, 0, true, 0}; }
Step Keep(int32_t n, int32_t used) { return {Op::KeepOldest, {}, n, true, used}; }

// GoogleTest finds this by argument-dependent lookup and prints the script's name as the
// parameter.
void PrintTo(const Script& s, std::ostream* os) { *os << s.name; }

class RingBufferScript : public testing::TestWithParam<Script> {};

TEST_P(RingBufferScript, Runs)
{
    const Script& script = GetParam();
    RingBuffer q;
    // Allocate reports success as 1. The assertion is fatal because no later step means anything
    // without storage.
    ASSERT_EQ(q.Allocate(script.capacity), 1);
    int index = 0;
    for (const Step& s : script.steps) {
        SCOPED_TRACE("step " + std::to_string(index++));
        switch (s.op) {
        case Op::Write:
            // Write must return true even when it had to drop queued bytes or when its input is
            // longer than the queue; the loss shows only in the used count and in later reads.
            EXPECT_TRUE(q.Write(s.data.data(), int32_t(s.data.size())));
            break;
        case Op::Read: {
            // Four bytes more than asked for, all prefilled with '#', so that a Read writing past
            // `n` shows up.
            std::string got(size_t(s.n) + 4, '#');
            // Starts at -1 so that a Read that never sets the count fails the comparison. The
            // checks below turn a negative count into 0, because as a size_t it would be a huge
            // offset and substr would throw.
            int32_t taken = -1;
            q.Read(got.data(), s.n, &taken);
            EXPECT_EQ(taken, int32_t(s.data.size()));
            EXPECT_EQ(got.substr(0, size_t(taken < 0 ? 0 : taken)), s.data);
            // Nothing beyond the count taken is touched.
            EXPECT_EQ(got.substr(size_t(taken < 0 ? 0 : taken)),
                      std::string(got.size() - size_t(taken < 0 ? 0 : taken), '#'));
            break;
        }
        case Op::ReadNull: {
            int32_t taken = -1;
            q.Read(nullptr, s.n, &taken);
            EXPECT_EQ(taken, int32_t(s.data.size()));
            break;
        }
        case Op::Unread:
            EXPECT_EQ(q.Unread(s.n), s.ok);
            break;
        case Op::Reset:
            q.Reset();
            break;
        case Op::KeepOldest:
            q.KeepOldest(s.n);
            break;
        }
        // Checked after each step, refused ones included: a refused Unread must leave both counts
        // as they were.
        EXPECT_EQ(q.GetUsed(), s.used);
        EXPECT_EQ(q.GetFree(), script.capacity - s.used);
    }
}

// A Write that does not fit drops as many of the oldest bytes as it writes, not just the
// shortfall. With 6 of 8 used, writing 3 lacks one byte of room, yet PQR goes and STUXYZ stays, 6
// used. Unread needs more than free space: after Reset or KeepOldest it is refused even with 6
// bytes free, since the bytes read earlier may no longer be given back. In
// KeepOldestAcrossTheWrapPoint, F, G and H fill storage places 5 to 7, so the cut falls right at
// the storage end and Z must follow at place 0.
const Script kScripts[] = {
    {"FreshQueueReadsNothing", 8, {R(5, "", 0), Drop(3, 0, 0), U(0, true, 0)}},
    {"DropsAsManyAsWrittenNotTheShortfall", 8, {W("PQRSTU", 6), W("XYZ", 6), R(8, "STUXYZ", 0)}},
    {"FullQueueDropsExactlyTheWrittenCount", 8, {W("ABCDEFGH", 8), W("XY", 8), R(8, "CDEFGHXY", 0)}},
    {"DropOfMoreThanQueuedEmptiesFirst",
     8,
     {W("ABCDEFG", 7), R(6, "ABCDEF", 1), W("12345678", 8), R(8, "12345678", 0)}},
    {"WriteEndingAtStorageEndWrapsToStart",
     8,
     {W("ABCDE", 5), R(5, "ABCDE", 0), W("FGH", 3), W("IJ", 5), R(8, "FGHIJ", 0)}},
    {"WriteStraddlingTheEndReadsBackInOrder", 8, {W("ABCDEF", 6), R(4, "ABCD", 2), W("GHIJ", 6), R(8, "EFGHIJ", 0)}},
    {"ReadStraddlingTheEnd", 8, {W("ABCDEF", 6), R(5, "ABCDE", 1), W("GHIJKLM", 8), R(3, "FGH", 5), R(8, "IJKLM", 0)}},
    {"NullReadDropsAndReportsCount", 8, {W("ABCDEF", 6), Drop(4, 4, 2), Drop(10, 2, 0), R(4, "", 0)}},
    {"UnreadGivesBackTheTailFirstInLine", 8, {W("ABCDEFGH", 8), R(5, "ABCDE", 3), U(3, true, 6), R(8, "CDEFGH", 0)}},
    {"UnreadAcrossTheWrapPoint",
     8,
     {W("ABCDEF", 6), R(6, "ABCDEF", 0), W("GHIJ", 4), R(4, "GHIJ", 0), U(3, true, 3), R(8, "HIJ", 0)}},
    {"UnreadOfZeroChangesNothing", 8, {W("ABC", 3), U(0, true, 3), R(8, "ABC", 0)}},
    {"UnreadNegativeOrBeyondFreeIsRefused",
     8,
     {W("ABCDEF", 6), R(2, "AB", 4), U(-1, false, 4), U(5, false, 4), R(8, "CDEF", 0)}},
    {"UnreadRefusedAfterWriterFilledTheSpace",
     8,
     {W("ABCDEF", 6), R(4, "ABCD", 2), W("GHIJKL", 8), U(4, false, 8), R(8, "EFGHIJKL", 0)}},
    {"UnreadAllowedWhileWriterLeftRoom",
     8,
     {W("ABCDEF", 6), R(4, "ABCD", 2), W("GH", 4), U(4, true, 8), R(8, "ABCDEFGH", 0)}},
    {"WriteLongerThanCapacityKeepsNewestBytes",
     4,
     {W("AB", 2), W("CDEFGHIJ", 4), R(8, "GHIJ", 0), W("KL", 2), R(8, "KL", 0)}},
    {"UnreadRefusedAfterAResetBetweenReadAndGiveBack",
     8,
     {W("ABCDEF", 6), R(4, "ABCD", 2), Clear(), W("XY", 2), U(2, false, 2), R(8, "XY", 0)}},
    {"ResetEmptiesAndKeepsCapacity", 8, {W("ABCDE", 5), Clear(), R(8, "", 0), W("XYZ", 3), R(8, "XYZ", 0)}},
    // The newest bytes go; the oldest stay first in line and the next write follows them.
    {"KeepOldestDropsTheNewest", 8, {W("ABCDEF", 6), Keep(2, 2), W("XY", 4), R(8, "ABXY", 0)}},
    {"KeepOldestAcrossTheWrapPoint",
     8,
     {W("ABCDEF", 6), R(5, "ABCDE", 1), W("GHIJKL", 7), Keep(3, 3), W("Z", 4), R(8, "FGHZ", 0)}},
    {"KeepOldestOfMoreThanQueuedChangesNothingOfNoneEmpties", 8, {W("ABC", 3), Keep(5, 3), Keep(-1, 0), R(8, "", 0)}},
    {"UnreadRefusedAfterKeepOldest", 8, {W("ABCDEF", 6), R(2, "AB", 4), Keep(2, 2), U(2, false, 2), R(8, "CD", 0)}},
};

// GoogleTest builds test names from these strings, so each must be unique within the table and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, RingBufferScript, testing::ValuesIn(kScripts),
                         [](const testing::TestParamInfo<Script>& p) { return std::string(p.param.name); });

// Find on a queue whose read position was first moved on by `skip` bytes, so that the
// queued `content` may wrap around the end of the storage.
struct FindCase {
    const char* name;
    int32_t capacity;
    // Must not exceed `capacity`, or the skipped bytes themselves would overflow the queue.
    int32_t skip;
    std::string content;
    std::string pattern;
    // Both are offsets from the read position. A match must start at or after `from` and end at or
    // before `limit`: "EF" in "ABCDEF" ends at 6, so limit 6 finds it and limit 5 does not.
    int32_t from, limit;
    // Also counted from the read position, not from `from`; -1 when there is no match.
    int32_t expected;
};

void PrintTo(const FindCase& c, std::ostream* os) { *os << c.name; }

using namespace std::string_literals;

// The start code patterns need the s suffix: built from a plain literal, the string would end at
// its first zero byte. In those two cases 9 bytes are skipped in a storage of 16, so the first 7
// content bytes lie at places 9 to 15 and the rest at 0 to 3. The second start code, at offset 7,
// therefore begins exactly at the wrap.
const FindCase kFindCases[] = {
    {"AtTheReadPosition", 8, 0, "ABCD", "AB", 0, 8, 0},
    {"FromPassesOverAnEarlierCopy", 8, 0, "ABAB", "AB", 1, 8, 2},
    {"FirstOfSeveralCopies", 16, 0, "xxABxAB", "AB", 0, 16, 2},
    {"CandidatesByTheLastByteThatDoNotMatch", 16, 0, "BBxBAAB", "AB", 0, 16, 5},
    {"StraddlingTheWrapPoint", 8, 6, "XYABCD", "YA", 0, 8, 1},
    {"WholeQueueAcrossTheWrap", 8, 6, "XYABCD", "XYABCD", 0, 8, 0},
    {"AfterTheWrapPoint", 8, 5, "XYZABC", "BC", 0, 8, 4},
    {"WhollyWithinTheLimitOnly", 8, 0, "ABCDEF", "EF", 0, 5, -1},
    {"EndingRightAtTheLimit", 8, 0, "ABCDEF", "EF", 0, 6, 4},
    {"NotBeyondWhatIsQueued", 8, 0, "ABC", "CD", 0, 8, -1},
    {"PatternLongerThanTheQueue", 8, 0, "AB", "ABC", 0, 8, -1},
    {"EmptyQueue", 8, 3, "", "A", 0, 8, -1},
    {"FromBeyondTheQueue", 8, 0, "ABAB", "AB", 3, 8, -1},
    {"NegativeFrom", 8, 0, "ABAB", "AB", -1, 8, -1},
    {"EmptyPattern", 8, 0, "ABAB", "", 0, 8, -1},
    {"VopStartCodeBehindZeros", 16, 9, "\x00\x00\x00\x00\x01\xB6\x12\x00\x00\x01\xB6"s, "\x00\x00\x01\xB6"s, 0, 16, 2},
    {"NextVopStartCode", 16, 9, "\x00\x00\x00\x00\x01\xB6\x12\x00\x00\x01\xB6"s, "\x00\x00\x01\xB6"s, 6, 16, 7},
};

class RingBufferFind : public testing::TestWithParam<FindCase> {};

TEST_P(RingBufferFind, FindsInPlace)
{
    const FindCase& c = GetParam();
    RingBuffer q;
    ASSERT_EQ(q.Allocate(c.capacity), 1);
    const std::string skipped(size_t(c.skip), '-');
    q.Write(skipped.data(), c.skip);
    // Moves the read position on without copying, leaving the queue empty but no longer at the
    // start of its storage.
    q.Read(nullptr, c.skip);
    q.Write(c.content.data(), int32_t(c.content.size()));
    EXPECT_EQ(q.Find(c.pattern.data(), int32_t(c.pattern.size()), c.from, c.limit), c.expected);
    // Nothing is taken or moved.
    EXPECT_EQ(q.GetUsed(), int32_t(c.content.size()));
    // Reading everything back shows that the search left both the read position and the contents
    // alone.
    std::string out(c.content.size(), '#');
    q.Read(out.data(), int32_t(out.size()));
    EXPECT_EQ(out, c.content);
}

INSTANTIATE_TEST_SUITE_P(Cases, RingBufferFind, testing::ValuesIn(kFindCases),
                         [](const testing::TestParamInfo<FindCase>& p) { return std::string(p.param.name); });

TEST(RingBuffer, HasAtLeastComparesUnsigned)
{
    RingBuffer q;
    ASSERT_EQ(q.Allocate(64), 1);
    const std::string ten = "0123456789";
    q.Write(ten.data(), 10);
    EXPECT_TRUE(q.HasAtLeast(10));
    EXPECT_FALSE(q.HasAtLeast(11));
    EXPECT_TRUE(q.HasAtLeast(0));
    // As a signed value this length is -1, which any count would pass.
    EXPECT_FALSE(q.HasAtLeast(0xFFFFFFFFu));
    // As a signed value this is the lowest 32-bit number, the other end of the negative range.
    EXPECT_FALSE(q.HasAtLeast(0x80000000u));
}

// A queue without storage (allocation refused or never made) is empty and full at
// once and survives every operation.
TEST(RingBuffer, QueueWithoutStorageIsEmptyAndFull)
{
    // Zero and negative sizes are both refused with 0, and the queue object must stay usable
    // afterwards.
    for (int32_t size : {0, -1, -65536}) {
        SCOPED_TRACE(size);
        RingBuffer q;
        EXPECT_EQ(q.Allocate(size), 0);
        EXPECT_EQ(q.GetUsed(), 0);
        EXPECT_EQ(q.GetFree(), 0);
        const char bytes[16] = "abcdefghijklmno";
        // Still reports true although nothing is kept, so a writer cannot tell from the result
        // that there is no storage.
        EXPECT_TRUE(q.Write(bytes, 16));
        EXPECT_EQ(q.GetUsed(), 0);
        char out[16] = {};
        int32_t taken = -1;
        q.Read(out, 16, &taken);
        EXPECT_EQ(taken, 0);
        EXPECT_FALSE(q.Unread(1));
        EXPECT_FALSE(q.HasAtLeast(1));
        q.Reset();
        EXPECT_EQ(q.GetFree(), 0);
    }
}

TEST(RingBuffer, DeallocateIsSafeTwiceAndAllocateAgainWorks)
{
    RingBuffer q;
    // Deallocate must also cope with a queue that never had storage.
    q.Deallocate();
    ASSERT_EQ(q.Allocate(16), 1);
    q.Write("abcd", 4);
    q.Deallocate();
    q.Deallocate();
    EXPECT_EQ(q.GetUsed(), 0);
    EXPECT_EQ(q.GetFree(), 0);
    // A larger size than before, so the free count below shows that the new capacity counts and
    // nothing of the old queue is left.
    ASSERT_EQ(q.Allocate(32), 1);
    EXPECT_EQ(q.GetFree(), 32);
    q.Write("xyz", 3);
    char out[4] = {};
    q.Read(out, 4);
    EXPECT_EQ(std::string(out, 3), "xyz");
}

// One writer and one reader on separate threads, the writer holding back while the
// queue is nearly full so nothing is dropped: every byte arrives once, in order,
// including bytes the reader gave back with Unread.
TEST(RingBuffer, WriterAndReaderThreadsKeepOrder)
{
    constexpr int32_t kCapacity = 4096;
    constexpr uint32_t kTotal = 1u << 20;
    constexpr int32_t kReadBytes = 300;
    // The reader gives back at most 300 / 3 = 100 bytes, so 101 free bytes leave room for that.
    constexpr int32_t kGiveBackRoom = kReadBytes / 3 + 1; // the writer always leaves this free
    RingBuffer q;
    ASSERT_EQ(q.Allocate(kCapacity), 1);
    std::atomic<bool> failed{false};

    std::thread writer([&] {
        // 173 divides neither the capacity nor the read size, so writes meet the storage end at
        // shifting offsets.
        uint8_t chunk[173];
        uint32_t next = 0;
        // Both loops watch `failed`: if only the reader stopped, the writer would wait for room
        // forever and join would hang.
        while (next < kTotal && !failed) {
            const int32_t n = int32_t(std::min<uint32_t>(sizeof chunk, kTotal - next));
            // A full chunk waits for 173 + 101 = 274 free bytes. If the reader gives back 100
            // between this check and the write, 174 are still free, so the chunk fits and nothing
            // is dropped. If the write comes first, at least 101 stay free for the Unread.
            if (q.GetFree() < n + kGiveBackRoom) {
                std::this_thread::yield();
                continue;
            }
            // Each byte follows from its position in the whole stream, so the reader can check it
            // without sharing data with the writer. Neighbours differ by 7 modulo 256, so one lost
            // or repeated byte puts the following ones out of step.
            for (int32_t i = 0; i < n; ++i)
                chunk[i] = uint8_t((next + uint32_t(i)) * 7u);
            q.Write(chunk, n);
            next += uint32_t(n);
        }
    });

    uint8_t buf[kReadBytes];
    uint32_t expected = 0;
    while (expected < kTotal && !failed) {
        int32_t taken = 0;
        q.Read(buf, int32_t(sizeof buf), &taken);
        for (int32_t i = 0; i < taken; ++i)
            if (buf[i] != uint8_t((expected + uint32_t(i)) * 7u))
                failed = true;
        // Give back a third; the writer never takes the last kGiveBackRoom free bytes,
        // so Unread must succeed.
        const int32_t back = taken / 3;
        // With fewer than 3 bytes taken this is Unread(0), which must succeed too.
        if (!q.Unread(back))
            failed = true;
        // Only the bytes kept count as received. After taking 300 and giving back 100, `expected`
        // moves on by 200, and the next read must begin with the returned bytes, which are then
        // compared again.
        expected += uint32_t(taken - back);
        if (taken == 0)
            std::this_thread::yield();
    }
    writer.join();
    EXPECT_FALSE(failed);
    EXPECT_EQ(expected, kTotal);
    // The total is reached only by a read that gave nothing back, so no byte may be left over.
    EXPECT_EQ(q.GetUsed(), 0);
}

} // namespace
