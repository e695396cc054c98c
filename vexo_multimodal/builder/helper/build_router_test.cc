#include "vexo_multimodal/builder/helper/build_router.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/vexo_core/exceptions.h"
#include "platform/vexo_core/retry.h"
#include "platform/vexo_core/utils/imports.h"
#include "platform/vexo_core/utils/logger_manager.h"
#include "platform/vexo_inference/em_invoker/em_invoker.h"
#include "platform/vexo_pipeline/router/aurelio_semantic_router/aurelio_semantic_router.h"
#include "platform/vexo_pipeline/router/lm_based_router/lm_based_router.h"
#include "testing/cloud_fakes.h"
#include "testing/embedding_fakes.h"
#include "testing/log_capture.h"

namespace vexo_multimodal::builder {
namespace {

using constants::ModalityTransformerRouterPreset;
using vexo_pipeline::AurelioSemanticRouter;
using vexo_pipeline::LMBasedRouter;

// The default router configuration's embedding parameters.
vexo::Map default_model_params() {
  return {{"config", vexo::Map{{"retry_config", vexo::Map{{"max_attempts", 2}, {"timeout", 300}}}}}};
}

class BuildRouterTest : public ::testing::Test {
 protected:
  vexo::testing::FakeEmbedServer embed;
  vexo::testing::ScopedEnv env{{"TWELVELABS_BASE_URL", embed.url().c_str()},
                               {"TWELVELABS_API_KEY", "k"},
                               {"VEXO_LM_ROUTER_MODEL_ID", nullptr}};

