# The G.723.1 binding on arbitrary frames, two decoders in step.
mp4_fuzz(fuzz_speech SOURCES ${CMAKE_CURRENT_LIST_DIR}/SpeechFuzz.cpp)
