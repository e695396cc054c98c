// Transcribes one audio file (or a video's audio track) with the engine of
// the configured model or service and prints the timed segments.
//
//   VEXO_DEMO_MODEL_ID=openai/whisper-1 OPENAI_API_KEY=... transcribe_audio talk.wav
//   GOOGLE_API_KEY=... transcribe_audio interview.mp4
//
// The engine is chosen by the builder from a model identifier: the first of
// VEXO_DEMO_MODEL_ID and DEFAULT_AUDIO_TRANSCRIPTION_MODEL_ID, else one made
// from the first service configured (see kNoEngine). A video's audio is
// extracted first (16 kHz mono WAV) when GStreamer is part of the build.
// Progress goes to stderr, the segments to stdout. Exit status: 0 on
// success, 1 when the transcription fails, 2 for a usage or configuration
// problem.
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "examples/demo_progress.h"
#include "platform/vexo_core/concurrency.h"
#include "platform/vexo_core/exceptions.h"
#include "platform/vexo_inference/schema/attachment.h"
#include "vexo_multimodal/builder.h"
#include "vexo_multimodal/builder/helper/build_converter_strategy.h"
#include "vexo_multimodal/exceptions/base.h"
#include "vexo_multimodal/media_toolkit/media_toolkit.h"
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_text.h"
#include "vexo_multimodal/utils/media_profiler.h"

namespace {

using vexo_multimodal::modality_converter::BaseAudioToText;

// Printed for a wrong argument count or an argument starting with '-', always with exit status 2.
constexpr std::string_view kUsage = "usage: transcribe_audio FILE\n";

constexpr std::string_view kNoEngine =
    "transcribe_audio: no transcription engine is configured. Set one of:\n"
    "  VEXO_DEMO_MODEL_ID=<provider/model>      any transcription model ID, for example\n"
    "      openai/whisper-1 (with OPENAI_API_KEY), google/gemini-2.5-flash (with GOOGLE_API_KEY),\n"
    "      openai-compatible/http://127.0.0.1:8000/v1:<model> (a local OpenAI-compatible\n"
    "      server; OPENAI_API_KEY is sent when set)\n"
    "  GOOGLE_API_KEY=<key>                     uses google/gemini-2.5-flash\n"
    "  OPENAI_API_KEY=<key>                     uses openai/whisper-1 (OPENAI_BASE_URL for another endpoint)\n"
    "  PROSA_API_KEY=<key>                      uses the Prosa service (prosa/stt-general)\n"
    "  GOOGLE_APPLICATION_CREDENTIALS=<key file> and VEXO_DEMO_GCS_BUCKET=<bucket>\n"
    "                                           uses Google Cloud Speech-to-Text (latest_long)\n"
    "  VEXO_DEMO_SNOWFLAKE_CONNECTION=<name>    uses Snowflake AI_TRANSCRIBE with that connection\n"
    "                                           of the connections file under SNOWFLAKE_HOME\n"
    "DEFAULT_AUDIO_TRANSCRIPTION_MODEL_ID is used when VEXO_DEMO_MODEL_ID is unset.\n";

// An empty value counts as unset: GOOGLE_API_KEY="" gives nullopt, so engine_kwargs goes on to the
// next service.
std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? std::optional<std::string>(value) : std::nullopt;
}

// The builder's keywords for the configured engine, or none.
std::optional<vexo::Kwargs> engine_kwargs() {
  // These three keys are the same for every engine; model_id, approach_type and credentials are
  // added below.
  vexo::Kwargs kwargs{{"source_modality", "audio"},
                      {"target_modality", "text"},
                      {"task_type", "transcript"}};
  std::optional<std::string> model_id = env("VEXO_DEMO_MODEL_ID");
  // VEXO_DEMO_MODEL_ID wins over DEFAULT_AUDIO_TRANSCRIPTION_MODEL_ID even when both are set.
  if (!model_id) model_id = env("DEFAULT_AUDIO_TRANSCRIPTION_MODEL_ID");
  // The fallback order decides ties: with both GOOGLE_API_KEY and OPENAI_API_KEY set,
  // google/gemini-2.5-flash is used; Google Cloud needs both the credentials and the bucket,
  // either alone is skipped.
  if (!model_id) {
    if (env("GOOGLE_API_KEY")) {
      model_id = "google/gemini-2.5-flash";
    } else if (env("OPENAI_API_KEY")) {
      model_id = "openai/whisper-1";
    } else if (env("PROSA_API_KEY")) {
      model_id = "prosa/stt-general";
    } else if (env("GOOGLE_APPLICATION_CREDENTIALS") && env("VEXO_DEMO_GCS_BUCKET")) {
      model_id = "google_cloud/latest_long";
    } else if (env("VEXO_DEMO_SNOWFLAKE_CONNECTION")) {
      model_id = "snowflake/ai_transcribe";
    } else {
      return std::nullopt;
    }
  }
  kwargs.set("model_id", *model_id);
  namespace builder = vexo_multimodal::builder;
  // The builder derives the approach from the model ID itself, so this stays in step with whatever
  // ID was picked above.
  kwargs.set("approach_type", vexo::Value(builder::determine_transcript_approach(
                                  builder::_coerce_model_id(vexo::Value(*model_id)))));
  const std::string provider = model_id->substr(0, model_id->find('/'));
  // Credentials are taken only for the provider the ID names: google/... with only OPENAI_API_KEY
  // set gets no api_key, and the builder must then cope without one.
  if (provider == "google") {
    if (auto key = env("GOOGLE_API_KEY")) kwargs.set("api_key", *key);
  } else if (provider == "openai") {
    if (auto key = env("OPENAI_API_KEY")) kwargs.set("api_key", *key);
    if (auto url = env("OPENAI_BASE_URL")) kwargs.set("base_url", *url);
  } else if (provider == "openai-compatible") {
    // A local server usually takes any key.
    kwargs.set("api_key", env("OPENAI_API_KEY").value_or("unused"));
  } else if (provider == "prosa") {
    if (auto key = env("PROSA_API_KEY")) kwargs.set("api_key", *key);
  } else if (provider == "google_cloud") {
    // The key file's path is passed on as it stands; it is not read here.
    if (auto path = env("GOOGLE_APPLICATION_CREDENTIALS")) kwargs.set("credentials_json", *path);
    if (auto bucket = env("VEXO_DEMO_GCS_BUCKET")) kwargs.set("bucket_name", *bucket);
  } else if (provider == "snowflake") {
    if (auto name = env("VEXO_DEMO_SNOWFLAKE_CONNECTION")) {
      kwargs.set("session_config", vexo::Map{{"connection_name", *name}});
    }
  }
  return kwargs;
}

