// Speech recognition with Snowflake's AI_TRANSCRIBE: the audio is uploaded to
// a temporary, server-side encrypted stage that the engine owns, transcribed
// there by one query, and removed again; a stage path ("@my_stage/a.wav") is
// transcribed in place.
//
//   ASRBasedSnowflakeAudioToText engine({.session_config = vexo::Map{
//       {"account", "acme"}, {"user", "ann"}, {"private_key_file", "/keys/ann.p8"}}});
//   {
//     auto scope = engine.scoped();                     // closes the session at the end
//     auto segments = co_await engine.convert(vexo::Value("/data/talk.wav"));
//   }
//
// Modes: with a session configuration the constructor opens a session (it
// blocks), the engine owns it and closes it in close(), at the end of a
// scope or when it is destroyed. Without one, the session an application
// running inside Snowflake registered (vexo::snowflake::set_active_session)
// is looked up at the first conversion and never closed.
//
// Errors: configuration faults are ComponentConfigError (session_config,
// timestamp_granularity, session; a connection setting the session cannot
// use, such as a negative login_timeout, is named in its next step); an
// unreachable service is
// MediaBackendUnavailableError; source, size and format faults are the media
// errors; a failed upload or transcription is MediaOperationFailedError; an
// unusable result MediaResultOperationError. Only the type name of a
// Snowflake failure reaches `debug_info`; none is chained, and no password,
// token, key or stage credential reaches a message, a log line or
// `debug_info`.
//
// The Snowflake steps of a conversion run on the worker pool one after
// another; one mutex guards the session cache and the stage marker, so two
// conversions of one engine never both create (and empty) the stage.
// Cancelling a conversion while AI_TRANSCRIBE runs asks the session to stop
// the query (the REST session aborts it at the service); the uploaded file
// is removed, then the cancellation continues, whatever the query returned.
// Cancelling it during the upload stops the upload where it is (the REST
// session drops the transfer) and removes what it may have staged. Every
// request of the REST session has its limits (vexo::snowflake::SessionOptions).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "support/records/records.h"
#include "support/value/kwargs_spec.h"
#include "support/value/value.h"
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/asr_audio_to_transcript.h"

namespace vexo::snowflake {
class Cancellation;
class Session;
struct PutOptions;
}

namespace vexo_multimodal::utils {
class SafeLogger;
}

namespace vexo_multimodal::modality_converter {

namespace snowflake_audio_to_text {

// 700 MiB, the largest audio uploaded for transcription.
inline constexpr std::int64_t MAX_AUDIO_SIZE_BYTES = 734003200;
// The formats uploaded, sorted.
inline constexpr std::array<std::string_view, 5> SUPPORTED_AUDIO_FORMATS{"flac", "mp3", "ogg", "wav",
                                                                         "webm"};
inline constexpr std::array<std::string_view, 2> VALID_TIMESTAMP_GRANULARITIES{"speaker", "word"};

namespace detail {
inline constexpr std::string_view VALID_SOURCE =
    "Provide audio bytes, the path of an audio file, a base64 string of audio, a downloadable "
    "audio URL, a YouTube URL, or a Snowflake stage path such as @my_stage/audio.wav.";
inline constexpr std::string_view TRANSCRIBE_FAILED_REASON =
    "Snowflake AI_TRANSCRIBE could not transcribe the staged file";
inline constexpr std::string_view TRANSCRIBE_FAILED_NEXT_STEP =
    "Check that the stage file exists, uses a supported format, and that the session's role can "
    "read it.";
}  // namespace detail

}  // namespace snowflake_audio_to_text

// The connection parameters of the engine's Snowflake session. Keys that are
// not fields are kept (they reach the session builder); "schema" is the
// alias of `schema_`. A configuration must say how to connect: a non-empty
// `connection_name`, both `account` and `user`, or an open `connection`.
// Its text form shows only the loggable view:
//   SnowflakeSessionConfig({'account': 'acme', 'user': 'ann', 'password': 'REDACTED'})
// The extra key "login_timeout" (seconds, 0 or more) bounds a statement's
// polling and lowers each request's limit to itself; without it every
// request of the session still has its limits (60 s to connect, 120 s in
// all; see vexo::snowflake::SessionOptions).
struct SnowflakeSessionConfig : vexo::records::Record<SnowflakeSessionConfig> {
  std::optional<std::string> connection_name;
  // An open session (vexo::snowflake::session_value) to use as it is. Secret.
  vexo::Value connection;
  std::optional<std::string> account;
  std::optional<std::string> user;
  std::optional<std::string> password;  // secret
  std::optional<std::string> role;
  std::optional<std::string> warehouse;
  std::optional<std::string> database;
  std::optional<std::string> schema_;  // alias "schema"
  std::optional<std::string> authenticator;
  std::optional<std::string> private_key;           // secret (PEM)
  std::optional<std::string> private_key_file;      // secret
  std::optional<std::string> private_key_file_pwd;  // secret
  std::optional<std::string> token;                 // secret
  std::optional<std::string> host;
  std::optional<std::int64_t> port;
  std::optional<std::string> protocol;

