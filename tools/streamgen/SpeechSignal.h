// A deterministic speech-like signal at 8 kHz: syllables of voiced sound with moving
// pitch, formants and loudness, some hiss, and pauses between phrases.
#pragma once

#include <cstdint>

namespace streamgen {

class SpeechSignal {
public:
    explicit SpeechSignal(uint32_t seed);

    // Writes the next `count` samples (16-bit, 8 kHz, mono).
    void Generate(int16_t* out, int count);

private:
    void StartSegment();
    uint32_t NextRandom();
    double Unit() { return (NextRandom() >> 8) / 16777216.0; }

    uint32_t m_random;
    // Current segment: a syllable (voiced, maybe with hiss) or a pause.
    int m_segmentLength = 0; // samples
    int m_segmentPos = 0;
    bool m_voiced = false;
    double m_hiss = 0;
    double m_pitchStart = 0, m_pitchEnd = 0;
    double m_loudness = 0;
    int m_syllablesLeft = 0; // in the current phrase
    // Source and two formant resonators (second-order sections).
    double m_phase = 0;
    double m_f1 = 500, m_f2 = 1500;
    double m_r1[2] = {0, 0}, m_r2[2] = {0, 0};
};

} // namespace streamgen
