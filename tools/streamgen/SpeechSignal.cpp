// Syllable-by-syllable synthesis of the speech-like test signal.
#include "tools/streamgen/SpeechSignal.h"

#include <algorithm>
#include <cmath>

namespace streamgen {

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr double kRate = 8000;

// One sample through a two-pole resonator at frequency f with bandwidth bw.
double Resonate(double in, double f, double bw, double state[2])
{
    const double r = std::exp(-kPi * bw / kRate);
    const double a1 = 2 * r * std::cos(2 * kPi * f / kRate), a2 = -r * r;
    const double out = (1 - r) * in + a1 * state[0] + a2 * state[1];
    state[1] = state[0];
    state[0] = out;
    return out;
}
} // namespace

SpeechSignal::SpeechSignal(uint32_t seed) : m_random(seed * 747796405u + 2891336453u)
{
    if (m_random == 0)
        m_random = 1;
    StartSegment();
}

uint32_t SpeechSignal::NextRandom()
{
    m_random ^= m_random << 13;
    m_random ^= m_random >> 17;
    m_random ^= m_random << 5;
    return m_random;
}

void SpeechSignal::StartSegment()
{
    m_segmentPos = 0;
    if (m_syllablesLeft == 0 && !m_voiced) {
        // A new phrase of 3 to 9 syllables.
        m_syllablesLeft = 3 + static_cast<int>(NextRandom() % 7);
    }
    if (m_voiced) {
        // After a syllable: a short gap inside a phrase, a long pause after it.
        m_voiced = false;
        m_segmentLength = m_syllablesLeft > 0 ? static_cast<int>(kRate * (0.02 + 0.06 * Unit()))
                                              : static_cast<int>(kRate * (0.25 + 0.45 * Unit()));
        return;
    }
    m_voiced = true;
    --m_syllablesLeft;
    m_segmentLength = static_cast<int>(kRate * (0.12 + 0.2 * Unit()));
    m_pitchStart = 90 + 170 * Unit();
    m_pitchEnd = std::clamp(m_pitchStart * (0.75 + 0.5 * Unit()), 80.0, 300.0);
    m_loudness = 6000 + 14000 * Unit();
    m_hiss = Unit() < 0.3 ? 0.15 + 0.25 * Unit() : 0.02;
    m_f1 = 300 + 500 * Unit();
    m_f2 = 900 + 1400 * Unit();
}

void SpeechSignal::Generate(int16_t* out, int count)
{
    for (int i = 0; i < count; ++i) {
        if (m_segmentPos >= m_segmentLength)
            StartSegment();
        double sample = 0;
        if (m_voiced) {
            const double progress = static_cast<double>(m_segmentPos) / m_segmentLength;
            const double pitch = m_pitchStart + (m_pitchEnd - m_pitchStart) * progress;
            m_phase += pitch / kRate;
            if (m_phase >= 1)
                m_phase -= 1;
            // Glottal-like source: a decaying pulse once per period, plus hiss.
            const double pulse = std::exp(-m_phase * 12) - 0.08;
            const double noise = (static_cast<int>(NextRandom() % 2001) - 1000) / 1000.0;
            const double source = pulse + m_hiss * noise;
            const double envelope = std::sin(kPi * progress); // rise and fall of a syllable
            const double formants = Resonate(source, m_f1, 90, m_r1) + 0.6 * Resonate(source, m_f2, 150, m_r2);
            sample = 3 * m_loudness * envelope * formants;
        } else {
            // Pauses keep a faint room noise, as a real microphone would.
            sample = static_cast<int>(NextRandom() % 41) - 20;
            m_r1[0] *= 0.99;
            m_r2[0] *= 0.99;
        }
        out[i] = static_cast<int16_t>(std::clamp(sample, -32000.0, 32000.0));
        ++m_segmentPos;
    }
}

} // namespace streamgen
