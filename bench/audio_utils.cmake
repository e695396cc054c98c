# Audio helpers against ffmpeg, ffprobe and base64 -d; bench/run_audio_utils.sh
# builds and runs it.
if(VEXO_WITH_AUDIO)
  add_executable(vexo_bench_audio_utils ${CMAKE_CURRENT_LIST_DIR}/audio_utils_bench.cc
    ${PROJECT_SOURCE_DIR}/testing/audio_fixtures.cc)
  target_link_libraries(vexo_bench_audio_utils PRIVATE vexo_mm_audio_utils
    vexo_support_video_download PkgConfig::SNDFILE)
endif()
