// Every public setting that takes seconds, given the same six values: what it
// makes of each, seen through the component's own entry. A value is refused
// as the component's configuration error, taken as a limit (the limit in
// force, saturated at a century), or taken with its own meaning of zero.
// Whole-number settings cannot hold NaN or infinity ("n/a") and take their
// type's largest value in the 1e300 column.

#include <gtest/gtest.h>
#include <httplib.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "platform/vexo_core/concurrency.h"
#include "platform/vexo_core/exceptions.h"
#include "platform/vexo_core/retry.h"
#include "support/duration/duration.h"
#include "support/snowflake/rest_session.h"
#include "testing/http_server.h"
#include "testing/run_awaitable.h"
#include "testing/snowflake_fakes.h"
#include "vexo_multimodal/utils/source_utils.h"

#if VEXO_SECONDS_WITH_AUDIO
#include "testing/audio_fixtures.h"
#include "testing/cloud_fakes.h"
#include "testing/google_cloud_fakes.h"
#include "vexo_multimodal/exceptions/processing.h"
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/google_cloud_audio_to_text.h"
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/promptable_asr/qwen_asr_audio_to_text.h"
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/prosa_audio_to_text.h"
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/transcript_fetch/youtube_transcript_audio_to_text.h"
#include "vexo_multimodal/utils/audio_to_text_utils.h"
#endif

#if VEXO_SECONDS_WITH_GST
#include "testing/media_fixtures.h"
#include "vexo_multimodal/media_toolkit/processor/audio_extraction_processor/gst_backend.h"
#endif

namespace {

using std::chrono::milliseconds;
using vexo::Value;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// The columns of the table.
constexpr std::array<double, 6> kValues{kNaN, -1, 0, 1e300, kInf, 7};
constexpr const char* kColumns[] = {"NaN", "-1", "0", "1e300", "inf", "7"};

constexpr const char* kNotHeld = "n/a";
constexpr const char* kCentury = "100 years";
constexpr const char* kTaken = "taken";

std::string limit(milliseconds ms) {
  return ms == vexo::duration::LONGEST ? kCentury : std::to_string(ms.count()) + " ms";
}

// `apply`'s answer, or "raised <class>" for the error it throws.
std::string outcome(const std::function<std::string()>& apply) {
  try {
    return apply();
  } catch (const vexo_core::RetrySettingsError&) {  // no class name of its own
    return "raised RetrySettingsError";
  } catch (...) {
    return "raised " + vexo::exception_type_name(std::current_exception());
  }
}

// A whole-number setting's form of a column, or none for NaN and infinity.
template <class Int>
std::optional<Int> whole(double seconds) {
  if (!std::isfinite(seconds)) return std::nullopt;
  if (seconds > static_cast<double>(std::numeric_limits<Int>::max() / 2)) return std::numeric_limits<Int>::max();
  return static_cast<Int>(seconds);
}

// A Value of a column: an integer where it is a small whole number, else a
// float.
Value value_of(double seconds) {
  if (std::abs(seconds) < 1e15 && std::trunc(seconds) == seconds) return Value(static_cast<std::int64_t>(seconds));
  return Value(seconds);
}

struct Setting {
  std::string name;
  std::function<std::string(double)> apply;
  std::array<std::string, 6> expected;
};

// Loopback services the settings are tried against.
class Services {
 public:
  Services()
      : files_([](httplib::Server& s) {
          s.Get("/file.bin", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(64, 'x'), "application/octet-stream");
          });
#if VEXO_SECONDS_WITH_AUDIO
          s.Get("/clip.wav", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(vexo_testing::make_audio({.sample_rate = 8000, .frames = 800}).data, "audio/wav");
          });
          // The Prosa job API: a job that never finishes.
          s.Post("/stt", [](const httplib::Request&, httplib::Response& res) {
            res.status = 201;
            res.set_content(R"({"job_id":"job-1"})", "application/json");
          });
          s.Get("/stt/job-1", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"status":"processing"})", "application/json");
          });
#endif
        }) {
  }
  std::string url(const std::string& path) const { return files_.base_url() + path; }
  vexo::Map snowflake_config(double login_timeout) const {
    return {{"account", "acme"},
            {"user", "ann"},
            {"password", vexo::testing::FakeSnowflake::kPassword},
            {"host", "127.0.0.1"},
            {"port", snowflake_.port()},
            {"protocol", "http"},
            {"login_timeout", Value(login_timeout)}};
  }

 private:
  vexo::testing::HttpServer files_;
  vexo::testing::FakeSnowflake snowflake_;
};

