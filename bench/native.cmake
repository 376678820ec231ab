# Pictures shown in windows inside another program's X11 window, beside SDL2's window
# on the same private Xvfb.
pkg_check_modules(X11 IMPORTED_TARGET x11)
if(X11_FOUND)
  mp4_bench(bench_native_window SOURCES ${CMAKE_CURRENT_LIST_DIR}/NativeWindowBench.cpp LIBS PkgConfig::X11)
endif()
