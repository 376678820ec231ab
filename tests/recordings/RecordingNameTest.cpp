// Recording names: which names are a recording's, the stamp read back, and a name built
// by the recorder read back to the moment it was built from, under real time zones.
#include "recordings/FolderSource.h"
#include "recordings/RecordingName.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

using recordings::LocalStamp;
using recordings::ParseRecordingName;

TEST(RecordingName, OnlyFourteenDigitsOfARealDateAndTheFixedTailAreARecording)
{
    struct Case {
        const char* name;
        bool recording;
    } cases[] = {
        {"202403050708090_Z000000_1F.dat", true},
        {"202402290000000_Z000000_1F.dat", true}, // a leap day
        {"199912312359590_Z000000_1F.dat", true},
        {"100001010000000_Z000000_1F.dat", true},  // the recorder's earliest name
        {"999912312359590_Z000000_1F.dat", true},  // and its latest
        {"202302290000000_Z000000_1F.dat", false}, // no 29 February in 2023
        {"202404310000000_Z000000_1F.dat", false}, // nor a 31 April
        {"202413010000000_Z000000_1F.dat", false},
        {"202400010000000_Z000000_1F.dat", false},
        {"202401000000000_Z000000_1F.dat", false},
        {"202401012400000_Z000000_1F.dat", false},
        {"202401010060000_Z000000_1F.dat", false},
        {"202401010000600_Z000000_1F.dat", false}, // a leap second is no name of ours
        {"099912312359590_Z000000_1F.dat", false},
        {"20240305070809_Z000000_1F.dat", false},   // 13 digits and the tail's 0
        {"2024030507080900_Z000000_1F.dat", false}, // one digit too many
        {"2024030507080x0_Z000000_1F.dat", false},
        {"+02403050708090_Z000000_1F.dat", false},
        {"202403050708090_Z000000_1F.dat.part", false},
        {"202403050708090_Z000000_1F.DAT", false},
        {"x202403050708090_Z000000_1F.dat", false},
        {"202403050708091_Z000000_1F.dat", false},
        {"", false},
        {"0_Z000000_1F.dat", false},
    };
    for (const Case& c : cases) {
        LocalStamp stamp;
        EXPECT_EQ(ParseRecordingName(c.name, &stamp), c.recording) << c.name;
    }
    LocalStamp stamp;
    ASSERT_TRUE(ParseRecordingName("202403050708090_Z000000_1F.dat", &stamp));
    EXPECT_EQ(stamp.year, 2024);
    EXPECT_EQ(stamp.month, 3);
    EXPECT_EQ(stamp.day, 5);
    EXPECT_EQ(stamp.hour, 7);
    EXPECT_EQ(stamp.minute, 8);
    EXPECT_EQ(stamp.second, 9);
}

// Switches the process's time zone for one test.
class ZoneScope {
public:
    explicit ZoneScope(const char* zone)
    {
        if (const char* old = std::getenv("TZ"))
            m_old = old, m_had = true;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ZoneScope()
    {
        if (m_had)
            ::setenv("TZ", m_old.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::string m_old;
    bool m_had = false;
};

std::string Base(const std::string& path) { return path.substr(path.rfind('/') + 1); }

TEST(RecordingName, ANameReadsBackAsTheMomentItWasMadeFromInTheZone)
{
    for (const char* zone : {"UTC", "Europe/Berlin", "America/New_York", "Asia/Kolkata"}) {
        ZoneScope scope(zone);
        // A winter, a summer and a leap-day second, and the first of the repeated hour.
        for (const std::time_t when : {std::time_t{1704067199}, std::time_t{1719835200}, std::time_t{1709208000}}) {
            LocalStamp stamp;
            ASSERT_TRUE(ParseRecordingName(Base(recordings::RecordFileName("/d", when)), &stamp)) << zone;
            int64_t moments[2] = {};
            ASSERT_EQ(recordings::SystemClock().LocalMoments(stamp, moments), 1) << zone << " " << when;
            EXPECT_EQ(moments[0], when) << zone;
        }
    }
}

TEST(RecordingName, TheRepeatedHourNamesTwoMomentsAndTheSkippedHourOne)
{
    ZoneScope scope("Europe/Berlin");
    int64_t moments[2] = {};
    // 27 October 2024: 03:00 summer time becomes 02:00 winter time.
    const LocalStamp repeated{2024, 10, 27, 2, 30, 0};
    ASSERT_EQ(recordings::SystemClock().LocalMoments(repeated, moments), 2);
    EXPECT_EQ(moments[0], 1729989000); // 00:30 UTC
    EXPECT_EQ(moments[1], 1729992600); // 01:30 UTC
    // 31 March 2024: 02:00 winter time becomes 03:00; 02:30 is never on the clock.
    const LocalStamp skipped{2024, 3, 31, 2, 30, 0};
    EXPECT_EQ(recordings::SystemClock().LocalMoments(skipped, moments), 1);
    const LocalStamp after{2024, 10, 27, 3, 0, 0};
    ASSERT_EQ(recordings::SystemClock().LocalMoments(after, moments), 1);
    EXPECT_EQ(moments[0], 1729994400); // 02:00 UTC
}

} // namespace
