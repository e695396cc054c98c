/*
 * Checks the decoder threading against real processes and pipelines: usable_cores is compared with
 * an affinity mask set on a helper thread, the policy is checked against its core bound, and
 * decodebin is prerolled on small fixtures to read the thread properties that
 * configure_video_decoders set on the decoder it plugged. The last test runs four processors with
 * "decoder_threads" set to 3 and looks for the debug line that configure_video_decoders logs.
 * Cases that need GStreamer elements the platform lacks are skipped, not failed.
 */
#include "vexo_multimodal/media_toolkit/processor/backends/decoder_threads.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>

#include <functional>
#include <thread>

#include "platform/vexo_core/utils/logger_manager.h"
#include "support/gst/gst.h"
#include "testing/log_capture.h"
#include "testing/media_fixtures.h"
#include "vexo_multimodal/media_toolkit/processor/audio_extraction_processor/gst_backend.h"
#include "vexo_multimodal/media_toolkit/processor/frame_sampling_processor/gst_backend.h"
#include "vexo_multimodal/media_toolkit/processor/frame_sampling_processor/still_frame_sampler.h"
#include "vexo_multimodal/media_toolkit/processor/gst_processor_test_support.h"
#include "vexo_multimodal/media_toolkit/processor/video_clip_processor/gst_backend.h"

