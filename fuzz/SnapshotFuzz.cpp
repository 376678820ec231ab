// Fuzz target for the snapshot's BMP writer and its file name: the input, repeated,
// is the picture (an allocation of exactly one 352 x 288 picture of 4 bytes per
// pixel) that bmp::BuildPictureFile turns into an image of exactly the file's size; every
// header field and every pixel's place is checked. The name is made from a prefix and
// a clock of the input's choosing, edges of the calendar included.
#include "fuzz/FuzzInput.h"
#include "player/Snapshot.h"
#include "render/BmpImage.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

namespace {

using fuzzinput::Check;

constexpr uint32_t kWidth = 352;
constexpr uint32_t kHeight = 288;
constexpr size_t kPictureBytes = size_t{kWidth} * kHeight * 4;

uint32_t Get32(const uint8_t* at) { return at[0] | at[1] << 8 | at[2] << 16 | uint32_t{at[3]} << 24; }
uint32_t Get16(const uint8_t* at) { return at[0] | at[1] << 8; }

// Clocks around the edges of what the calendar functions take, and ordinary ones.
constexpr int64_t kClockBases[8] = {
    0,
    1709622489,         // March 2024
    INT32_MAX,          // 2038
    253402300799,       // the last second of year 9999
    -62167219200,       // year 0
    67767976233532799,  // about the last second of year 2^31 - 1
    -67768040609740800, // about the first second of year -2^31 + 1900
    INT64_MAX,
};

int64_t ClockFrom(const uint8_t* bytes, size_t n)
{
    uint64_t raw = 0;
    for (size_t i = 0; i < n && i < 8; ++i)
        raw |= uint64_t{bytes[i]} << (8 * i);
    const int64_t base = kClockBases[raw & 7];
    const int64_t delta = static_cast<int32_t>(raw >> 8);
    // Without overflowing the sum: INT64_MAX takes only downward steps.
    return delta > 0 && base > INT64_MAX - delta ? base - delta : base + delta;
}

void CheckName(const std::string& prefix, int64_t clock)
{
    const std::time_t when = static_cast<std::time_t>(clock);
    const std::string name = snapshot::SnapshotFileName(prefix, when);
    Check(name.compare(0, prefix.size(), prefix) == 0);
    const std::string stamp = name.substr(prefix.size());
    std::tm local{};
    if (localtime_r(&when, &local) == nullptr)
        return; // a clock no calendar date fits: any name will do
    const long long year = local.tm_year + 1900LL;
    // Outside four-digit years the name is the nearest one of the same form.
    if (year < 1000) {
        Check(stamp == "10000101 000000.bmp");
        return;
    }
    if (year > 9999) {
        Check(stamp == "99991231 235959.bmp");
        return;
    }
    char expected[64];
    std::snprintf(expected, sizeof expected, "%04lld%02d%02d %02d%02d%02d.bmp", year, local.tm_mon + 1, local.tm_mday,
                  local.tm_hour, local.tm_min, local.tm_sec);
    Check(stamp == expected);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The name: up to 64 bytes of prefix (without NUL, as a C string would carry it),
    // then the clock.
    const size_t prefixBytes = size > 0 ? std::min<size_t>(data[0] % 65, size - 1) : 0;
    std::string prefix(reinterpret_cast<const char*>(data) + (size > 0 ? 1 : 0), prefixBytes);
    prefix.erase(std::remove(prefix.begin(), prefix.end(), '\0'), prefix.end());
    const size_t clockAt = size > 0 ? 1 + prefixBytes : 0;
    CheckName(prefix, ClockFrom(data + clockAt, size - clockAt));

    std::unique_ptr<uint8_t[]> picture(new uint8_t[kPictureBytes]);
    for (size_t i = 0; i < kPictureBytes; ++i)
        picture[i] = size > 0 ? data[i % size] : static_cast<uint8_t>(i * 13);
    std::unique_ptr<uint8_t[]> image(new uint8_t[bmp::kFileBytes]);
    std::memset(image.get(), 0xA5, bmp::kFileBytes);
    bmp::BuildPictureFile(picture.get(), image.get());

    const uint8_t* h = image.get();
    Check(h[0] == 'B' && h[1] == 'M');
    Check(Get32(h + 2) == bmp::kFileBytes);
    Check(Get32(h + 6) == 0);
    Check(Get32(h + 10) == bmp::kHeaderBytes);
    Check(Get32(h + 14) == 40);
    Check(Get32(h + 18) == kWidth && Get32(h + 22) == kHeight);
    Check(Get16(h + 26) == 1 && Get16(h + 28) == 24);
    Check(Get32(h + 30) == 0);
    Check(Get32(h + 34) == bmp::kRowBytes * kHeight);
    for (uint32_t at = 38; at < 54; at += 4)
        Check(Get32(h + at) == 0);
    // Row y of the picture is row 287 - y of the file; the fourth byte is dropped.
    for (uint32_t y = 0; y < kHeight; ++y) {
        const uint8_t* row = h + bmp::kHeaderBytes + size_t{bmp::kRowBytes} * (kHeight - 1 - y);
        const uint8_t* from = picture.get() + size_t{y} * kWidth * 4;
        for (uint32_t x = 0; x < kWidth; ++x)
            Check(row[3 * x] == from[4 * x] && row[3 * x + 1] == from[4 * x + 1] && row[3 * x + 2] == from[4 * x + 2]);
    }
    return 0;
}
