# Promptable speech engines: the Qwen3-ASR engine (chat completions) and the
# Whisper engine (audio transcriptions), both on the OpenAI-compatible client.
set(_vexo_mm_pasr ${CMAKE_CURRENT_LIST_DIR}/modality_converter/audio_to_text/audio_to_transcript/asr/promptable_asr)

if(NOT TARGET PkgConfig::VEXO_PASR_SNDFILE)
  pkg_check_modules(VEXO_PASR_SNDFILE REQUIRED IMPORTED_TARGET sndfile)
  pkg_check_modules(VEXO_PASR_SOXR REQUIRED IMPORTED_TARGET soxr)
endif()

vexo_library(NAME vexo_mm_promptable_asr_internal
  SOURCES
    ${_vexo_mm_pasr}/qwen_asr_audio_to_text_internal.cc
    ${_vexo_mm_pasr}/openai_whisper_audio_to_text_internal.cc
  PUBLIC vexo_core_schema vexo_core_logging vexo_support_value
  PRIVATE vexo_support_pytext vexo_support_regex vexo_support_records vexo_inference_lm_schema
    fmt::fmt PkgConfig::VEXO_PASR_SNDFILE PkgConfig::VEXO_PASR_SOXR)

vexo_test(NAME vexo_mm_promptable_asr_internal_test
  SOURCES
    ${_vexo_mm_pasr}/qwen_asr_audio_to_text_internal_test.cc
    ${_vexo_mm_pasr}/openai_whisper_audio_to_text_internal_test.cc
  LIBS vexo_mm_promptable_asr_internal vexo_testing_log_capture vexo_inference_lm_schema
    PkgConfig::VEXO_PASR_SNDFILE)
