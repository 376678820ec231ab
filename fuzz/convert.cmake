# Picture conversion with random format codes, sizes, strides, alignment and controls.
mp4_fuzz(fuzz_convert SOURCES ${CMAKE_CURRENT_LIST_DIR}/ConvertFuzz.cpp)
