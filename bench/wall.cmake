# Video wall and latency: N live players over loopback from mp4serve, beside FFmpeg;
# and the live fetch's cost by queue depth beside the shortest queue.
if(TARGET streamgen AND TARGET mp4serve)
  mp4_bench(bench_videowall SOURCES ${CMAKE_CURRENT_LIST_DIR}/VideoWall.cpp ${CMAKE_CURRENT_LIST_DIR}/VideoWallOptions.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ChildPrograms.cpp ${CMAKE_CURRENT_LIST_DIR}/FfmpegReference.cpp ${CMAKE_CURRENT_LIST_DIR}/ProcessMeasures.cpp
    ${CMAKE_CURRENT_LIST_DIR}/WallRecording.cpp ${CMAKE_CURRENT_LIST_DIR}/WallPlayers.cpp
    ${CMAKE_CURRENT_LIST_DIR}/WallRun.cpp ${CMAKE_CURRENT_LIST_DIR}/LatencyRun.cpp ${CMAKE_CURRENT_LIST_DIR}/LatencyRelay.cpp
    LIBS streamgen SMOKE --smoke)
  add_dependencies(bench_videowall mp4serve)
  mp4_bench(bench_videowall_fetch SOURCES ${CMAKE_CURRENT_LIST_DIR}/VideoWallFetch.cpp LIBS streamgen)
endif()
