/*
 * Converts audio into timed transcript segments with the Snowflake AI_TRANSCRIBE function.
 * _convert runs _prepare_stage_file_path on the worker pool through run_stoppable. That step
 * either passes an existing '@' stage path through, or resolves the source to bytes, checks their
 * size and format, creates this converter's temporary stage once per session and uploads a temp
 * copy there. A second stoppable step runs _transcribe_stage_file, which queries AI_TRANSCRIBE and
 * hands the decoded result to _parse_transcription_result; afterwards the uploaded file is removed
 * when auto_cleanup_stage_file is set. SnowflakeSessionConfig validates and renames connection
 * settings, and _session, _closed and _stage_initialized_for_session are shared state guarded by
 * mutex_.
 */
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/snowflake_audio_to_text.h"

#include <openssl/rand.h>

#include <asio/error.hpp>
#include <asio/this_coro.hpp>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <system_error>

#include "platform/vexo_core/concurrency.h"
#include "support/pytext/pytext.h"
#include "support/snowflake/session.h"
#include "support/tempfiles/tempfiles.h"
#include "support/value/value_json.h"
#include "vexo_multimodal/constants.h"
#include "vexo_multimodal/exceptions/backend.h"
#include "vexo_multimodal/exceptions/configuration.h"
#include "vexo_multimodal/exceptions/media.h"
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/asr_errors.h"
#include "vexo_multimodal/utils/audio_to_text_utils.h"
#include "vexo_multimodal/utils/redaction.h"
#include "vexo_multimodal/utils/safe_logger.h"
#include "vexo_multimodal/utils/source_utils.h"
#include "vexo_multimodal/utils/text_utils.h"

