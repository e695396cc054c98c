// The builders: converters, media-toolkit components, caption output
// formatters and modality transformers from enumerations, presets and
// configuration mappings.
//
//   using namespace vexo_multimodal::builder;
//   auto captioner = build_modality_converter(
//       Modality::IMAGE, Modality::TEXT, ModalityConverterTask::CAPTIONING,
//       ModalityConverterApproach::LM_BASED, "default");
//   auto segmenter = build_media_toolkit("FixedDurationSegmenter", MediaBackend::GSTREAMER, {},
//                                        {{"segment_durations", vexo::List{10.0}}});
//   auto formatter = build_caption_output_formatter("structured");
//   auto transformer = build_modality_transformer();   // routes images to captioning or Mermaid
//
// build_caption_output_formatter: Build a caption output formatter.
// build_media_toolkit: Build a media toolkit instance for video processing.
// build_media_toolkit_bulk: Build multiple media toolkit instances in bulk.
// build_modality_converter: Build a modality converter from configuration.
// build_modality_transformer: Build a modality transformer from configuration.
#pragma once

#include "vexo_multimodal/builder/caption_output_formatter_builder.h"
#include "vexo_multimodal/builder/media_toolkit_builder.h"
#include "vexo_multimodal/builder/modality_converter_builder.h"
#include "vexo_multimodal/builder/modality_transformer_builder.h"
