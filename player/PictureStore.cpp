// The picture store: the two picture places taking turns as the shown picture and the
// one being decoded, the hand-over of each decoded picture to its readers, and the
// picture-shown hook that follows each picture shown.
#include "player/Mp4Player.h"

#include "player/PlayerSync.h"

#include <mutex>

void Mp4Player::NotifyShown()
{
    if (m_pictureShownHook)
        m_pictureShownHook(m_pictureShownContext, m_pPicture.load(std::memory_order_relaxed));
}

void Mp4Player::ShowLivePicture()
{
    if (m_bFreeze.load() != 0)
        return;
    PublishPicture();
    DisplayFrame();
    NotifyShown();
}

void Mp4Player::PublishPicture()
{
    std::lock_guard<std::mutex> lock(m_pShared->m_pictureLock);
    uint8_t* decoded = m_pDecodePicture;
    m_pDecodePicture = m_pPicture.load(std::memory_order_relaxed);
    m_pPicture.store(decoded, std::memory_order_release);
}
