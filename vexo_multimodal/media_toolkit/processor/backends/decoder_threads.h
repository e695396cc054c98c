// How the video decoders that decodebin plugs are threaded: one measured
// policy, set on every decoder with thread properties (the libav decoders'
// "thread-type"/"max-threads", the libvpx decoders' "threads") before it
// opens, as a function of the cores this process may run on. Every GStreamer
// pipeline of the library that decodes video goes through here.
//
//   configure_video_decoders(decodebin, config().decoder_threads);   // on a decodebin
//   DecoderThreads t = decoder_thread_policy(DecoderFamily::kLibav, usable_cores());
//
// Why: the decoders' own defaults are tuned for none of the library's jobs.
// The libav decoders size their frame threads by the machine's processor
// count, not by the cores the process may use (a process pinned to two cores
// of eight still starts nine threads), and on the short GOP, low-bitrate
// streams the library mostly sees those threads cost more time and memory
// than they win.
// The measurements behind the rule are in docs/ARCHITECTURE.md.
//
// Include only from .cc files: it names GStreamer elements as opaque pointers.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

typedef struct _GstElement GstElement;

namespace vexo_multimodal::media_toolkit {

// How a decoder of one family is threaded.
enum class DecoderFamily {
  kLibav,  // avdec_*: "thread-type" (auto, frame, slice) and "max-threads"
  kVpx,    // vp8dec, vp9dec: "threads"
};

struct DecoderThreads {
  bool frame_threads = true;  // kLibav: frame threads, else slice threads
  int count = 1;              // threads to start, at least 1

  friend bool operator==(const DecoderThreads&, const DecoderThreads&) = default;
};

// The cores this process may run on (its CPU affinity mask), at least 1.
int usable_cores();

// The measured policy for a decoder of `family` on `cores` cores. The
// measurements showed no dependence on the frame size or on the slices of
// the stream, so the rule takes neither.
DecoderThreads decoder_thread_policy(DecoderFamily family, int cores);

// Threads every video decoder that `decodebin` (or a bin inside it) plugs
// from now on. `threads` is the "decoder_threads" setting: none applies the
// policy, 0 leaves the decoder's own defaults, n >= 1 starts n threads
// (frame threads for the libav decoders).
void configure_video_decoders(GstElement* decodebin, std::optional<std::int64_t> threads);

}  // namespace vexo_multimodal::media_toolkit