  // The fields whose values are secrets; they are never displayed.
  static constexpr std::array<std::string_view, 6> SECRET_FIELDS{
      "connection", "password", "private_key", "private_key_file", "private_key_file_pwd", "token"};

  static const vexo::records::Schema<SnowflakeSessionConfig>& schema();

  // The record itself, after the connection rule (it runs on validation).
  const SnowflakeSessionConfig& validate_connection_params() const;
  // Every present field under its alias, then the extra keys, then
  // "connection" (the very object): the session builder's mapping, holding
  // credentials in clear. Never log it.
  vexo::Map to_session_config() const;
  // to_session_config() with every value outside SNOWFLAKE_SESSION_SAFE_KEYS
  // replaced by "REDACTED".
  vexo::Map to_loggable_dict() const;
  // "SnowflakeSessionConfig(" + the loggable view + ")"; also str().
  std::string repr() const;
  std::string str() const { return repr(); }
};

// The record for a configuration: null gives null, a SnowflakeSessionConfig
// handle the same record, anything else is validated (ValidationError).
std::shared_ptr<SnowflakeSessionConfig> _normalize_session_config(const vexo::Value& session_config);

// The engine's constructor parameters.
struct SnowflakeAudioToTextOptions {
  // A mapping, a SnowflakeSessionConfig handle (vexo::records::to_value), or
  // null for the hosting environment's session.
  vexo::Value session_config{};
  // "word", "speaker" or none.
  std::optional<std::string> timestamp_granularity{};
  // Proxy for video-platform audio sources.
  std::optional<std::string> proxy{};
  bool auto_cleanup_stage_file = true;
};

class ASRBasedSnowflakeAudioToText : public ASRBasedAudioToTranscript {
 public:
  using Options = SnowflakeAudioToTextOptions;

  explicit ASRBasedSnowflakeAudioToText(Options options = {});
  // The same with a record used as that very object.
  explicit ASRBasedSnowflakeAudioToText(std::shared_ptr<SnowflakeSessionConfig> session_config,
                                        Options options = {});
  // Closes a session the engine still owns; a failure is logged by its type.
  ~ASRBasedSnowflakeAudioToText() override;
  ASRBasedSnowflakeAudioToText(const ASRBasedSnowflakeAudioToText&) = delete;
  ASRBasedSnowflakeAudioToText& operator=(const ASRBasedSnowflakeAudioToText&) = delete;

  // The constructor's four parameters (no catch-all), and construction from
  // keywords: any other keyword is a vexo_core::TypeError before any step.
  static const vexo::KwargsSpec& init_spec();
  static std::unique_ptr<ASRBasedSnowflakeAudioToText> from_kwargs(const vexo::Kwargs& kwargs);

