# Promptable speech engines: the Qwen3-ASR engine (chat completions) and the
# Whisper engine (audio transcriptions), both on the OpenAI-compatible client.
set(_vexo_mm_pasr ${CMAKE_CURRENT_LIST_DIR}/modality_converter/audio_to_text/audio_to_transcript/asr/promptable_asr)

# The speech engines belong to the "audio" extra.
if(VEXO_WITH_AUDIO)
vexo_pkg_config(SOXR REQUIRED MODULES soxr)

vexo_library(NAME vexo_mm_promptable_asr_internal
  SOURCES
    ${_vexo_mm_pasr}/qwen_asr_audio_to_text_internal.cc
    ${_vexo_mm_pasr}/openai_whisper_audio_to_text_internal.cc
  PUBLIC vexo_core_schema vexo_core_logging vexo_support_value
  PRIVATE vexo_support_pytext vexo_support_regex vexo_support_records vexo_inference_lm_schema
    vexo_mm_audio_utils fmt::fmt PkgConfig::SOXR)

vexo_test(NAME vexo_mm_promptable_asr_internal_test
  SOURCES
    ${_vexo_mm_pasr}/qwen_asr_audio_to_text_internal_test.cc
    ${_vexo_mm_pasr}/openai_whisper_audio_to_text_internal_test.cc
  LIBS vexo_mm_promptable_asr_internal vexo_testing_log_capture vexo_inference_lm_schema
    vexo_mm_audio_utils vexo_mm_exceptions PkgConfig::SNDFILE)

vexo_library(NAME vexo_mm_promptable_asr
  SOURCES
    ${_vexo_mm_pasr}/openai_compatible_engine.cc
    ${_vexo_mm_pasr}/qwen_asr_audio_to_text.cc
    ${_vexo_mm_pasr}/openai_whisper_audio_to_text.cc
  PUBLIC vexo_mm_audio_to_text vexo_mm_promptable_asr_internal vexo_support_openai
    vexo_support_kwargs_spec
  PRIVATE vexo_core_concurrency vexo_core_optional_packages vexo_support_duration vexo_support_magic
    vexo_mm_audio_utils vexo_mm_constants vexo_mm_exceptions vexo_mm_sources vexo_mm_foundation_utils
    vexo_support_jwt vexo_support_langtag vexo_support_pytext vexo_support_records)
target_compile_options(vexo_mm_promptable_asr PRIVATE -Wno-mismatched-new-delete)
# The default key (a non-secret placeholder for servers that need none) and
# server of the Qwen3-ASR engine.
set(VEXO_QWEN_ASR_DEFAULT_API_KEY "EMPTY" CACHE STRING
  "Default api_key of the Qwen3-ASR engine (a placeholder for servers that need no key)")
set(VEXO_QWEN_ASR_DEFAULT_BASE_URL "http://localhost:8000/v1" CACHE STRING
  "Default base URL of the Qwen3-ASR engine's OpenAI-compatible server")
target_compile_definitions(vexo_mm_promptable_asr PRIVATE
  VEXO_QWEN_ASR_DEFAULT_API_KEY="${VEXO_QWEN_ASR_DEFAULT_API_KEY}"
  VEXO_QWEN_ASR_DEFAULT_BASE_URL="${VEXO_QWEN_ASR_DEFAULT_BASE_URL}")

vexo_test(NAME vexo_mm_promptable_asr_test
  SOURCES
    ${_vexo_mm_pasr}/qwen_asr_audio_to_text_test.cc
    ${_vexo_mm_pasr}/openai_whisper_audio_to_text_test.cc
  LIBS vexo_mm_promptable_asr vexo_core_optional_packages vexo_inference_prompt_builder
    vexo_mm_exceptions vexo_support_jwt vexo_testing_audio_fixtures vexo_testing_http_server
    nlohmann_json::nlohmann_json)
if(TARGET vexo_mm_promptable_asr_test)
  target_compile_options(vexo_mm_promptable_asr_test PRIVATE -Wno-mismatched-new-delete)
  # An M4A made with GStreamer for the format table.
  if(TARGET vexo_support_gst)
    target_link_libraries(vexo_mm_promptable_asr_test PRIVATE vexo_testing_media_fixtures)
    target_compile_definitions(vexo_mm_promptable_asr_test PRIVATE VEXO_TEST_MEDIA_FIXTURES=1)
  endif()
endif()
endif()

# Video URLs through the downloader: needs the generated video fixture.
if(VEXO_WITH_AUDIO AND TARGET vexo_support_gst)
  vexo_test(NAME vexo_mm_promptable_asr_video_url_test
    SOURCES ${_vexo_mm_pasr}/promptable_asr_video_url_test.cc
    LIBS vexo_mm_promptable_asr vexo_support_jwt vexo_testing_video_site vexo_testing_audio_fixtures
      vexo_testing_http_server nlohmann_json::nlohmann_json)
  if(TARGET vexo_mm_promptable_asr_video_url_test)
    target_compile_options(vexo_mm_promptable_asr_video_url_test PRIVATE -Wno-mismatched-new-delete)
  endif()
endif()
