/*
 * Tests the three modality-transformer records and the export list. It covers defaults, enum and
 * type checks, how each record treats unknown keys, how unions keep their kinds, and that failures
 * never quote a given value. issues_of turns a validation failure into codes of the form
 * kind@path, so expected issues read as short strings.
 */
#include "vexo_multimodal/modality_transformer/schema/schema.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/records/records_test_util.h"
#include "vexo_multimodal/schema/ocr_result.h"

namespace vexo_multimodal::modality_transformer {
namespace {

using namespace vexo_multimodal::constants;
using vexo::records::issues_of;
using Issues = std::vector<std::string>;

// Collects keys in iteration order, so tests can check the field order of a dump, not just its
// contents.
std::vector<std::string> keys(const vexo::Map& m) {
  std::vector<std::string> out;
  for (const auto& [k, v] : m) out.push_back(k);
  return out;
}

TEST(ConverterConfigTest, DefaultsEnumerationsAndExtraKeys) {
  ConverterConfig plain = ConverterConfig::model_validate(vexo::Map{});
  EXPECT_EQ(plain.source_modality, Modality::IMAGE);
  EXPECT_EQ(plain.target_modality, Modality::TEXT);
  EXPECT_EQ(plain.task_type, ModalityConverterTask::AUTO);
  // The four optional fields start empty, so exclude_none leaves them out of the dump below.
  EXPECT_FALSE(plain.approach_type || plain.preset || plain.strategy || plain.lmrp_config);
  EXPECT_EQ(plain.model_dump({.exclude_none = true}),
            (vexo::Map{
                {"source_modality", "image"}, {"target_modality", "text"}, {"task_type", "auto"}}));

  EXPECT_EQ(ConverterConfig::model_validate({{"task_type", "captioning"}}).task_type,
            ModalityConverterTask::CAPTIONING);
  // "ocr" is not one of the task values, so validation gives an enum issue at task_type.
  EXPECT_EQ(issues_of([] {
              ConverterConfig::model_validate({{"task_type", "ocr"}});
            }),
            Issues{"enum@task_type"});
  // Both wrong types are reported in one failure, in field order, not just the first one found.
  EXPECT_EQ(issues_of([] {
              ConverterConfig::model_validate({{"preset", 1}, {"lmrp_config", "x"}});
            }),
            (Issues{"string_type@preset", "dict_type@lmrp_config"}));

  // retries and unused are kept on ConverterConfig and can be read with get. exclude_none then
  // drops the null unused from the dump, which lists the set fields before the extras.
  ConverterConfig extra = ConverterConfig::model_validate({{"model_id", "openai/gpt-4o"},
                                                           {"lmrp_config", vexo::Map{{"a", 1}}},
                                                           {"retries", 3},
                                                           {"unused", nullptr},
                                                           {"strategy", "lmrp"}});
  EXPECT_EQ(extra.get("model_id"), vexo::Value("openai/gpt-4o"));
  EXPECT_EQ(extra.get("retries"), vexo::Value(3));
  EXPECT_TRUE(extra.get("unused").is_null());
  EXPECT_EQ(keys(extra.model_dump({.exclude_none = true})),
            (std::vector<std::string>{"source_modality", "target_modality", "task_type", "strategy",
                                      "lmrp_config", "model_id", "retries"}));
}

// Both configurations carry model parameters that can hold credentials (an
// API key, a URL with its password): a failure never repeats a given value.
TEST(ConverterConfigTest, FailuresOfEitherConfigurationRepeatNoGivenValue) {
  const std::string secret = "sk-live-secret-123";
  struct Case {
    const char* label;
    std::function<void()> build;
  } cases[] = {
      {"lmrp_config as text", [&] { ConverterConfig::model_validate({{"lmrp_config", "api_key=" + secret}}); }},
      {"preset as a list", [&] { ConverterConfig::model_validate({{"preset", vexo::List{secret}}, {"api_key", secret}}); }},
      {"model_params as text", [&] { RouterConfig::model_validate({{"model_params", secret}}); }},
      {"es_url as a list", [&] { RouterConfig::model_validate({{"es_url", vexo::List{"http://u:" + secret + "@h"}}}); }},
      {"not a mapping", [&] { RouterConfig::model_validate(vexo::Value(vexo::List{secret})); }},
  };
  // Every case must throw; a case that returns is recorded as a failure labelled "accepted".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    try {
      c.build();
      ADD_FAILURE() << "accepted";
    } catch (const vexo::records::ValidationError& e) {
      // Checks both the message and the repr of the structured errors, since either one could
      // carry the value.
      const std::string readable = std::string(e.what()) + vexo::repr(vexo::Value(e.errors()));
      EXPECT_EQ(readable.find(secret), std::string::npos) << readable;
      // No error entry may have an input_value key at all, even one without the secret in it.
      EXPECT_EQ(readable.find("input_value"), std::string::npos) << readable;
    }
  }
}

