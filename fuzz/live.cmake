# The player's live path end to end, from an in-process server to the headless display.
mp4_fuzz(fuzz_live SOURCES ${CMAKE_CURRENT_LIST_DIR}/LiveFuzz.cpp LIBS test_support)