// The audio to send: a video's track as 16 kHz mono WAV when this build can
// extract it, anything else as it is.
vexo::Bytes audio_of(vexo::Bytes media, const std::string& name) {
  namespace mt = vexo_multimodal::media_toolkit;
  // Only media profiled as video/... is converted; an audio file goes out unchanged.
  if (!vexo_multimodal::utils::profile_media(media)->mime_type().starts_with("video/")) {
    return media;
  }
  // Without an extraction backend the whole video is sent, and the engine must accept it.
  if (mt::MediaToolkit::available_backends_for("AudioExtractionProcessor").empty()) {
    std::fprintf(stderr, "[demo] this build cannot extract audio; sending the video as it is\n");
    return media;
  }
  vexo::Map config{{"output_format", "wav"}, {"sample_rate", 16000}, {"channels", 1}};
  auto extractor = mt::MediaToolkit::build("AudioExtractionProcessor", {}, {{"config", config}});
  std::vector<vexo_inference::AttachmentPtr> outputs;
  demo::timed_step("extracting the audio track of " + name, [&] {
    // The media is moved into the attachment, so `media` must not be used after this call.
    outputs = mt::attachment_list(vexo_core::run_blocking(
        extractor->process(vexo_inference::Attachment::from_bytes(std::move(media), name))));
  });
  // A video with no audio track gives no output; the ValueError reaches main's generic handler and
  // exits with status 1.
  if (outputs.empty()) throw vexo_core::ValueError("the video has no audio to transcribe");
  // Only the first output is sent; the extractor is configured for one mono WAV track.
  return outputs.front()->data;
}

int transcribe(const std::string& path, const vexo::Kwargs& kwargs) {
  vexo_inference::AttachmentPtr file;
  try {
    // An unreadable file is a usage problem, status 2, unlike failures after this point, which end
    // in status 1.
    file = vexo_inference::Attachment::from_path(path);  // within the media size cap
  } catch (const std::exception& e) {
    std::fprintf(stderr, "transcribe_audio: cannot read %s: %s\n", path.c_str(), e.what());
    return 2;
  }
  vexo::Bytes audio = audio_of(std::move(file->data), file->filename);

  const auto converter = vexo_multimodal::builder::build_modality_converter(kwargs);
  // The builder returns a general converter; anything other than an audio-to-text one is a
  // TypeError and status 1.
  auto engine = std::dynamic_pointer_cast<BaseAudioToText>(converter);
  if (!engine) throw vexo_core::TypeError("the builder returned no audio converter");
  BaseAudioToText::Segments segments;
  // The find cannot miss: engine_kwargs always sets model_id before returning.
  demo::timed_step("transcribing with " + kwargs.find("model_id")->as_string(), [&] {
    segments = vexo_core::run_blocking(engine->convert(vexo::Value(std::move(audio))));
  });
  for (const auto& segment : segments) {
    // Each time is right-aligned in seven columns with two decimals: 1.0 prints as "   1.00"; a
    // known language adds a "(en) " prefix before the text.
    std::printf("[%7.2f - %7.2f] %s%s\n", segment.start_time, segment.end_time,
                segment.lang_id ? ("(" + *segment.lang_id + ") ").c_str() : "",
                segment.text.c_str());
  }
  // No segments is still a success, exit status 0.
  if (segments.empty()) std::printf("(no speech found)\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Line buffering puts each segment line out as it is printed, also when stdout is a pipe, so it
  // interleaves sensibly with stderr progress.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc != 2 || std::string_view(argv[1]).starts_with("-")) {
    std::fputs(kUsage.data(), stderr);
    return 2;
  }
  // The engine is checked before the file is read, so a missing engine is reported even for a path
  // that does not exist.
  const std::optional<vexo::Kwargs> kwargs = engine_kwargs();
  if (!kwargs) {
    std::fputs(kNoEngine.data(), stderr);
    return 2;
  }
  try {
    return transcribe(argv[1], *kwargs);
  } catch (const vexo_multimodal::exceptions::MultimodalError& e) {
    std::fprintf(stderr, "transcribe_audio: %s (%s, %s)\n", e.what(), std::string(e.code()).c_str(),
                 e.reference_id().c_str());
    // Only the invalid-configuration code counts as a configuration problem (2); every other
    // library failure is 1.
    return e.code() == "VEXO-MM-INVALID-CONFIG" ? 2 : 1;
  } catch (const std::exception& e) {
    // Any other exception is shown with its type name, so a ValueError and a TypeError can be told
    // apart.
    std::fprintf(stderr, "transcribe_audio: %s: %s\n", vexo_core::exception_type_name(e).c_str(),
                 e.what());
    return 1;
  }
}
