# Video wall and latency: N live players over loopback from mp4serve, beside FFmpeg;
# and the live fetch's cost by queue depth beside the shortest queue.
if(TARGET streamgen AND TARGET mp4serve)
  mp4_bench(bench_videowall SOURCES ${CMAKE_CURRENT_LIST_DIR}/VideoWall.cpp ${CMAKE_CURRENT_LIST_DIR}/VideoWallOptions.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ChildPrograms.cpp ${CMAKE_CURRENT_LIST_DIR}/FfmpegReference.cpp ${CMAKE_CURRENT_LIST_DIR}/ProcessMeasures.cpp
    ${CMAKE_CURRENT_LIST_DIR}/WallRecording.cpp ${CMAKE_CURRENT_LIST_DIR}/WallPlayers.cpp
    ${CMAKE_CURRENT_LIST_DIR}/WallRun.cpp ${CMAKE_CURRENT_LIST_DIR}/LatencyRun.cpp ${CMAKE_CURRENT_LIST_DIR}/LatencyRelay.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CsvFile.cpp LIBS streamgen SMOKE --smoke)
  add_dependencies(bench_videowall mp4serve)
  # Its CSV files of a smoke run drawn by bench/plot (see decoder.cmake for the interpreter).
  find_program(MP4_DEBIAN_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
  if(MP4_DEBIAN_PYTHON3)
    mp4_bench_smoke(plot_videowall ${MP4_DEBIAN_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/plot_test.py VideoWallOutputTest)
    set_tests_properties(bench_smoke.plot_videowall PROPERTIES SKIP_REGULAR_EXPRESSION "skipped="
                         ENVIRONMENT BENCH_VIDEOWALL=$<TARGET_FILE:bench_videowall>)
  endif()
  mp4_bench(bench_videowall_fetch SOURCES ${CMAKE_CURRENT_LIST_DIR}/VideoWallFetch.cpp LIBS streamgen)
endif()
