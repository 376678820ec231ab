// The host's controls of a playback: speed, pause, single step and seek, the picture
// controls, the sound (its set-up, start, stop, volume and mute), the state of the
// workers and the picture-shown hook.
#include "player/Mp4Player.h"

#include "audio/SoundOutput.h"
#include "player/PlayerSync.h"
#include "player/SaturatedInt.h"
#include "stream/StreamDecoder.h"

#include <cstdint>

// ---------------------------------------------------------------- speed, pause, step, seek

void Mp4Player::SetSpeed(int speed)
{
    const int value = speed > 1 ? speed : 1;
    m_fSpeed.store(static_cast<float>(value));
    // Sound plays only at normal speed.
    if (value == 1)
        PlaySoundA();
    else
        StopSound();
}

void Mp4Player::SetDoubleSpeed() { m_fSpeed.store(m_fSpeed.load() * 2.0f); }

void Mp4Player::SetHalfSpeed() { m_fSpeed.store(m_fSpeed.load() * 0.5f); }

void Mp4Player::SetPause(int pause)
{
    if (!IsMade())
        return;
    m_bPause.store(pause);
    if (pause != 0) {
        m_pSound->PauseBuffer();
    } else {
        m_bStepOne.store(0);
        m_fSpeed.store(1.0f);
        m_pSound->ResumeBuffer();
    }
}

void Mp4Player::PlayOneFrame()
{
    m_bStepOne.store(1);
    m_bPause.store(0);
}

void Mp4Player::SetPos(long pos)
{
    // The position goes in before the request, so the file thread never takes a
    // stale one.
    m_nPos.store(pos);
    m_bSeek.store(1);
}

// ---------------------------------------------------------------- picture controls

void Mp4Player::SetColors(int brightness, int contrast, int hue, int saturation)
{
    if (!IsMade())
        return;
    m_decoder->SetBrightness(brightness);
    m_decoder->SetContrast(contrast);
    // An argument within 128 of the lowest int gives the lowest hue instead of wrapping.
    m_decoder->SetHue(SaturatedInt32(int64_t{hue} - 128));
    m_decoder->SetSaturation(saturation);
}

void Mp4Player::GetColors(int* brightness, int* contrast, int* hue, int* saturation) const
{
    if (!IsMade())
        return;
    if (brightness)
        *brightness = m_decoder->GetBrightness();
    if (contrast)
        *contrast = m_decoder->GetContrast();
    if (hue)
        *hue = SaturatedInt32(int64_t{m_decoder->GetHue()} + 128);
    if (saturation)
        *saturation = m_decoder->GetSaturation();
}

// ---------------------------------------------------------------- sound

int Mp4Player::InitSound()
{
    ControlScope control(*this);
    if (!control.Owns())
        return 0;
    return m_pSound->InitSound();
}

void Mp4Player::PlaySoundA()
{
    ControlScope control(*this);
    if (control.Owns())
        m_pSound->PlaySoundA();
}

void Mp4Player::StopSound()
{
    ControlScope control(*this);
    if (control.Owns())
        m_pSound->StopSound();
}

void Mp4Player::SetSoundVolume(int percent)
{
    if (IsMade())
        m_pSound->SetSoundVolume(percent);
}

int Mp4Player::GetSoundVolume() const { return IsMade() ? m_pSound->GetSoundVolume() : 0; }

void Mp4Player::SetSoundMute(int mute)
{
    if (IsMade())
        m_pSound->SetSoundMute(mute);
}

int Mp4Player::GetSoundMute() const { return IsMade() ? m_pSound->GetSoundMute() : 0; }

PlayState Mp4Player::GetState() const
{
    if (m_bFileAlive.load() != 0)
        return PlayState::File;
    if (m_bRecvAlive.load() != 0 || m_bPlayAlive.load() != 0)
        return PlayState::Live;
    return PlayState::Idle;
}

int Mp4Player::SetPictureShownHook(PictureShownHook hook, void* context)
{
    // A worker that has ended read the hook for the last time before it said so.
    ControlScope control(*this);
    if (!control.Owns() || GetState() != PlayState::Idle)
        return 0;
    m_pictureShownHook = hook;
    m_pictureShownContext = context;
    return 1;
}
