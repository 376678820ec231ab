# The snapshot's BMP image and file name.
mp4_fuzz(fuzz_snapshot SOURCES ${CMAKE_CURRENT_LIST_DIR}/SnapshotFuzz.cpp)
