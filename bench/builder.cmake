# The builders against direct construction of the same components (needs the
# audio extra for the speech engine).
if(TARGET vexo_mm_builder AND VEXO_WITH_AUDIO)
  add_executable(vexo_bench_builder ${CMAKE_CURRENT_LIST_DIR}/builder_bench.cc)
  target_link_libraries(vexo_bench_builder PRIVATE vexo_mm_builder vexo_mm_promptable_asr
    vexo_mm_image_to_caption vexo_inference_request_processor benchmark::benchmark)
  target_compile_options(vexo_bench_builder PRIVATE -Wno-mismatched-new-delete)
endif()
