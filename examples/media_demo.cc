// Shows the media toolkit at work on one video, with no model and no key:
// profiles it, extracts its audio as 16 kHz mono WAV, re-encodes it at one
// frame per second and cuts it into 10 s segments, printing every output
// (name, size, duration) and the time each step took. With a language model
// configured it then captions the video with the hybrid captioner and prints
// the summary and the timed segments.
//
//   media_demo video FILE
//   GOOGLE_API_KEY=... media_demo video FILE
//
// The model is VEXO_DEMO_MODEL_ID, else DEFAULT_VIDEO_CAPTIONING_MODEL_ID,
// else the video-caption preset's own when GOOGLE_API_KEY is set; keys come
// from the environment as the invokers read them (GOOGLE_GEMINI_BASE_URL and
// OPENAI_BASE_URL point them at a proxy or a local server).
//
// Progress goes to stderr; the outputs go to stdout. Exit status: 0 when every
// step worked, 1 when one failed, 2 for a usage problem.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "examples/demo_progress.h"
#include "platform/vexo_core/concurrency.h"
#include "platform/vexo_core/exceptions.h"
#include "platform/vexo_inference/schema/attachment.h"
#include "vexo_multimodal/media_toolkit/media_toolkit.h"
#include "vexo_multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption.h"
#include "vexo_multimodal/modality_converter/video_to_text/video_to_caption/lm_based_video_to_caption.h"
#include "vexo_multimodal/media_toolkit/segmenter/fixed_duration_segmenter.h"
#include "vexo_multimodal/utils/media_profiler.h"

namespace {

namespace mt = vexo_multimodal::media_toolkit;
using vexo_inference::AttachmentPtr;
using vexo_multimodal::utils::profile_media;
using vexo_multimodal::utils::VideoMediaProfile;

constexpr double kSegmentSeconds = 10.0;

std::optional<double> duration_of(const AttachmentPtr& media) {
  const auto profile = profile_media(media->data, {.include_rich_metadata = true});
  if (const auto* video = profile->as<VideoMediaProfile>()) return video->duration_seconds();
  if (const auto* audio = profile->as<vexo_multimodal::utils::AudioMediaProfile>())
    return audio->duration_seconds();
  return std::nullopt;
}

void print_output(std::string_view step, const AttachmentPtr& media) {
  char duration[32] = "-";
  if (const auto seconds = duration_of(media)) std::snprintf(duration, sizeof duration, "%.2f s", *seconds);
  std::printf("  %-9s %-36s %10.1f KiB  %s\n", std::string(step).c_str(), media->filename.c_str(),
              static_cast<double>(media->data.size()) / 1024.0, duration);
}

// Runs one step, printing its progress to stderr and its outputs to stdout.
template <class Step>
void run_step(std::string_view name, Step&& step) {
  std::vector<AttachmentPtr> outputs;
  const double elapsed = demo::timed_step(std::string(name), [&] { outputs = step(); });
  std::printf("%s (%.2f s)\n", std::string(name).c_str(), elapsed);
  for (const auto& output : outputs) print_output(name, output);
}

// 10 s windows over the whole video; a tail shorter than a second joins the
// last window (a window that starts past the last frame is an error).
std::vector<double> segment_plan(double duration) {
  std::vector<double> plan;
  double covered = 0.0;
  while (duration - covered >= kSegmentSeconds) {
    plan.push_back(kSegmentSeconds);
    covered += kSegmentSeconds;
  }
  const double tail = duration - covered;
  if (tail >= 1.0 || plan.empty()) {
    plan.push_back(std::max(tail, 1.0));
  } else {
    plan.back() += tail;
  }
  return plan;
}

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? std::optional<std::string>(value) : std::nullopt;
}