  // The session every Snowflake step uses. ComponentConfigError when the
  // engine was closed or no active session exists.
  std::shared_ptr<vexo::snowflake::Session> _get_session();
  // Closes the engine's own session (once); nothing in environment mode. A
  // failure propagates and leaves the engine as it was.
  void close();

  // Scoped use: the guard's destructor calls close(); a close failure
  // propagates unless an exception is already leaving the scope (then it is
  // logged by its type).
  class Scope {
   public:
    explicit Scope(ASRBasedSnowflakeAudioToText& engine);
    ~Scope() noexcept(false);
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    ASRBasedSnowflakeAudioToText& engine() const { return engine_; }

   private:
    ASRBasedSnowflakeAudioToText& engine_;
    int exceptions_at_entry_;
  };
  Scope scoped() { return Scope(*this); }

  // A text that, stripped, starts with "@" and is longer than one character.
  static bool _is_stage_path(std::string_view audio_source);
  // The segments of a transcription result (see the conversion's rules);
  // vexo_core::ValueError or TypeError for a field of the wrong kind.
  static Segments _parse_transcription_result(const vexo::Map& result);
  // MediaOperationFailedError for audio over MAX_AUDIO_SIZE_BYTES.
  void _validate_audio_bytes(const vexo::Bytes& audio_bytes) const;
  // The upload format: the detected container, else the extension of a text
  // source's path (query and fragment left out); MediaProfilingError or
  // MediaInputUnsupportedError otherwise.
  std::string _resolve_upload_format(const vexo::Bytes& audio_bytes, const vexo::Value& audio_source) const;
  // Blocking steps of a conversion (each runs on the worker pool).
  // The stage file path and the uploaded file name (none for a stage path).
  // With a cancellation, the stage statement and the upload stop once it is
  // cancelled (std::system_error ECANCELED), a file they may have staged
  // removed first (unless auto_cleanup_stage_file is false).
  std::pair<std::string, std::optional<std::string>> _prepare_stage_file_path(
      const vexo::Value& audio_source, vexo::snowflake::Cancellation* cancellation = nullptr);
  // With a cancellation, the query stops once it is cancelled (as far as the
  // session can stop it).
  Segments _transcribe_stage_file(const std::string& stage_file_path,
                                  vexo::snowflake::Cancellation* cancellation = nullptr);
  void _remove_stage_file(const std::string& file_name);

  std::shared_ptr<SnowflakeSessionConfig> session_config;
  std::optional<std::string> timestamp_granularity;
  std::optional<std::string> proxy;
  bool auto_cleanup_stage_file = true;
  // "vexo_audio_stage_" and 8 hexadecimal digits, fixed for the engine.
  std::string stage_name;
  std::shared_ptr<utils::SafeLogger> logger;

  std::string valid_input_hint() const override;

 protected:
  // Derived classes pass their own name (errors and the logger use it).
  ASRBasedSnowflakeAudioToText(std::string_view class_name, std::shared_ptr<SnowflakeSessionConfig> config,
                               Options options);

  asio::awaitable<Segments> _convert(vexo::Value audio_source, vexo::Kwargs options) override;

 private:
  void init(vexo::Value session_config, Options options);
  // Creates the stage for `session` unless it was created for it already.
  void _ensure_stage(const std::shared_ptr<vexo::snowflake::Session>& session,
                     vexo::snowflake::Cancellation* cancellation = nullptr);
  // Uploads the file to the engine's stage; false when `cancellation` stopped it.
  bool _put_until_cancelled(vexo::snowflake::Session& session, const std::string& local_path,
                            const vexo::snowflake::PutOptions& options, vexo::snowflake::Cancellation& cancellation);

  std::mutex mutex_;  // _session, _closed, _stage_initialized_for_session
  std::shared_ptr<vexo::snowflake::Session> _session;
  bool _closed = false;
  const vexo::snowflake::Session* _stage_initialized_for_session = nullptr;
};

using SnowflakeAudioToText = ASRBasedSnowflakeAudioToText;

}  // namespace vexo_multimodal::modality_converter
