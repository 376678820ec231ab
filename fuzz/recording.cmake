# Recording names and file rotation with random spans, clocks and thresholds.
mp4_fuzz(fuzz_recording SOURCES ${CMAKE_CURRENT_LIST_DIR}/RecordingFuzz.cpp LIBS test_support)