  static std::shared_ptr<AurelioSemanticRouter> semantic(const vexo_pipeline::RouterPtr& r) {
    auto s = std::dynamic_pointer_cast<AurelioSemanticRouter>(r);
    EXPECT_TRUE(s) << "not a semantic router";
    return s;
  }
};

TEST_F(BuildRouterTest, TheDefaultConfigurationBuildsASemanticRouterWithoutAStore) {
  RouterConfig config;
  config.model_params = default_model_params();
  const RouterConfig before = config;
  const auto router = semantic(build_router(config));
  ASSERT_TRUE(router);
  const auto& em = router->encoder()->em_invoker();
  EXPECT_EQ(em->model_id().to_string(), "twelvelabs/marengo3.0");
  EXPECT_EQ(em->retry_config().timeout, 300);
  EXPECT_EQ(em->retry_config().max_retries, 1);
  EXPECT_EQ(router->batch_size(), 10u);
  EXPECT_FALSE(router->data_store());
  EXPECT_TRUE(embed.requests().empty());
  // The caller's retry mapping is still a plain mapping.
  EXPECT_EQ(config.model_params, before.model_params);

  // The preset given as text selects the same builder.
  const auto from_text = RouterConfig::model_validate({{"preset", "multimodal"}, {"batch_size", 3}});
  EXPECT_EQ(semantic(build_router(from_text))->batch_size(), 3u);
}

TEST_F(BuildRouterTest, AStoreIsAttachedOnlyWithBothUrlAndIndexOverTheEncodersInvoker) {
  struct Case {
    std::optional<std::string> url, index;
    bool store;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:9200", std::nullopt, false},
      {"http://127.0.0.1:9200", "", false},
      {std::nullopt, "routes", false},
      {"", "routes", false},
      {"http://elastic:pw@127.0.0.1:9200", "routes", true},
  };
  for (const Case& c : cases) {
    RouterConfig config;
    config.es_url = c.url;
    config.es_index_name = c.index;
    const auto router = semantic(build_router(config));
    ASSERT_TRUE(router);
    ASSERT_EQ(static_cast<bool>(router->data_store()), c.store) << c.url.value_or("none");
    if (!c.store) continue;
    EXPECT_EQ(router->data_store()->index_name(), "routes");
    EXPECT_EQ(router->data_store()->base_url(), "http://127.0.0.1:9200");
    EXPECT_EQ(router->data_store()->embedding(), router->encoder()->em_invoker());
  }
}

TEST_F(BuildRouterTest, ModelParametersReachTheInvokerBuilder) {
  RouterConfig config;
  config.model_params = {{"config", vexo::Map{{"retry_config", vexo::Map{}}}}};
  EXPECT_EQ(semantic(build_router(config))->encoder()->em_invoker()->retry_config(),
            vexo_core::RetryConfig{});

  config.model_params = {
      {"model_id", "openai-compatible/http://127.0.0.1:9/v1:text-embedding-3-small"}};
  EXPECT_EQ(semantic(build_router(config))->encoder()->em_invoker()->model_id().to_string(),
            "openai-compatible/http://127.0.0.1:9/v1:text-embedding-3-small");

  config.model_params = {{"config", vexo::Map{{"retry_config", vexo::Map{{"max_attempts", 2},
                                                                         {"max_retries", 5}}}}}};
  EXPECT_THROW(build_router(config), vexo_core::RetrySettingsError);

  config.model_params = {{"credentials", 3}};
  EXPECT_THROW(build_router(config), vexo_core::TypeError);
}

TEST_F(BuildRouterTest, ModelParametersThatAreNotMappingsAreRefusedFirst) {
  struct Case {
    vexo::Value config;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"fast", "model_params['config'] must be a dict, got str"},
      {nullptr, "model_params['config'] must be a dict, got NoneType"},
      {vexo::Map{{"retry_config", "x"}}, "model_params['retry_config'] must be a dict, got str"},
      {vexo::Map{{"retry_config", vexo_core::RetryConfig::to_value({})}},
       "model_params['retry_config'] must be a dict, got RetryConfig"},
  };
  for (const Case& c : cases) {
    RouterConfig config;
    config.model_params = {{"config", c.config}};
    config.model_id = "no-such-provider/x";  // an invoker build would fail otherwise
    try {
      build_router(config);
      ADD_FAILURE() << c.message;
    } catch (const vexo_core::TypeError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST_F(BuildRouterTest, TheDomainSpecificPresetReadsNothingElse) {
  RouterConfig config;
  config.preset = ModalityTransformerRouterPreset::DOMAIN_SPECIFIC;
  config.model_id = "no-such-provider/x";
  config.model_params = {{"config", "not a mapping"}};
  config.es_url = "http://127.0.0.1:9200";
  config.es_index_name = "routes";
  const auto router = std::dynamic_pointer_cast<LMBasedRouter>(build_router(config));
  ASSERT_TRUE(router);
  EXPECT_EQ(router->valid_routes().size(), 6u);
  EXPECT_EQ(router->lm_request_processor()->lm_invoker->model_id().to_string(),
            "google/gemini-2.5-flash");
}

TEST_F(BuildRouterTest, TheRegistryIsLookedUpByText) {
  const auto registry = _get_router_registry();
  ASSERT_EQ(registry.size(), 2u);
  EXPECT_EQ(registry[0].first, ModalityTransformerRouterPreset::MULTIMODAL);
  EXPECT_EQ(registry[1].first, ModalityTransformerRouterPreset::DOMAIN_SPECIFIC);
  RouterConfig config;
  config.preset = ModalityTransformerRouterPreset::DOMAIN_SPECIFIC;
  EXPECT_TRUE(std::dynamic_pointer_cast<LMBasedRouter>(_lookup_router_builder("domain_specific")(config)));
  for (const char* text : {"MULTIMODAL", "semantic", ""}) {
    try {
      _lookup_router_builder(text);
      ADD_FAILURE() << text;
    } catch (const vexo_core::ValueError& e) {
      EXPECT_EQ(std::string(e.what()),
                "Unsupported router preset: " + std::string(text) +
                    ". Supported presets: [<ModalityTransformerRouterPreset.MULTIMODAL: "
                    "'multimodal'>, <ModalityTransformerRouterPreset.DOMAIN_SPECIFIC: "
                    "'domain_specific'>]");
      EXPECT_EQ(dynamic_cast<const vexo_core::BaseError*>(&e), nullptr);
    }
  }
}

TEST_F(BuildRouterTest, WithoutTheRouterExtraNothingIsBuilt) {
  vexo_core::ScopedUnavailablePackagesForTesting off({"vexo_pipeline"});
  for (const auto preset : ModalityTransformerRouterPreset::members()) {
    RouterConfig config;
    config.preset = preset;
    config.model_params = {{"config", "not a mapping"}};
    try {
      build_router(config);
      ADD_FAILURE() << preset;
    } catch (const vexo_core::ImportError& e) {
      const std::string text = e.what();
      EXPECT_NE(text.find("vexo_pipeline"), std::string::npos) << text;
      EXPECT_NE(text.find("-DVEXO_WITH_ROUTER=ON"), std::string::npos) << text;
    }
  }
}

TEST_F(BuildRouterTest, LogsShowTheStoreUrlOnlyAsSchemeAndHost) {
  auto logger = vexo_core::LoggerManager().get_logger("vexo_multimodal.builder.helper.build_router");
  vexo_testing::ScopedLogCapture capture(logger);
  RouterConfig config;
  config.es_url = "http://elastic:hunter2@127.0.0.1:9200/prefix?token=abc";
  config.es_index_name = "routes";
  build_router(config);
  const auto messages = capture.handler().messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_TRUE(messages[0].starts_with("Building router with multimodal preset and "
                                      "model_id='twelvelabs/marengo3.0', es_url='http://127.0.0.1:9200"))
      << messages[0];
  EXPECT_TRUE(messages[0].ends_with("es_index='routes'")) << messages[0];
  for (const char* secret : {"hunter2", "elastic", "prefix", "abc"})
    EXPECT_EQ(messages[0].find(secret), std::string::npos) << messages[0];
  EXPECT_EQ(messages[1], "Router built successfully");

  capture.handler().clear();
  config.preset = ModalityTransformerRouterPreset::DOMAIN_SPECIFIC;
  build_router(config);
  EXPECT_EQ(capture.handler().messages(),
            (std::vector<std::string>{"Building domain specific router", "Router built successfully"}));
}

}  // namespace
}  // namespace vexo_multimodal::builder