namespace vexo_multimodal::modality_converter {

namespace sf = vexo::snowflake;
namespace errs = asr_errors;
using exceptions::ComponentConfigError;
using snowflake_audio_to_text::MAX_AUDIO_SIZE_BYTES;
using snowflake_audio_to_text::SUPPORTED_AUDIO_FORMATS;
using snowflake_audio_to_text::VALID_TIMESTAMP_GRANULARITIES;
using Segments = BaseAudioToText::Segments;

namespace {

// Used as the component name in configuration errors, the logger name and the kwargs table, unless
// a subclass passes its own name to the protected constructor.
constexpr std::string_view kClassName = "ASRBasedSnowflakeAudioToText";
// Reason and next step reported when creating the stage or uploading the file raises an SQL error.
constexpr std::string_view kUploadFailedReason = "the audio could not be uploaded to a Snowflake stage";
constexpr std::string_view kUploadFailedNextStep =
    "Check that the session has a current database and schema, and that its role can create a "
    "temporary stage and upload files to it.";
// Message of the ValueError raised by validate_connection_params; init matches that failure by its
// issue type and location, not by this text.
constexpr std::string_view kNoConnection =
    "SnowflakeSessionConfig must specify either 'connection_name', both 'account' and 'user' (with "
    "authentication parameters), or a 'connection' object for an existing connector connection.";

// The first 8 hexadecimal digits of a random (version 4) UUID.
std::string short_uuid_hex() {
  // Four random bytes give eight hex digits, so stage and file names carry 32 random bits.
  unsigned char b[4];
  // RAND_bytes returns 1 only on success; any other result throws rather than building a name from
  // uninitialised bytes.
  if (RAND_bytes(b, sizeof b) != 1) throw vexo_core::RuntimeError("no random bytes available");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : b) {
    // High nibble first, then low: the byte 0x3c becomes "3c".
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

// An absent value and an empty string both count as not given, so account "" with a user is still
// treated as missing.
bool non_empty(const std::optional<std::string>& s) { return s && !s->empty(); }

// Configuration errors carry the stage "configure" and kind "unknown" in their debug info;
// provider_error, when given, keeps the underlying exception for debugging.
ComponentConfigError config_error(std::string_view component, std::string parameter, std::string next_step,
                                  const std::exception_ptr& provider_error = nullptr) {
  return ComponentConfigError({.component = std::string(component),
                               .parameter = std::move(parameter),
                               .next_step = std::move(next_step),
                               .debug_info = errs::debug_info("configure", "unknown", nullptr,
                                                              {.provider_error = provider_error})});
}

// The result refers into v, so callers copy it within the same expression, as the segment parser
// does when it builds each text.
const std::string& to_text(const vexo::Value& v) {
  if (const std::string* s = v.if_string()) return *s;
  throw vexo_core::TypeError("a transcript text must be a string, not '" + v.type_name() + "'");
}

}  // namespace

// ------------------------------------------------------------ the record --

const vexo::records::Schema<SnowflakeSessionConfig>& SnowflakeSessionConfig::schema() {
  using S = SnowflakeSessionConfig;
  // Built once on first use. Unknown keys are allowed, the before hook renames the alias ahead of
  // field parsing, and the after hook rejects a record with no way to connect.
  static const auto s =
      vexo::records::Schema<S>("SnowflakeSessionConfig")
          .field("connection_name", &S::connection_name)
          .field("connection", &S::connection)
          .field("account", &S::account)
          .field("user", &S::user)
          .field("password", &S::password)
          .field("role", &S::role)
          .field("warehouse", &S::warehouse)
          .field("database", &S::database)
          .field("schema_", &S::schema_)
          .field("authenticator", &S::authenticator)
          .field("private_key", &S::private_key)
          .field("private_key_file", &S::private_key_file)
          .field("private_key_file_pwd", &S::private_key_file_pwd)
          .field("token", &S::token)
          .field("host", &S::host)
          .field("port", &S::port)
          .field("protocol", &S::protocol)
          .extra(vexo::records::Extra::kAllow)
          .hide_input_in_errors()
          // "schema" is the alias of schema_ (the alias wins when both are given).
          .before([](vexo::Value input) {
            // Only map input is rewritten; any other value passes on unchanged to field
            // validation.
            if (vexo::Map* m = input.is_map() ? &input.as_map() : nullptr) {
              // When "schema" is present the map is rebuilt without "schema_" and with "schema"
              // renamed: {schema: "A", schema_: "B"} becomes {schema_: "A"}. The alias pointer
              // stays valid because m itself is never changed.
              if (const vexo::Value* alias = m->find("schema")) {
                vexo::Map renamed;
                for (auto& [k, v] : *m) {
                  if (k == "schema_") continue;
                  renamed.set(k == "schema" ? "schema_" : k, k == "schema" ? *alias : v);
                }
                return vexo::Value(std::move(renamed));
              }
            }
            return input;
          })
          .after([](S& record) { record.validate_connection_params(); });
  return s;
}

// The checks are tried in order: connection_name, then account together with user, then a
// connection object. Returning *this lets callers chain the call; with none of the three it
// throws.
const SnowflakeSessionConfig& SnowflakeSessionConfig::validate_connection_params() const {
  if (non_empty(connection_name)) return *this;
  if (non_empty(account) && non_empty(user)) return *this;
  if (!connection.is_null()) return *this;
  throw vexo_core::ValueError(std::string(kNoConnection));
}

// Builds the mapping passed to create_session: null fields are dropped and schema_ is renamed back
// to schema.
vexo::Map SnowflakeSessionConfig::to_session_config() const {
  vexo::Map out;
  for (auto& [key, value] : model_dump()) {
    if (key == "connection" || value.is_null()) continue;
    out.set(key == "schema_" ? "schema" : key, value);
  }
  // connection is skipped in the loop and set here from the field itself rather than from
  // model_dump's output.
  if (!connection.is_null()) out.set("connection", connection);
  return out;
}

// Passes the session mapping through redact_sensitive_data with the Snowflake safe-key list, for
// logging and repr.
vexo::Map SnowflakeSessionConfig::to_loggable_dict() const {
  return utils::redact_sensitive_data(vexo::Value(to_session_config()), utils::SNOWFLAKE_SESSION_SAFE_KEYS)
      .as_map();
}

// Built from the redacted mapping, so repr shows the same fields the logs do.
std::string SnowflakeSessionConfig::repr() const {
  return "SnowflakeSessionConfig(" + vexo::repr(vexo::Value(to_loggable_dict())) + ")";
}

// Null means no config, and the active session is looked up later. An existing record is shared as
// is; anything else is validated and may throw ValidationError, which init turns into a
// configuration error.
std::shared_ptr<SnowflakeSessionConfig> _normalize_session_config(const vexo::Value& session_config) {
  if (session_config.is_null()) return nullptr;
  if (auto record = vexo::records::record_cast<SnowflakeSessionConfig>(session_config)) return record;
  return std::make_shared<SnowflakeSessionConfig>(SnowflakeSessionConfig::model_validate(session_config));
}

// ------------------------------------------------------------ lifecycle --

namespace {

// Runs `step` on the worker pool with a Cancellation of its own, which a
// cancellation of the awaiting conversion raises while it runs. What the step
// throws, and the cancellation of a step that never started, is kept in
// `failure`; the awaitable itself never throws.
asio::awaitable<void> run_stoppable(std::function<void(sf::Cancellation*)> step, std::exception_ptr& failure) {
  // The cancellation is held by a shared pointer that both job and on_cancel capture, so it lives
  // as long as either does. failure is captured by reference and must outlive the awaitable, which
  // _convert ensures by awaiting it at once.
  auto cancellation = std::make_shared<sf::Cancellation>();
  std::function<void()> job = [cancellation, step = std::move(step), &failure] {
    try {
      step(cancellation.get());
    } catch (...) {
      failure = std::current_exception();
    }
  };
  std::function<void()> on_cancel = [cancellation] { cancellation->cancel(); };
  asio::awaitable<void> pending = vexo_core::run_on_worker_pool(std::move(job), std::move(on_cancel));
  try {
    // Errors from awaiting itself, such as a cancellation that arrives before the job starts, land
    // in failure, like errors from the step.
    co_await std::move(pending);
  } catch (...) {
    failure = std::current_exception();
  }
}

using Engine = ASRBasedSnowflakeAudioToText;

// Built once; it maps the four optional kwargs onto Options, and init_spec and from_kwargs share
// it.
const vexo::OptionsTable<Engine::Options>& options_table() {
  static const auto t = vexo::OptionsTable<Engine::Options>(std::string(kClassName))
                            .optional("session_config", &Engine::Options::session_config)
                            .optional("timestamp_granularity", &Engine::Options::timestamp_granularity)
                            .optional("proxy", &Engine::Options::proxy)
                            .optional("auto_cleanup_stage_file", &Engine::Options::auto_cleanup_stage_file);
  return t;
}

}  // namespace

const vexo::KwargsSpec& ASRBasedSnowflakeAudioToText::init_spec() { return options_table().spec(); }

std::unique_ptr<ASRBasedSnowflakeAudioToText> ASRBasedSnowflakeAudioToText::from_kwargs(const vexo::Kwargs& kwargs) {
  return std::make_unique<ASRBasedSnowflakeAudioToText>(options_table().from_kwargs(kwargs));
}

ASRBasedSnowflakeAudioToText::ASRBasedSnowflakeAudioToText(Options options)
    : ASRBasedAudioToTranscript(kClassName) {
  // session_config is moved out first because options is moved into init right after.
  vexo::Value config = std::move(options.session_config);
  init(std::move(config), std::move(options));
}

ASRBasedSnowflakeAudioToText::ASRBasedSnowflakeAudioToText(std::shared_ptr<SnowflakeSessionConfig> config,
                                                           Options options)
    : ASRBasedSnowflakeAudioToText(kClassName, std::move(config), std::move(options)) {}

ASRBasedSnowflakeAudioToText::ASRBasedSnowflakeAudioToText(std::string_view class_name,
                                                           std::shared_ptr<SnowflakeSessionConfig> config,
                                                           Options options)
    : ASRBasedAudioToTranscript(class_name) {
  // An explicit record takes precedence over options.session_config; it is converted to a Value so
  // both constructors go through the same normalisation in init.
  vexo::Value value = config ? vexo::records::to_value(vexo::records::AnyRecord(config)) : std::move(options.session_config);
  init(std::move(value), std::move(options));
}

void ASRBasedSnowflakeAudioToText::init(vexo::Value config, Options options) {
  errs::require_packages("snowflake", "Snowflake AI_TRANSCRIBE");
  // The granularity is checked against the valid set before any session work; an unset granularity
  // is allowed.
  if (options.timestamp_granularity &&
      std::find(VALID_TIMESTAMP_GRANULARITIES.begin(), VALID_TIMESTAMP_GRANULARITIES.end(),
                *options.timestamp_granularity) == VALID_TIMESTAMP_GRANULARITIES.end()) {
    throw config_error(class_name(), "timestamp_granularity", "Use word, speaker, or None.");
  }
  try {
    session_config = _normalize_session_config(config);
  } catch (const vexo::records::ValidationError& e) {
    // An issue with an empty location and type value_error comes from the whole-record check,
    // meaning no connection parameters were given. Any other issue is reported as a field type
    // problem.
    bool no_connection = false;
    for (const auto& issue : e.issues()) {
      if (issue.loc.empty() && issue.type == "value_error") no_connection = true;
    }
    // Raised without the validation failure: none of its text reaches the error.
    throw config_error(class_name(), "session_config",
                       no_connection ? "Pass connection_name, or both account and user with their "
                                       "credentials, or an open connection."
                                     : "Check the types of the session_config fields, for example port "
                                       "must be a number.");
  }
  timestamp_granularity = std::move(options.timestamp_granularity);
  proxy = std::move(options.proxy);
  auto_cleanup_stage_file = options.auto_cleanup_stage_file;
  // One stage per converter instance, for example "vexo_audio_stage_" followed by eight hex
  // digits; files of several conversions share it.
  stage_name = "vexo_audio_stage_" + short_uuid_hex();
  logger = utils::get_safe_logger(class_name(), utils::SNOWFLAKE_SESSION_SAFE_KEYS);
  // Without a config no session is opened here; _get_session fetches the active session on first
  // use.
  if (!session_config) return;

  std::exception_ptr failure;
  try {
    // Debug lines from the session go through the safe logger.
    sf::SessionOptions session_options{.debug = [log = logger](const std::string& line) { log->debug(line); }};
    // Only DatabaseError is caught; any other exception from create_session propagates unchanged.
    _session = sf::create_session(session_config->to_session_config(), session_options);
    return;
  } catch (const sf::DatabaseError&) {
    failure = std::current_exception();
  }
  try {
    // Rethrown so the catch clauses below can choose by type: ParameterError and OperationalError
    // are tried before the general DatabaseError. The original is attached as provider_error.
    std::rethrow_exception(failure);
  } catch (const sf::ParameterError& e) {
    // A setting the session cannot use: named, with what it must be (never
    // the value given).
    throw config_error(class_name(), "session_config",
                       "Set " + e.parameter() + " in session_config to " + e.requirement() + ".", failure);
  } catch (const sf::OperationalError&) {
    throw exceptions::MediaBackendUnavailableError(
        {.backend = "Snowflake",
         .next_step = "Check the network connection and the Snowflake account identifier, then try again.",
         .debug_info = errs::debug_info("configure", "unknown", nullptr, {.provider_error = failure})});
  } catch (const sf::DatabaseError&) {
    throw config_error(class_name(), "session_config",
                       "Check the Snowflake account, user and credentials in session_config.", failure);
  }
}

// Only a session created from session_config is closed. A close failure is logged by exception
// type and not thrown out of the destructor.
ASRBasedSnowflakeAudioToText::~ASRBasedSnowflakeAudioToText() {
  if (!session_config || !_session) return;
  try {
    close();
  } catch (const std::exception& e) {
    if (logger) logger->warning("Could not close the Snowflake session: %s", vexo_core::exception_type_name(e));
  }
}

// Runs under mutex_. A closed converter is rejected first; without a session, the active session
// is fetched once and kept. The returned shared pointer keeps the session alive for the caller
// even if close resets the member meanwhile.
std::shared_ptr<sf::Session> ASRBasedSnowflakeAudioToText::_get_session() {
  std::lock_guard lock(mutex_);
  if (_closed) throw config_error(class_name(), "session", "This converter was closed; create a new converter.");
  if (!_session) {
    try {
      _session = sf::get_active_session();
    } catch (const sf::SessionError&) {
      throw config_error(class_name(), "session_config",
                         "Pass session_config, or run the converter inside Snowflake, where an active "
                         "session exists.",
                         std::current_exception());
    }
  }
  return _session;
}

// Returns at once for a converter using the active session: that session is left open and _closed
// stays false. Otherwise _closed makes later _get_session calls throw.
void ASRBasedSnowflakeAudioToText::close() {
  std::lock_guard lock(mutex_);
  if (!session_config || !_session) return;
  _session->close();
  _session.reset();
  _closed = true;
  _stage_initialized_for_session = nullptr;
}

// Records how many exceptions are in flight on entry, so the destructor can tell whether it runs
// during unwinding.
ASRBasedSnowflakeAudioToText::Scope::Scope(ASRBasedSnowflakeAudioToText& engine)
    : engine_(engine), exceptions_at_entry_(std::uncaught_exceptions()) {}

// With no new exception in flight, a close failure propagates, which noexcept(false) permits.
// During unwinding it is only logged, since throwing then would terminate the program.
ASRBasedSnowflakeAudioToText::Scope::~Scope() noexcept(false) {
  if (std::uncaught_exceptions() == exceptions_at_entry_) {
    engine_.close();
    return;
  }
  try {
    engine_.close();
  } catch (const std::exception& e) {
    engine_.logger->warning("Could not close the Snowflake session: %s", vexo_core::exception_type_name(e));
  }
}

std::string ASRBasedSnowflakeAudioToText::valid_input_hint() const {
  return std::string(snowflake_audio_to_text::detail::VALID_SOURCE);
}

// ----------------------------------------------------------- conversion --

bool ASRBasedSnowflakeAudioToText::_is_stage_path(std::string_view audio_source) {
  // A stage path is '@' plus at least one character after surrounding whitespace is stripped:
  // "@s/a.wav" qualifies, "@" alone does not.
  std::string stripped(vexo::pytext::strip(audio_source));
  return stripped.size() > 1 && stripped.front() == '@';
}

void ASRBasedSnowflakeAudioToText::_validate_audio_bytes(const vexo::Bytes& audio_bytes) const {
  const auto size = static_cast<std::int64_t>(audio_bytes.size());
  // The limit is inclusive: a size equal to MAX_AUDIO_SIZE_BYTES passes.
  if (size <= MAX_AUDIO_SIZE_BYTES) return;
  throw errs::operation_failed(
      "the audio is " + utils::format_size(size) + ", over the " + utils::format_size(MAX_AUDIO_SIZE_BYTES) +
          " limit of Snowflake AI_TRANSCRIBE",
      "Use a smaller audio file, then try again.",
      errs::debug_info("validate", "bytes", nullptr, {.details = {{"size_bytes", size}}}));
}

// Format sniffed from the content wins over the name. Without a sniffed format, a string source's
// path suffix is used instead; bytes alone with no sniffed format get no label.
std::string ASRBasedSnowflakeAudioToText::_resolve_upload_format(const vexo::Bytes& audio_bytes,
                                                                 const vexo::Value& audio_source) const {
  std::optional<std::string> label;
  std::optional<std::string> detected = utils::detect_audio_format(audio_bytes);
  bool from_url = false;
  if (detected && !detected->empty()) {
    label = utils::normalize_audio_format(*detected);
  } else if (const std::string* text = audio_source.if_string()) {
    // The path alone: a URL's query and fragment name no format.
    std::string path = *text;
    if (path.find("://") != std::string::npos) {
      from_url = true;
      path = path.substr(0, path.find_first_of("?#"));
    }
    label = utils::infer_audio_format_from_path(path);
  }
  vexo::Map info = errs::debug_info("sniff", "bytes", nullptr,
                                    {.details = {{"size_bytes", static_cast<std::int64_t>(audio_bytes.size())}}});
  // No label at all means the format could not be determined, which is reported as a profiling
  // error rather than an unsupported type.
  if (!label) throw exceptions::MediaProfilingError({.debug_info = info});
  if (std::find(SUPPORTED_AUDIO_FORMATS.begin(), SUPPORTED_AUDIO_FORMATS.end(), *label) !=
      SUPPORTED_AUDIO_FORMATS.end()) {
    return *label;
  }
  using constants::AudioFormatConstants;
  std::vector<std::string> supported;
  // Every supported format must have a MIME entry, since the lookup is dereferenced unchecked. The
  // list is sorted so the message is stable.
  for (auto format : SUPPORTED_AUDIO_FORMATS) {
    supported.emplace_back(*constants::lookup(AudioFormatConstants::FORMAT_TO_MIME_TYPE, format));
  }
  std::sort(supported.begin(), supported.end());
  auto mime = constants::lookup(AudioFormatConstants::FORMAT_TO_MIME_TYPE, *label);
  // A label without a table entry falls back to "audio/" plus the label.
  std::string mime_type = mime ? std::string(*mime) : "audio/" + *label;
  // A label that makes no valid MIME type is reported by the input's kind.
  static constexpr std::string_view kTokenChars =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!#$&^_.+-";
  // Only a label made entirely of token characters is reported as a MIME type. For "a b", the
  // error names the input kind, url or path, instead.
  const bool valid_mime = label->find_first_not_of(kTokenChars) == std::string::npos;
  if (valid_mime) {
    throw exceptions::MediaInputUnsupportedError(
        {.mime_type = mime_type, .supported_mime_types = supported, .debug_info = info});
  }
  throw exceptions::MediaInputUnsupportedError({.supported_mime_types = supported,
                                                .input_kind = from_url ? "url" : "path",
                                                .debug_info = info});
}

void ASRBasedSnowflakeAudioToText::_ensure_stage(const std::shared_ptr<sf::Session>& session,
                                                 sf::Cancellation* cancellation) {
  // mutex_ is held across the SQL call, so concurrent first uploads create the stage once.
  std::lock_guard lock(mutex_);
  // The marker is the session's address, so a replacement session gets the stage created again.
  if (_stage_initialized_for_session == session.get()) return;
  // stage_name holds only the fixed prefix and hex digits, so it is concatenated into the
  // statement directly.
  const std::string statement = "CREATE OR REPLACE TEMP STAGE " + stage_name + " ENCRYPTION = (TYPE = 'SNOWFLAKE_SSE')";
  if (cancellation) {
    session->sql(statement, {}, *cancellation);
  } else {
    session->sql(statement);
  }
  _stage_initialized_for_session = session.get();
}

std::pair<std::string, std::optional<std::string>> ASRBasedSnowflakeAudioToText::_prepare_stage_file_path(
    const vexo::Value& audio_source, sf::Cancellation* cancellation) {
  // An existing stage path is used unchanged. The empty second element tells _convert there is no
  // uploaded file to remove.
  if (const std::string* text = audio_source.if_string(); text && _is_stage_path(*text)) {
    logger->debug("Audio source is an existing Snowflake stage path.");
    return {*text, std::nullopt};
  }
  vexo::Bytes audio;
  try {
    audio = utils::resolve_audio_source(audio_source, proxy);
  } catch (const vexo_core::ValueError&) {
    // For a string source the resolution failure is reported through raise_unresolved_source with
    // the valid-source hint; other sources rethrow the original error.
    if (const std::string* text = audio_source.if_string()) {
      errs::raise_unresolved_source(*text, snowflake_audio_to_text::detail::VALID_SOURCE);
    }
    throw;
  }
  // Size and format are checked before a session is fetched, so bad input fails without contacting
  // Snowflake.
  _validate_audio_bytes(audio);
  const std::string format = _resolve_upload_format(audio, audio_source);
  std::shared_ptr<sf::Session> session = _get_session();
  // A fresh name per upload, for example "audio_1a2b3c4d.wav", so uploads sharing the stage do not
  // collide.
  const std::string file_name = "audio_" + short_uuid_hex() + "." + format;
  try {
    _ensure_stage(session, cancellation);
    auto dir = vexo::tempfiles::TempDir::create("vexo-snowflake-");
    const auto path = dir.write_file(file_name, audio.data);
    // Compression is off, so the file stays uncompressed under the name used in the returned stage
    // path.
    const sf::PutOptions put_options{.auto_compress = false};
    if (!cancellation) {
      session->put(path.string(), "@" + stage_name, put_options);
    } else if (!_put_until_cancelled(*session, path.string(), put_options, *cancellation) && auto_cleanup_stage_file) {
      // Stopped part-way: the service may have stored the file all the same.
      try {
        _remove_stage_file(file_name);
      } catch (const std::exception& e) {
        logger->warning("Could not remove the uploaded audio from the stage: %s", vexo_core::exception_type_name(e));
      }
      throw std::system_error(std::make_error_code(std::errc::operation_canceled));
    }
  } catch (const sf::SqlError&) {
    throw errs::operation_failed(
        kUploadFailedReason, kUploadFailedNextStep,
        errs::debug_info("provider_call", "bytes", nullptr,
                         {.provider_error = std::current_exception(),
                          .details = {{"size_bytes", static_cast<std::int64_t>(audio.size())}}}));
  }
  // Returns the stage path for the query and the bare file name for later removal.
  return {"@" + stage_name + "/" + file_name, file_name};
}

// Returns true once the upload finishes. It returns false only when this cancellation was
// triggered and the error is a cancellation; every other system_error propagates.
bool ASRBasedSnowflakeAudioToText::_put_until_cancelled(sf::Session& session, const std::string& local_path,
                                                        const sf::PutOptions& options, sf::Cancellation& cancellation) {
  try {
    session.put(local_path, "@" + stage_name, options, cancellation);
    return true;
  } catch (const std::system_error&) {
    if (!cancellation.cancelled() || !vexo_core::is_cancellation(std::current_exception())) throw;
  }
  return false;
}

Segments ASRBasedSnowflakeAudioToText::_transcribe_stage_file(const std::string& stage_file_path,
                                                              sf::Cancellation* cancellation) {
  std::shared_ptr<sf::Session> session = _get_session();
  // The option object comes from the closed set only; the path is bound.
  std::string options;
  if (timestamp_granularity) {
    if (*timestamp_granularity == "word") {
      options = ", {'timestamp_granularity': 'word'}";
    } else if (*timestamp_granularity == "speaker") {
      options = ", {'timestamp_granularity': 'speaker'}";
    } else {
      throw config_error(class_name(), "timestamp_granularity", "Use word, speaker, or None.");
    }
  }
  const std::string query = "SELECT AI_TRANSCRIBE(TO_FILE(?)" + options + ") AS transcript";
  vexo::Value raw;
  try {
    const std::vector<vexo::Value> bindings{vexo::Value(stage_file_path)};
    sf::Rows rows;
    if (cancellation) {
      rows = session->sql(query, bindings, *cancellation);
    } else {
      rows = session->sql(query, bindings);
    }
    // Only the first column of the first row is read; no rows leave raw null, which is then
    // reported as an invalid result.
    if (!rows.empty() && !rows.front().empty()) raw = rows.front().front();
  } catch (const sf::SqlError&) {
    throw errs::operation_failed(snowflake_audio_to_text::detail::TRANSCRIBE_FAILED_REASON,
                                 snowflake_audio_to_text::detail::TRANSCRIBE_FAILED_NEXT_STEP,
                                 errs::debug_info("provider_call", "string", nullptr,
                                                  {.provider_error = std::current_exception()}));
  }
  if (raw.is_null()) {
    throw errs::invalid_result("Check that the audio file is not empty and uses a supported codec, then try again.");
  }
  vexo::Value decoded;
  // A map result is used as is, a string is parsed as JSON, and any other type is parsed as empty
  // text.
  if (raw.is_map()) {
    decoded = raw;
  } else {
    try {
      decoded = vexo::parse_json(raw.is_string() ? std::string_view(raw.as_string()) : std::string_view());
    } catch (const std::invalid_argument&) {
      throw errs::invalid_result(errs::RETRY_OR_CONTACT, std::current_exception());
    }
  }
  // The result must be an object with "text" or "segments"; anything else is an invalid result.
  if (!decoded.is_map() || (!decoded.as_map().contains("text") && !decoded.as_map().contains("segments"))) {
    throw errs::invalid_result();
  }
  // Type and value errors from parsing become invalid-result errors that keep the cause.
  try {
    return _parse_transcription_result(decoded.as_map());
  } catch (const vexo_core::ValueError&) {
    throw errs::invalid_result(errs::RETRY_OR_CONTACT, std::current_exception());
  } catch (const vexo_core::TypeError&) {
    throw errs::invalid_result(errs::RETRY_OR_CONTACT, std::current_exception());
  }
}

// A non-empty segments list gives one segment per entry, with an optional speaker prefix. {"text":
// "hi", "speaker_label": "S1", "start": 1.5, "end": 2} gives "[S1] hi" from 1.5 to 2.0.
Segments ASRBasedSnowflakeAudioToText::_parse_transcription_result(const vexo::Map& result) {
  Segments out;
  const vexo::Value segments = result.get("segments", vexo::Value());
  if (vexo::truthy(segments)) {
    if (!segments.is_list()) throw vexo_core::TypeError("'segments' must be a list of objects");
    for (const vexo::Value& segment : segments.as_list()) {
      if (!segment.is_map()) throw vexo_core::TypeError("a segment must be an object");
      const vexo::Map& s = segment.as_map();
      std::string text = to_text(s.get("text", vexo::Value("")));
      const vexo::Value label = s.get("speaker_label", vexo::Value());
      if (vexo::truthy(label)) text = "[" + to_text(label) + "] " + text;
      out.push_back({.text = std::move(text),
                     .start_time = vexo::pytext::to_float(s.get("start", vexo::Value(0.0))),
                     .end_time = vexo::pytext::to_float(s.get("end", vexo::Value(0.0)))});
    }
    return out;
  }
  // With no or empty segments, the whole text becomes one segment from 0 to audio_duration, or to
  // 0 when the duration is absent.
  out.push_back({.text = to_text(result.get("text", vexo::Value(""))),
                 .start_time = 0.0,
                 .end_time = vexo::pytext::to_float(result.get("audio_duration", vexo::Value(0.0)))});
  return out;
}

// Goes through _get_session, so it throws once this converter is closed. file_name comes from
// short_uuid_hex and a checked format.
void ASRBasedSnowflakeAudioToText::_remove_stage_file(const std::string& file_name) {
  std::shared_ptr<sf::Session> session = _get_session();
  session->sql("REMOVE @" + stage_name + "/" + file_name);
}

// Only a description of the source is logged, never its content.
asio::awaitable<Segments> ASRBasedSnowflakeAudioToText::_convert(vexo::Value audio_source, vexo::Kwargs) {
  if (audio_source.is_bytes()) {
    logger->debug("Converting audio source via Snowflake AI_TRANSCRIBE: %s",
                  utils::describe_source_for_log(audio_source.as_bytes()));
  } else {
    logger->debug("Converting audio source via Snowflake AI_TRANSCRIBE: %s",
                  utils::describe_source_for_log(audio_source.is_string() ? audio_source.as_string() : std::string()));
  }
  // The upload runs on the worker pool; a cancellation of the conversion
  // meanwhile stops it where it is (the file it may have staged is removed
  // there, and the conversion ends in the cancellation).
  std::optional<std::pair<std::string, std::optional<std::string>>> prepared;
  std::exception_ptr failure;
  {
    // The source is copied into the step, and prepared is written through a reference that stays
    // valid because the step is awaited in this block.
    std::function<void(sf::Cancellation*)> prepare = [this, &prepared, source = audio_source](sf::Cancellation* c) {
      prepared = _prepare_stage_file_path(source, c);
    };
    asio::awaitable<void> preparing = run_stoppable(std::move(prepare), failure);
    co_await std::move(preparing);
  }
  // The step's own error, including its cancellation, is rethrown first. An empty result without
  // an error means the step never produced one, which ends the conversion as aborted.
  if (failure) std::rethrow_exception(failure);
  if (!prepared) throw std::system_error(asio::error::make_error_code(asio::error::operation_aborted));
  auto [stage_file_path, file_name] = std::move(*prepared);
  // An upload that ended before the cancellation reached it: the cancellation
  // is read here, before the next co_await would throw it and skip the
  // removal of the file just staged: the query is not run, and the
  // conversion ends in the cancellation after the clean-up.
  bool cancelled = (co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none;

  Segments segments;
  if (!cancelled) {
    // The query runs to its end on the worker pool (it uses the engine); a
    // cancellation of the conversion meanwhile stops it through `cancellation`.
    std::function<void(sf::Cancellation*)> transcribe = [this, &segments, path = stage_file_path](sf::Cancellation* c) {
      segments = _transcribe_stage_file(path, c);
    };
    // Cancelled while the query still waited for a pool thread, it never ran;
    // the clean-up below runs all the same.
    asio::awaitable<void> pending = run_stoppable(std::move(transcribe), failure);
    co_await std::move(pending);
    // Read before the clean-up resets it: a cancellation requested meanwhile
    // ends the conversion after the clean-up, whatever the query returned.
    cancelled = (co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none;
  }
  // Only a file this conversion uploaded is removed, and only when cleanup is enabled.
  if (file_name && !file_name->empty() && auto_cleanup_stage_file) {
    // The removal runs even when the conversion is being cancelled; the
    // cancellation continues after it.
    co_await asio::this_coro::reset_cancellation_state(asio::disable_cancellation());
    auto remove = vexo_core::asyncify([this](std::string name) { _remove_stage_file(name); });
    std::exception_ptr removal_failure;
    try {
      co_await remove(*file_name);
    } catch (...) {
      removal_failure = std::current_exception();
    }
    // The removal failure is logged by type only and does not replace the conversion's outcome.
    if (removal_failure) {
      logger->warning("Could not remove the uploaded audio from the stage: %s",
                      vexo_core::exception_type_name(removal_failure));
    }
  }
  // A cancelled conversion always ends in a cancellation: a successful query or a different error
  // is replaced by operation_aborted, while a cancellation already recorded is kept.
  if (cancelled && !vexo_core::is_cancellation(failure)) {
    failure = std::make_exception_ptr(std::system_error(asio::error::make_error_code(asio::error::operation_aborted)));
  }
  if (failure) std::rethrow_exception(failure);
  co_return segments;
}

}  // namespace vexo_multimodal::modality_converter
