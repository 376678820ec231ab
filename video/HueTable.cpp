// Builds the hue table once per process.
#include "video/HueTable.h"

#include <cmath>
#include <mutex>

namespace {

HueTable g_hueTable;
std::once_flag g_hueTableBuilt;

void FillHueTable()
{
    // The angle is (i * 3.1415926) * (1/180) in double precision, with pi taken as
    // 3.1415926: that is what makes sine[90] = 127 and cosine[180] = -127.
    const double kPi = 3.1415926;
    const double kInverse180 = 1.0 / 180.0;
    for (int i = hue_table::kMinDegrees; i <= hue_table::kMaxDegrees; ++i) {
        const double angle = (i * kPi) * kInverse180;
        g_hueTable.sine[i - hue_table::kMinDegrees] = static_cast<int>(std::trunc(128.0 * std::sin(angle)));
        g_hueTable.cosine[i - hue_table::kMinDegrees] = static_cast<int>(std::trunc(128.0 * std::cos(angle)));
    }
}

} // namespace

void BuildHueTable() { std::call_once(g_hueTableBuilt, FillHueTable); }

const HueTable& GetHueTable()
{
    BuildHueTable();
    return g_hueTable;
}

int WrapHueDegrees(long long degrees)
{
    if (degrees >= hue_table::kMinDegrees && degrees <= hue_table::kMaxDegrees)
        return static_cast<int>(degrees);
    // Reduce first so that no step can overflow, then shift into -180..179.
    long long turned = degrees % 360 - hue_table::kMinDegrees; // -179..539
    turned %= 360;
    if (turned < 0)
        turned += 360;
    return static_cast<int>(turned + hue_table::kMinDegrees);
}
