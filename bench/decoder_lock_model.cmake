# A model of the GStreamer libav video decoder's locking around libavcodec's
# frame threads; bench/run_decoder_lock_model.sh builds and runs it.
if(LIBAVFORMAT_FOUND)
  add_executable(vexo_bench_decoder_lock_model ${CMAKE_CURRENT_LIST_DIR}/decoder_lock_model.cc)
  target_link_libraries(vexo_bench_decoder_lock_model PRIVATE PkgConfig::LIBAVFORMAT)
endif()
