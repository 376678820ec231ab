// Recording of the live stream: StarRec, StopRec and the recording step the receive
// thread runs after each read, writing the received bytes unchanged to files that are
// rotated after a fixed number of reads.
#include "player/Recording.h"

#include "player/Mp4Player.h"
#include "player/PlayerSync.h"

#include <cstdio>

namespace recording {

std::string RecordFileName(const std::string& directory, std::time_t when)
{
    std::tm local{};
    localtime_r(&when, &local);
    char stamp[32];
    if (std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local) == 0)
        stamp[0] = '\0';
    std::string name = directory;
    if (name.empty() || name.back() != '/')
        name += '/';
    name += stamp;
    name += "0_";
    name += "Z000000_";
    name += "1F.dat";
    return name;
}

} // namespace recording

void Mp4Player::StarRec(long long spanSeconds, const char* directory, unsigned long threshold)
{
    std::lock_guard<std::mutex> lock(m_pSync->recordLock);
    if (m_pRecordFile) {
        std::fclose(m_pRecordFile);
        m_pRecordFile = nullptr;
    }
    m_recordSpan = spanSeconds;
    m_strRecordDir = directory ? directory : "";
    m_nRecordLimit = static_cast<uint32_t>(threshold);
    m_bRecord.store(1);
}

void Mp4Player::StopRec()
{
    EndRecording();
}

void Mp4Player::EndRecording()
{
    std::lock_guard<std::mutex> lock(m_pSync->recordLock);
    m_bRecord.store(0);
    if (m_pRecordFile) {
        std::fclose(m_pRecordFile);
        m_pRecordFile = nullptr;
    }
}

void Mp4Player::RecordStep(const uint8_t* bytes, size_t count, uint32_t* recorded)
{
    bool warn = false;
    uint32_t units = 0;
    {
        std::lock_guard<std::mutex> lock(m_pSync->recordLock);
        if (m_bRecord.load() == 0) {
            if (m_pRecordFile) {
                std::fclose(m_pRecordFile);
                m_pRecordFile = nullptr;
            }
            return;
        }
        if (!m_pRecordFile) {
            const std::time_t when = std::time(nullptr) - static_cast<std::time_t>(m_recordSpan);
            const std::string name = recording::RecordFileName(m_strRecordDir, when);
            *recorded = 0;
            // A file of the same name (a second file begun within the same second) is
            // continued rather than emptied, so that no recorded data is lost. A failure
            // is not reported: the next read tries again with a fresh name.
            m_pRecordFile = std::fopen(name.c_str(), "abe");
            if (!m_pRecordFile)
                return;
        }
        std::fwrite(bytes, 1, count, m_pRecordFile);
        ++*recorded;
        units = *recorded / 1024;
        warn = units + 300u >= m_nRecordLimit;
        if (*recorded % m_nRecordReadsPerFile == 0) {
            std::fclose(m_pRecordFile);
            m_pRecordFile = nullptr;
        }
    }
    // Sent without the lock: the handler may switch recording off or on again.
    if (warn)
        SendToParent(WM_PLAYER_RECORD_SIZE, units);
}
