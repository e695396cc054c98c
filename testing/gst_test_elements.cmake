# GStreamer test elements that fail or stall when decodebin tries them.
if(TARGET vexo_support_gst)
  vexo_library(NAME vexo_testing_gst_elements
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/gst_test_elements.cc
    PRIVATE vexo_support_gst)
endif()