std::vector<Setting> core_settings(const Services& services) {
  using vexo_core::RetryConfig;
  const std::string refused = "raised RetrySettingsError";
  return {
      // 0: no limit.
      {"RetryConfig.timeout",
       [](double s) { return limit(RetryConfig{.timeout = s}.attempt_timeout()); },
       {refused, refused, "0 ms", kCentury, kCentury, "7000 ms"}},
      // Keyword settings are finite numbers: infinity is refused there.
      {"RetryConfig timeout keyword",
       [](double s) { return limit(RetryConfig::from_kwargs({{"timeout", Value(s)}}).attempt_timeout()); },
       {refused, refused, "0 ms", kCentury, refused, "7000 ms"}},
      // 0: retries at once.
      {"RetryConfig.base_delay",
       [](double s) {
         return limit(RetryConfig{.base_delay = s, .max_delay = kInf, .jitter = false}.delay_before_retry(1));
       },
       {refused, refused, "0 ms", kCentury, kCentury, "7000 ms"}},
      {"RetryConfig.max_delay",
       [](double s) {
         return limit(RetryConfig{.base_delay = 1e300, .max_delay = s, .jitter = false}.delay_before_retry(1));
       },
       {refused, refused, "0 ms", kCentury, kCentury, "7000 ms"}},
      // 0: no limit of the request's own.
      {"get_file_from_url timeout_seconds",
       [&services](double s) {
         vexo::testing::run(vexo_multimodal::utils::get_file_from_url(Value(services.url("/file.bin")), s));
         return std::string(kTaken);
       },
       {"raised ValueError", "raised ValueError", kTaken, kTaken, kTaken, kTaken}},
      // 0: no limit; the session logs in to the loopback fake. A refusal is the
      // session's ParameterError (a DatabaseError naming the setting).
      {"Snowflake login_timeout",
       [&services](double s) {
         vexo::snowflake::RestSession session(services.snowflake_config(s));
         return std::string(kTaken);
       },
       {"raised ParameterError", "raised ParameterError", kTaken, kTaken, kTaken, kTaken}},
  };
}

#if VEXO_SECONDS_WITH_AUDIO
using namespace vexo_multimodal::modality_converter;

// A Prosa engine polling the never-finishing job of `services`: the test
// clock jumps to each of `clock_at` in turn at the engine's pauses, which
// `pauses` records; the clock time of the time-out is the answer.
std::string prosa_timeout(const Services& services, Value polling_interval, Value max_wait_time,
                          std::vector<double> clock_at, std::vector<milliseconds>* pauses = nullptr) {
  double now = 0;
  std::size_t next = 0;
  ASRBasedProsaAudioToText engine(
      {.api_key = Value("key"),
       .base_url = services.url("/stt"),
       .polling_interval = std::move(polling_interval),
       .max_wait_time = std::move(max_wait_time),
       .timing = {.clock = [&now] { return now; },
                  .sleep = [&](milliseconds pause) -> asio::awaitable<void> {
                    if (pauses) pauses->push_back(pause);
                    if (next == clock_at.size()) throw vexo_core::RuntimeError("still waiting at the last clock time");
                    now = clock_at[next++];
                    co_return;
                  }}});
  try {
    vexo::testing::run(engine.convert(Value(vexo_testing::make_audio({.sample_rate = 8000, .frames = 800}))));
  } catch (const vexo_multimodal::exceptions::MediaOperationTimeoutError&) {
    return limit(milliseconds(std::llround(now * 1000)));
  }
  return "finished";
}

