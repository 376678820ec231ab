// The hue table: sine and cosine of whole degrees -180..180 in 7-bit fixed point,
// built once per process and read-only afterwards.
#pragma once

namespace hue_table {
inline constexpr int kMinDegrees = -180;
inline constexpr int kMaxDegrees = 180;
inline constexpr int kEntries = kMaxDegrees - kMinDegrees + 1;
} // namespace hue_table

struct HueTable {
    // Index degrees - kMinDegrees; use Sine()/Cosine() to index by the angle.
    int sine[hue_table::kEntries];
    int cosine[hue_table::kEntries];

    int Sine(int degrees) const { return sine[degrees - hue_table::kMinDegrees]; }
    int Cosine(int degrees) const { return cosine[degrees - hue_table::kMinDegrees]; }
};

// Fills the table: sine[i] = trunc(128 * sin(i * 3.1415926 / 180)), cosine likewise.
// Thread-safe; the values are computed once per process, later calls only make sure
// the table is there, so a conversion running on another thread is never disturbed.
void BuildHueTable();

// The table, built first if no one has built it yet.
const HueTable& GetHueTable();

// A hue in whole degrees brought into -180..180: values inside stay as they are,
// others are taken modulo 360 (181 becomes -179).
int WrapHueDegrees(long long degrees);