namespace vexo_multimodal::media_toolkit {
namespace {

namespace gst = vexo::gst;
using ::testing::Contains;
using ::testing::HasSubstr;
using vexo::Map;
using vexo::Value;

// The first `n` CPUs of this thread's mask (fewer when it has fewer).
cpu_set_t first_cpus(int n) {
  // When the mask cannot be read, `out` stays empty, so the caller's CPU_COUNT check skips instead
  // of pinning to nothing.
  cpu_set_t mine, out;
  CPU_ZERO(&out);
  if (sched_getaffinity(0, sizeof mine, &mine) != 0) return out;
  // Takes the lowest-numbered allowed CPUs, so on a mask of {2, 5, 7} with n = 2 the result is {2,
  // 5}.
  for (int cpu = 0; cpu < CPU_SETSIZE && n > 0; ++cpu) {
    if (CPU_ISSET(cpu, &mine)) {
      CPU_SET(cpu, &out);
      --n;
    }
  }
  return out;
}

TEST(DecoderThreads, UsableCoresAreTheAffinityMaskNotTheMachine) {
  for (int n : {1, 2}) {
    const cpu_set_t set = first_cpus(n);
    // Pinning to n cores needs n allowed cores; a one-core process skips at n = 2.
    if (CPU_COUNT(&set) < n) GTEST_SKIP() << "this process may run on fewer than " << n << " cores";
    int seen = 0;
    // The mask is set on a fresh thread (pid 0 means the calling thread), so the test's own thread
    // keeps its full affinity for later tests.
    std::thread([&] {
      // If sched_setaffinity fails, `seen` stays 0 and the expectation fails rather than passing
      // on the unpinned count.
      if (sched_setaffinity(0, sizeof set, &set) == 0) seen = usable_cores();
    }).join();
    EXPECT_EQ(seen, n);
  }
}

TEST(DecoderThreads, PolicyStaysWithinTheCoresItMayUse) {
  for (DecoderFamily family : {DecoderFamily::kLibav, DecoderFamily::kVpx}) {
    // 0 cores checks the clamp to one core; 64 checks that the libav count stops at 3 and libvpx
    // at 2.
    for (int cores : {0, 1, 2, 4, 8, 64}) {
      const DecoderThreads t = decoder_thread_policy(family, cores);
      EXPECT_GE(t.count, 1);
      EXPECT_LE(t.count, std::max(cores, 1)) << cores << " cores";
    }
  }
}

// The first element inside `bin` (at any depth) made by `factory`.
gst::Element find_by_factory(GstElement* bin, const char* factory) {
  gst::Element found;
  // The recursive iterator also walks bins decodebin made inside itself, where the decoder sits.
  GstIterator* it = gst_bin_iterate_recurse(GST_BIN(bin));
  GValue item = G_VALUE_INIT;
  // Any result but OK ends the search, including a resync, which returns nothing found rather than
  // restarting.
  while (!found && gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    auto* e = GST_ELEMENT(g_value_get_object(&item));
    // The element is retained before the GValue is reset, since the reset drops the iterator's
    // hold on it.
    if (gst::factory_name_of(GST_OBJECT(e)) == factory) found = gst::Element::retain(e);
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  return found;
}

// Prerolls filesrc ! decodebin (video to a fake sink) on `file` with the
// decoders configured by `threads`, and returns the decoder `factory` made.
gst::Element prerolled_decoder(const std::filesystem::path& file, std::optional<std::int64_t> threads,
                               const char* factory, gst::Element& pipeline) {
  // The pipeline goes out through the parameter so the caller can take it to NULL after reading
  // the decoder.
  pipeline = gst::pipeline("decoder_threads");
  gst::Element src = gst::make("filesrc");
  gst::Element dbin = gst::make("decodebin");
  gst::set(src.get(), "location", file.string());
  gst::add(pipeline, src);
  gst::add(pipeline, dbin);
  gst::link(src.get(), dbin.get());
  // Must be connected before the state change: decodebin plugs its decoders during preroll, and
  // "deep-element-added" only reaches handlers already connected.
  configure_video_decoders(dbin.get(), threads);
  GstElement* bin = pipeline.get();
  // Each decoded stream gets its own fakesink; without a linked sink, decodebin's pads would not
  // preroll.
  gst::connect(dbin.get(), "pad-added", std::function<void(GstElement*, GstPad*)>([bin](GstElement*, GstPad* pad) {
                 gst::Element sink = gst::make("fakesink");
                 gst::add(bin, sink.get());
                 // The sink is added while the pipeline is changing state, so it must be brought
                 // up to its parent's state by hand.
                 gst_element_sync_state_with_parent(sink.get());
                 gst::Pad sink_pad = gst::static_pad(sink.get(), "sink");
                 gst_pad_link(pad, sink_pad.get());
               }));
  gst_element_set_state(bin, GST_STATE_PAUSED);
  // Blocks until preroll finishes (or 30 seconds pass); by then the decoder exists and its
  // properties are set.
  gst_element_get_state(bin, nullptr, nullptr, 30 * GST_SECOND);
  return find_by_factory(bin, factory);
}

TEST(DecoderThreads, DecodebinDecodersGetThePolicyTheSettingOrTheirDefaults) {
  gst::ensure_initialized();
  const int cores = usable_cores();
  const DecoderThreads libav = decoder_thread_policy(DecoderFamily::kLibav, cores);
  const DecoderThreads vpx = decoder_thread_policy(DecoderFamily::kVpx, cores);
  const struct {
    vexo_testing::MediaSpec spec;
    const char* decoder;
    std::optional<std::int64_t> setting;
    // (thread-type nick or "" when the decoder has none, thread count)
    std::string type;
    int count;
  } cases[] = {
      {vexo_testing::h264_aac_mp4(1.0), "avdec_h264", std::nullopt, libav.frame_threads ? "frame" : "slice",
       libav.count},
      {vexo_testing::h264_aac_mp4(1.0), "avdec_h264", 3, "frame", 3},
      {vexo_testing::h264_aac_mp4(1.0), "avdec_h264", 0, "auto", 0},
      {vexo_testing::vp8_vorbis_webm(1.0), "vp8dec", std::nullopt, "", vpx.count},
      {vexo_testing::vp8_vorbis_webm(1.0), "vp8dec", 3, "", 3},
      {vexo_testing::vp8_vorbis_webm(1.0), "vp8dec", 0, "", 0},
  };
  for (const auto& c : cases) {
    const std::string label = std::string(c.decoder) + " with setting " +
                              (c.setting ? std::to_string(*c.setting) : std::string("none"));
    // A missing element skips only this case, printed by hand, so the other decoder's cases still
    // run.
    if (!vexo_testing::missing_elements(c.spec).empty() || !gst::has_element_factory(c.decoder) ||
        !gst::has_element_factory("decodebin")) {
      std::cout << "[ SKIPPED ] " << label << ": GStreamer lacks an element\n";
      continue;
    }
    gst::Element pipeline;
    gst::Element decoder = prerolled_decoder(vexo_testing::media_fixture(c.spec), c.setting, c.decoder, pipeline);
    ASSERT_TRUE(decoder) << label << ": decodebin plugged no " << c.decoder;
    if (c.type.empty()) {
      // The 99 sentinels make a property that was not read fail the comparison.
      guint threads = 99;
      g_object_get(decoder.get(), "threads", &threads, nullptr);
      EXPECT_EQ(threads, static_cast<guint>(c.count)) << label;
    } else {
      gint threads = 99;
      guint type = 99;
      g_object_get(decoder.get(), "max-threads", &threads, "thread-type", &type, nullptr);
      EXPECT_EQ(threads, c.count) << label;
      // Maps the nick to the enum value the getter returns: auto 0, frame 1, slice 2.
      const guint expected = c.type == "frame" ? 1u : c.type == "slice" ? 2u : 0u;
      EXPECT_EQ(type, expected) << label;
    }
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
  }
}

// Every processor that decodes video threads its decoders by its setting.
TEST(DecoderThreads, EveryVideoPipelineTakesTheSetting) {
  const auto spec = vexo_testing::h264_aac_mp4(2.0);
  if (!vexo_testing::missing_elements(spec).empty() ||
      !vexo_testing::missing_elements({"avdec_h264", "x264enc", "mp4mux", "jpegenc", "videorate", "wavenc"}).empty()) {
    GTEST_SKIP() << "GStreamer lacks an element of the processors' pipelines";
  }
  // 3 differs from every policy count (at most 3 only from four cores, where a frame-thread
  // message alone would not prove the setting reached each processor's pipeline).
  const Map config{{"decoder_threads", 3}};
  const struct {
    const char* who;
    std::function<std::shared_ptr<MediaToolkit>()> make;
  } cases[] = {
      {"frame sampler", [&] { return GstFrameSamplingProcessor::create(1, Value(config)); }},
      {"still-frame sampler", [&] { return GstStillFrameSampler::create(1.0, Value(config)); }},
      {"audio extractor (its track check)",
       [&] {
         Map audio_config = config;
         // The audio extractor writes WAV here, which needs the wavenc element checked above.
         audio_config.set("output_format", "wav");
         return GstAudioExtractionProcessor::create(Value(audio_config));
       }},
      {"clip processor",
       [&] {
         Map clip_config = config;
         // One window from 0 to 1 second inside the 2-second fixture.
         clip_config.set("default_windows", vexo::List{vexo::List{0.0, 1.0}});
         return GstVideoClipProcessor::make({}, Value(clip_config));
       }},
  };
  // The same logger name as decoder_logger, so the capture sees configure_video_decoders' debug
  // lines.
  auto logger = vexo_core::LoggerManager().get_logger("vexo_multimodal.media_toolkit.processor.backends.decoder_threads");
  for (const auto& c : cases) {
    vexo_testing::ScopedLogCapture capture(logger);
    auto processor = c.make();
    gst_testing::run(processor->process(gst_testing::video_attachment(vexo_testing::media_fixture(spec))));
    // The text traces the log format: count 3, libav adds " frame", and a count above 1 ends in "
    // threads.".
    EXPECT_THAT(capture.handler().messages(), Contains(HasSubstr("'avdec_h264' on " + std::to_string(usable_cores()) +
                                                                 " cores: 3 frame threads.")))
        << c.who;
  }
}

}  // namespace
}  // namespace vexo_multimodal::media_toolkit
