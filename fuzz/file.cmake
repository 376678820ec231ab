# File playback with seeks, pauses, single steps and Stop driven by the input.
mp4_fuzz(fuzz_file SOURCES ${CMAKE_CURRENT_LIST_DIR}/FileFuzz.cpp LIBS test_support)