// Captions the video through the hybrid captioner holding a language-model
// video captioner, when a model is configured.
void caption_step(const AttachmentPtr& video) {
  namespace mc = vexo_multimodal::modality_converter;
  std::optional<std::string> model_id = env("VEXO_DEMO_MODEL_ID");
  if (!model_id) model_id = env("DEFAULT_VIDEO_CAPTIONING_MODEL_ID");
  if (!model_id && !env("GOOGLE_API_KEY")) {
    std::fprintf(stderr,
                 "[demo] no language model configured: set GOOGLE_API_KEY, or VEXO_DEMO_MODEL_ID "
                 "with its key, to caption the video as well\n");
    return;
  }
  vexo::Kwargs invoker_kwargs;
  if (model_id) invoker_kwargs.set("model_id", *model_id);
  mc::HybridVideoToCaption captioner(
      {.video_captioner = mc::LMBasedVideoToCaption::from_preset("default", invoker_kwargs)});
  vexo_multimodal::schema::TextResult result;
  const double elapsed = demo::timed_step("caption", [&] {
    result = vexo_core::run_blocking(captioner.convert(vexo::Value(video->data)));
  });
  std::printf("caption (%.2f s)\n  summary: %s\n", elapsed, result.result.c_str());
  const auto* metadata = result.metadata ? std::get_if<vexo::Map>(&*result.metadata) : nullptr;
  const vexo::Value* segments = metadata ? metadata->find("segments") : nullptr;
  if (segments == nullptr || !segments->is_list()) return;
  for (const vexo::Value& item : segments->as_list()) {
    const auto segment = vexo_core::VideoSegment::model_validate(item);
    std::string text;
    for (const auto& caption : segment.segment_caption) text += (text.empty() ? "" : " ") + caption;
    std::printf("  [%7.2f - %7.2f] %s\n", segment.start_time.value_or(0.0),
                segment.end_time.value_or(0.0), text.c_str());
  }
}

int video_mode(const std::string& path) {
  vexo_inference::AttachmentPtr video;
  try {
    video = vexo_inference::Attachment::from_path(path);  // within the media size cap
  } catch (const std::exception& e) {
    std::fprintf(stderr, "media_demo: cannot read %s: %s\n", path.c_str(), e.what());
    return 2;
  }

  vexo_multimodal::utils::MediaProfilePtr profile;
  run_step("profile", [&] {
    profile = profile_media(video->data, {.include_rich_metadata = true});
    return std::vector<AttachmentPtr>{};
  });
  const auto* info = profile->as<VideoMediaProfile>();
  if (info == nullptr) throw vexo_core::ValueError("not a video: " + profile->mime_type());
  const double duration = info->duration_seconds().value_or(0.0);
  std::printf("  %s, %lldx%lld, %.2f fps, %.2f s\n", profile->mime_type().c_str(),
              static_cast<long long>(info->width().value_or(0)),
              static_cast<long long>(info->height().value_or(0)), info->fps().value_or(0.0),
              duration);

  run_step("audio", [&] {
    vexo::Map config{{"output_format", "wav"}, {"sample_rate", 16000}, {"channels", 1}};
    auto extractor = mt::MediaToolkit::build("AudioExtractionProcessor", {}, {{"config", config}});
    return mt::attachment_list(vexo_core::run_blocking(extractor->process(video)));
  });

  run_step("1 fps", [&] {
    auto sampler = mt::MediaToolkit::build("FrameSamplingProcessor", {}, {{"target_fps", 1}});
    return mt::attachment_list(vexo_core::run_blocking(sampler->process(video)));
  });

  run_step("segments", [&] {
    mt::FixedDurationSegmenter segmenter(segment_plan(duration));
    return mt::attachment_list(vexo_core::run_blocking(segmenter.process(video)));
  });

  caption_step(video);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() != 2 || args[0] != "video") {
    std::fprintf(stderr, "usage: media_demo video FILE\n");
    return 2;
  }
  try {
    return video_mode(args[1]);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "media_demo: %s: %s\n", vexo_core::exception_type_name(error).c_str(),
                 error.what());
    return 1;
  }
}
