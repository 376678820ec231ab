# test_support: what tests, benchmarks and fuzz targets share (waits, scratch folders,
# streams in memory, the encoded test pattern, speech decoding, loopback listeners, the
# headless devices). No GoogleTest in it, so that the benchmarks and fuzz targets may
# link it; read by whichever of tests/, bench/ and fuzz/ comes first.
add_library(test_support STATIC
  ${CMAKE_CURRENT_LIST_DIR}/HeadlessDevices.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MemorySink.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PatternStream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ScratchFolder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SpeechDecoding.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WaitFor.cpp
)
target_link_libraries(test_support PUBLIC streamgen)
target_include_directories(test_support PUBLIC ${PROJECT_SOURCE_DIR})
mp4_warnings(test_support)
