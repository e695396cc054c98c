// GStreamer test elements that decodebin plugs for inputs of their own, to
// show how the library's pipelines meet elements that fail or stall at the
// moment decodebin tries them.
//
//   vexo_testing::register_gst_test_elements();
//   std::string bytes = vexo_testing::gst_test_input(vexo_testing::kStallingInput);
//   // a pipeline with a decodebin over these bytes never prerolls nor ends
//
// A type finder recognises each input by its first bytes:
// - kKeptWithErrorInput: "vexotestkept" posts an ERROR (stream, demux) inside
//   its change to PAUSED and still succeeds, as a demuxer whose task fails at
//   once does; decodebin drops that error and keeps the element.
// - kRefusedThenPassedInput: "vexotestrefused" posts an ERROR and refuses
//   PAUSED; decodebin goes on to "vexotestpass", ranked below it, which passes
//   the data on as kGstTestFinalCaps (set a decodebin's "caps" to them).
// - kStallingInput: "vexoteststall" takes every byte and the end of stream,
//   never adds a pad and never posts anything.
#pragma once

#include <string>
#include <string_view>

namespace vexo_testing {

inline constexpr std::string_view kKeptWithErrorInput = "VEXO-KEPT";
inline constexpr std::string_view kRefusedThenPassedInput = "VEXO-FALLBACK";
inline constexpr std::string_view kStallingInput = "VEXO-STALL";
inline constexpr const char* kGstTestFinalCaps = "application/x-vexo-final";

// Registers the elements and their type finder, once per process (GStreamer
// must be initialised).
void register_gst_test_elements();
// 4 KiB of input that begins with `magic`.
std::string gst_test_input(std::string_view magic);

}  // namespace vexo_testing