TEST(RouterConfigTest, DefaultsAreFreshAndExtraKeysAreDropped) {
  RouterConfig a = RouterConfig::model_validate(vexo::Map{});
  RouterConfig b = RouterConfig::model_validate(vexo::Map{});
  EXPECT_EQ(a.modality, Modality::IMAGE);
  EXPECT_EQ(a.preset, ModalityTransformerRouterPreset::MULTIMODAL);
  EXPECT_EQ(a.model_id, "twelvelabs/marengo3.0");
  EXPECT_TRUE(a.model_params.empty() && a.route_mapping.empty());
  EXPECT_FALSE(a.es_url || a.es_index_name);
  EXPECT_EQ(a.batch_size, DEFAULT_BATCH_SIZE);
  // Changing a's maps must leave b's maps empty, which shows each record gets its own default maps
  // rather than a shared one.
  a.model_params.set("k", 1);
  a.route_mapping.set("chart", "mermaid");
  EXPECT_TRUE(b.model_params.empty() && b.route_mapping.empty());

  // batch_size 0 passes because the field has no bound. colour is not a field.
  RouterConfig c = RouterConfig::model_validate({{"preset", "domain_specific"},
                                                 {"batch_size", 0},
                                                 {"es_url", "http://127.0.0.1:9200"},
                                                 {"route_mapping", vexo::Map{{"chart", "mermaid"}}},
                                                 {"colour", "red"}});
  EXPECT_EQ(c.preset, ModalityTransformerRouterPreset::DOMAIN_SPECIFIC);
  EXPECT_EQ(c.batch_size, 0);
  EXPECT_EQ(*c.route_mapping.find("chart"), "mermaid");
  // Unlike ConverterConfig, RouterConfig drops unknown keys, so colour can be neither read nor
  // dumped.
  EXPECT_FALSE(c.has("colour"));
  EXPECT_FALSE(c.model_dump().contains("colour"));
  // Every mapping value must be a string, and the issue path names the offending key.
  EXPECT_EQ(issues_of([] {
              RouterConfig::model_validate({{"route_mapping", vexo::Map{{"a", 1}}}});
            }),
            Issues{"string_type@route_mapping.a"});
}

TEST(TransformResultTest, UnionsKeepTheirKinds) {
  const vexo::Map base{{"result", "text"},
                       {"tag", "captions"},
                       {"route", ""},
                       {"captions", vexo::List{"a"}},
                       {"text_repr", "text"}};
  TransformResult r = TransformResult::model_validate(base);
  // metadata is optional and starts empty, yet it still shows up last in the full dump.
  EXPECT_FALSE(r.metadata.has_value());
  EXPECT_EQ(r.route, "");
  EXPECT_TRUE(std::holds_alternative<std::vector<std::string>>(r.captions));
  EXPECT_EQ(keys(r.model_dump()), (std::vector<std::string>{"result", "tag", "route", "captions",
                                                            "text_repr", "metadata"}));

  // Copies base and overrides only the given keys, so each check changes just what it names.
  auto with = [&](vexo::Map changes) {
    vexo::Map input = base;
    input.update(changes);
    return input;
  };
  // Each union keeps the alternative that matches its input: bytes stay bytes, a single caption
  // stays a string, and a mapping stays a map. metadata given as null is accepted.
  TransformResult bytes = TransformResult::model_validate(
      with({{"result", vexo::Bytes("\x01\x02")},
            {"captions", "one"},
            {"metadata", nullptr},
            {"text_repr", vexo::Map{{"n", 1}, {"l", vexo::List{1, 2}}}}}));
  EXPECT_TRUE(std::holds_alternative<vexo::Bytes>(bytes.result));
  EXPECT_TRUE(std::holds_alternative<std::string>(bytes.captions));
  EXPECT_EQ(std::get<vexo::Map>(bytes.text_repr), (vexo::Map{{"n", 1}, {"l", vexo::List{1, 2}}}));

  // A record passed as metadata comes back as the same shared object, compared by pointer.
  auto ocr =
      std::make_shared<schema::OcrResult>(schema::OcrResult::model_validate({{"text", "t"}}));
  TransformResult with_record = TransformResult::model_validate(
      with({{"metadata", vexo::records::to_value(vexo::records::AnyRecord(ocr))}}));
  EXPECT_EQ(schema::metadata_record<schema::OcrResult>(with_record.metadata), ocr);

  vexo::Map missing = base;
  missing.erase("route");
  EXPECT_EQ(issues_of([&] { TransformResult::model_validate(missing); }), Issues{"missing@route"});
  EXPECT_EQ(issues_of([&] {
              // A list of ints matches no alternative of text_repr, and the issue names element 0
              // as a string_type issue.
              TransformResult::model_validate(with({{"text_repr", vexo::List{1}}}));
            }),
            Issues{"string_type@text_repr.0"});
  // The export names must stay in exactly this order.
  EXPECT_EQ((std::vector<std::string_view>(SCHEMA_EXPORTS.begin(), SCHEMA_EXPORTS.end())),
            (std::vector<std::string_view>{"ConverterConfig", "RouterConfig", "TransformResult"}));
}

}  // namespace
}  // namespace vexo_multimodal::modality_transformer
