# Media inspection: the image codec adapter (libvips), media profiles and
# their rich probes (libmagic, libvips, libavformat), EXIF GPS positions
# (exiv2), image resizing and structured-caption parsing (libvips, yaml-cpp)
# and single-frame extraction from videos (OpenCV, extra "video-ffmpeg").

vexo_pkg_config(VIPS_CPP REQUIRED MODULES vips-cpp)
vexo_pkg_config(EXIV2 REQUIRED MODULES exiv2)
vexo_pkg_config(LIBAVFORMAT MODULES libavformat libavcodec libavutil)

# OpenCV ships no pkg-config file on Debian 12; only the three modules used
# for frame reading are linked.
set(VEXO_MM_OPENCV_FOUND OFF)
if(VEXO_WITH_OPENCV)
  if(NOT TARGET vexo_opencv)
    find_path(OPENCV_INCLUDE_DIR opencv2/videoio.hpp PATH_SUFFIXES opencv4)
    find_library(OPENCV_CORE_LIBRARY opencv_core)
    find_library(OPENCV_IMGPROC_LIBRARY opencv_imgproc)
    find_library(OPENCV_VIDEOIO_LIBRARY opencv_videoio)
    if(OPENCV_INCLUDE_DIR AND OPENCV_CORE_LIBRARY AND OPENCV_IMGPROC_LIBRARY
       AND OPENCV_VIDEOIO_LIBRARY)
      add_library(vexo_opencv INTERFACE)
      target_include_directories(vexo_opencv SYSTEM INTERFACE ${OPENCV_INCLUDE_DIR})
      target_link_libraries(vexo_opencv INTERFACE
        ${OPENCV_VIDEOIO_LIBRARY} ${OPENCV_IMGPROC_LIBRARY} ${OPENCV_CORE_LIBRARY})
    endif()
  endif()
  if(TARGET vexo_opencv)
    set(VEXO_MM_OPENCV_FOUND ON)
  else()
    message(STATUS "OpenCV not found: video frame extraction reports it missing at run time")
  endif()
endif()

set(_vexo_mm_utils ${CMAKE_CURRENT_LIST_DIR}/utils)

vexo_library(NAME vexo_mm_image_codec
  SOURCES ${_vexo_mm_utils}/image_codec.cc
  PUBLIC vexo_core_errors vexo_support_value
  PRIVATE vexo_mm_native_logs vexo_core_logging PkgConfig::VIPS_CPP)

vexo_library(NAME vexo_mm_media_profiler
  SOURCES ${_vexo_mm_utils}/media_profiler.cc
  PUBLIC vexo_inference_attachment vexo_mm_exceptions vexo_support_value
  PRIVATE vexo_mm_image_codec vexo_mm_native_logs vexo_core_logging vexo_support_magic
          vexo_core_errors)
if(LIBAVFORMAT_FOUND)
  target_link_libraries(vexo_mm_media_profiler PRIVATE PkgConfig::LIBAVFORMAT)
  target_compile_definitions(vexo_mm_media_profiler PRIVATE VEXO_MM_HAVE_LIBAVFORMAT)
else()
  message(STATUS "libavformat not found: media profiles carry no container metadata")
endif()

vexo_library(NAME vexo_mm_image_metadata_utils
  SOURCES ${_vexo_mm_utils}/image_metadata_utils.cc
  PUBLIC vexo_support_value
  PRIVATE vexo_core_logging vexo_mm_constants vexo_mm_native_logs PkgConfig::EXIV2)

vexo_library(NAME vexo_mm_image_utils
  SOURCES ${_vexo_mm_utils}/image_utils.cc
  PUBLIC vexo_inference_attachment vexo_mm_image_codec vexo_support_value
  PRIVATE vexo_core_logging vexo_support_value_json fmt::fmt)

vexo_library(NAME vexo_mm_video_utils
  SOURCES ${_vexo_mm_utils}/video_utils.cc
  PUBLIC vexo_core_errors vexo_support_value
  PRIVATE vexo_mm_image_codec vexo_core_logging vexo_support_media_download fmt::fmt)
if(VEXO_MM_OPENCV_FOUND)
  target_link_libraries(vexo_mm_video_utils PRIVATE vexo_opencv)
  target_compile_definitions(vexo_mm_video_utils PRIVATE VEXO_MM_HAVE_OPENCV)
endif()

# Tests generate their media: images with libvips, EXIF blocks with exiv2,
# videos with OpenCV's writer (skipped where it cannot write).
vexo_test(NAME vexo_mm_image_codec_test
  SOURCES ${_vexo_mm_utils}/image_codec_test.cc
  LIBS vexo_mm_image_codec PkgConfig::VIPS_CPP)

vexo_test(NAME vexo_mm_media_profiler_test
  SOURCES ${_vexo_mm_utils}/media_profiler_test.cc
  LIBS vexo_mm_media_profiler PkgConfig::VIPS_CPP)

vexo_test(NAME vexo_mm_image_metadata_utils_test
  SOURCES ${_vexo_mm_utils}/image_metadata_utils_test.cc
  LIBS vexo_mm_image_metadata_utils vexo_testing_log_capture PkgConfig::VIPS_CPP PkgConfig::EXIV2)

vexo_test(NAME vexo_mm_image_utils_test
  SOURCES ${_vexo_mm_utils}/image_utils_test.cc
  LIBS vexo_mm_image_utils vexo_testing_log_capture PkgConfig::VIPS_CPP)

vexo_test(NAME vexo_mm_video_utils_test
  SOURCES ${_vexo_mm_utils}/video_utils_test.cc
  LIBS vexo_mm_video_utils vexo_testing_log_capture PkgConfig::VIPS_CPP)

if(VEXO_MM_OPENCV_FOUND AND VEXO_BUILD_TESTS)
  foreach(_vexo_mm_test vexo_mm_media_profiler_test vexo_mm_video_utils_test)
    target_link_libraries(${_vexo_mm_test} PRIVATE vexo_opencv)
    target_compile_definitions(${_vexo_mm_test} PRIVATE VEXO_MM_HAVE_OPENCV)
  endforeach()
endif()