std::vector<Setting> audio_settings(const Services& services, const std::string& key_file,
                                    const vexo::testing::FakeGoogleCloud& cloud) {
  const std::string config = "raised ComponentConfigError";
  const double century = static_cast<double>(vexo::duration::LONGEST.count()) / 1000;
  auto google = [&](int timeout) {
    return GoogleCloudAudioToTextOptions{.credentials_json = Value(key_file),
                                         .bucket_name = "audio",
                                         .timeout = timeout,
                                         .endpoints = {.speech = cloud.base_url(),
                                                       .storage = cloud.base_url(),
                                                       .sleep = [](auto) -> asio::awaitable<void> { co_return; }}};
  };
  return {
      // The pause between polls (at least 5 s, whole seconds only).
      {"ASRBasedProsaAudioToText polling_interval",
       [&services](double s) {
         std::vector<milliseconds> pauses;
         const Value interval = s == 1e300 ? Value(std::numeric_limits<std::int64_t>::max()) : value_of(s);
         prosa_timeout(services, interval, Value(std::int64_t{1}), {1}, &pauses);
         return pauses.size() == 1 ? limit(pauses[0]) : "polled " + std::to_string(pauses.size()) + " times";
       },
       {config, config, config, kCentury, config, "7000 ms"}},
      // The job's time limit, seen as the clock time of the time-out; 0 is
      // refused (None means no limit).
      {"ASRBasedProsaAudioToText max_wait_time",
       [&services, century](double s) {
         return prosa_timeout(services, Value(std::int64_t{5}), value_of(s), {7, century - 0.001, century});
       },
       {config, config, config, kCentury, kCentury, "7000 ms"}},
      // The whole recognition wait: 0 would start a billed recognition that
      // times out at once.
      {"ASRBasedGoogleCloudAudioToText timeout",
       [google](double s) {
         const auto seconds = whole<int>(s);
         if (!seconds) return std::string(kNotHeld);
         ASRBasedGoogleCloudAudioToText engine(google(*seconds));
         return std::to_string(engine.timeout) + " s";
       },
       {kNotHeld, config, config, std::to_string(std::numeric_limits<int>::max()) + " s", kNotHeld, "7 s"}},
      // The field changed after construction is refused before any work.
      {"ASRBasedGoogleCloudAudioToText timeout set later",
       [google, &cloud](double s) {
         const auto seconds = whole<int>(s);
         if (!seconds) return std::string(kNotHeld);
         ASRBasedGoogleCloudAudioToText engine(google(300));
         engine.timeout = *seconds;
         vexo::testing::run(engine.convert(Value(vexo_testing::make_audio({.sample_rate = 8000, .frames = 800}))));
         return "recognised " + std::to_string(cloud.recognize_bodies().size());
       },
       {kNotHeld, config, config, "recognised 1", kNotHeld, "recognised 2"}},
      // 0: no limit; a saturated limit is no limit of the client's either.
      {"ASRBasedQwenAudioToText timeout",
       [](double s) {
         ASRBasedQwenAudioToText engine({.api_key = "key", .base_url = "http://127.0.0.1:9/v1", .timeout = s});
         return limit(engine.client().timeout());
       },
       {config, config, "0 ms", "0 ms", "0 ms", "7000 ms"}},
      // Any positive finite number; the client's limit saturates.
      {"FetchBasedYouTubeAudioToText timeout",
       [](double s) {
         auto engine = FetchBasedYouTubeAudioToText::from_kwargs({{"timeout", Value(s)}});
         return limit(engine->transcript_client().options().default_timeout);
       },
       {config, config, config, kCentury, config, "7000 ms"}},
      // 0: libcurl's connect limit and no read limit.
      {"get_audio_from_downloadable_url timeout",
       [&services](double s) {
         const auto seconds = whole<int>(s);
         if (!seconds) return std::string(kNotHeld);
         auto audio = vexo_multimodal::utils::get_audio_from_downloadable_url(services.url("/clip.wav"), *seconds);
         return audio ? std::string(kTaken) : std::string("no audio");
       },
       {kNotHeld, "raised ValueError", kTaken, kTaken, kNotHeld, kTaken}},
  };
}
#endif

#if VEXO_SECONDS_WITH_GST
// A processor's run on a one-second video: the pipeline finishes in time, or
// the run raises.
std::vector<Setting> gst_settings(const std::string& video_path) {
  using vexo_multimodal::media_toolkit::GstAudioExtractionProcessor;
  return {
      // Not a positive whole number: the default 300 s, with a warning.
      {"GstBaseConfig.timeout (audio extraction)",
       [video_path](double s) {
         const auto seconds = whole<std::int64_t>(s);
         if (!seconds) return std::string(kNotHeld);
         auto p = GstAudioExtractionProcessor::create(vexo::Map{{"output_format", "wav"}, {"timeout", *seconds}});
         auto video = std::make_shared<vexo_inference::Attachment>();
         video->data = vexo::Bytes(vexo_testing::read_file(video_path));
         video->filename = "clip.mp4";
         video->mime_type = "video/mp4";
         video->extension = ".mp4";
         vexo_core::run_blocking(p->process(video));
         return std::string("ran");
       },
       {kNotHeld, "ran", "ran", "ran", kNotHeld, "ran"}},
  };
}
#endif

TEST(SecondsSettings, EachSettingRefusesSaturatesOrKeepsItsZero) {
  Services services;
  std::vector<Setting> settings = core_settings(services);
#if VEXO_SECONDS_WITH_AUDIO
  vexo::testing::TempDir dir;
  vexo::testing::FakeGoogleAuth auth;
  vexo::testing::FakeGoogleCloud cloud;
  cloud.add_bucket("audio");
  const std::string key_file = auth.write_key_file(dir);
  for (Setting& s : audio_settings(services, key_file, cloud)) settings.push_back(std::move(s));
#else
  std::cout << "[  SKIPPED ] the speech engines' settings: built without the audio extra\n";
#endif
#if VEXO_SECONDS_WITH_GST
  const auto spec = vexo_testing::h264_aac_mp4(1.0);
  if (const auto missing = vexo_testing::missing_elements(spec); missing.empty()) {
    for (Setting& s : gst_settings(vexo_testing::media_fixture(spec).string())) settings.push_back(std::move(s));
  } else {
    std::cout << "[  SKIPPED ] GstBaseConfig.timeout: GStreamer lacks " << missing.front() << "\n";
  }
#else
  std::cout << "[  SKIPPED ] GstBaseConfig.timeout: built without GStreamer\n";
#endif
  for (const Setting& setting : settings) {
    for (std::size_t i = 0; i < kValues.size(); ++i) {
      if (setting.expected[i] == kNotHeld && !std::isfinite(kValues[i])) continue;
      EXPECT_EQ(outcome([&] { return setting.apply(kValues[i]); }), setting.expected[i])
          << setting.name << " = " << kColumns[i];
    }
  }
}

}  // namespace
