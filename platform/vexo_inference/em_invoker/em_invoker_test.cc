#include "platform/vexo_inference/em_invoker/build_em_invoker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/vexo_core/exceptions.h"
#include "platform/vexo_inference/exceptions.h"
#include "testing/cloud_fakes.h"
#include "testing/embedding_fakes.h"
#include "testing/run_awaitable.h"

namespace vexo_inference {
namespace {

using vexo::testing::FakeEmbedServer;
using vexo::testing::run;

AttachmentPtr tiny_jpeg() {
  return Attachment::from_bytes(
      vexo::Bytes(std::string("\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00"
                              "\x00\xff\xd9",
                              22)),
      "photo.jpg");
}

TEST(EMInvoker, TwelveLabsEmbedsTextsAndImagesOneRequestEach) {
  FakeEmbedServer embed;
  embed.text_vectors([](const std::string& t) {
    return std::vector<float>{static_cast<float>(t.size()), 0.5f};
  });
  embed.image_vector({0, 1, 2});
  const EMInvokerPtr em = build_em_invoker(embed.twelvelabs_kwargs());
  EXPECT_EQ(em->model_id().to_string(), "twelvelabs/marengo3.0");
  EXPECT_TRUE(em->embeds_attachments());

  std::vector<EMInput> inputs{std::string("a bar chart"), tiny_jpeg()};
  const std::vector<Embedding> v = run(em->invoke(std::move(inputs)));
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0], (Embedding{11, 0.5f}));
  EXPECT_EQ(v[1], (Embedding{0, 1, 2}));

  const auto seen = embed.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, "/embed");
  EXPECT_EQ(seen[0].model, "marengo3.0");
  EXPECT_EQ(seen[0].api_key, "test-key");
  EXPECT_EQ(seen[0].texts, std::vector<std::string>{"a bar chart"});
  EXPECT_TRUE(seen[0].image.empty());
  EXPECT_EQ(seen[1].image, tiny_jpeg()->data.data);
  EXPECT_EQ(seen[1].image_mime, "image/jpeg");
  EXPECT_EQ(seen[1].image_filename, "photo.jpg");
  EXPECT_TRUE(seen[1].texts.empty());
}

TEST(EMInvoker, OpenAICompatibleSendsTextsInOneRequestAndRefusesImages) {
  FakeEmbedServer embed;
  embed.text_vectors([](const std::string& t) { return std::vector<float>{t == "b" ? 2.f : 1.f}; });
  const EMInvokerPtr em = build_em_invoker(embed.openai_kwargs());
  EXPECT_FALSE(em->embeds_attachments());
  std::vector<EMInput> texts{std::string("a"), std::string("b"), std::string("a")};
  // The fake answers in reverse order; the invoker puts them back by index.
  EXPECT_EQ(run(em->invoke(std::move(texts))),
            (std::vector<Embedding>{{1.f}, {2.f}, {1.f}}));
  ASSERT_EQ(embed.requests().size(), 1u);
  EXPECT_EQ(embed.requests()[0].model, "text-embedding-3-small");
  EXPECT_EQ(embed.requests()[0].api_key, "test-key");

  EXPECT_THROW(run(em->invoke_one(tiny_jpeg())), OperationUnsupportedError);
  EXPECT_EQ(embed.requests().size(), 1u);
}

TEST(EMInvoker, RetriesTransientFailuresAndReportsOthersWithoutTheKey) {
  FakeEmbedServer embed;
  vexo::Kwargs kwargs = embed.twelvelabs_kwargs();
  kwargs.set("credentials", "sk-very-secret");
  kwargs.set("config", vexo::Map{{"base_url", embed.url()},
                                 {"retry_config", vexo::Map{{"max_attempts", 2},
                                                            {"base_delay", 0}}}});
  const EMInvokerPtr em = build_em_invoker(kwargs);

  embed.fail_next(503);
  EXPECT_EQ(run(em->invoke_one(std::string("x"))), (Embedding{1, 0, 0}));
  EXPECT_EQ(embed.requests().size(), 2u);

  embed.clear_requests();
  embed.fail_next(401, 5);
  try {
    run(em->invoke_one(std::string("x")));
    FAIL() << "no error";
  } catch (const ProviderAuthError& e) {
    EXPECT_EQ(std::string(e.what()).find("sk-very-secret"), std::string::npos) << e.what();
  }
  EXPECT_EQ(embed.requests().size(), 1u);  // not retried

  embed.fail_next(503, 5);
  EXPECT_THROW(run(em->invoke_one(std::string("x"))), ProviderOverloadedError);

  // Each attempt has the retry settings' time limit.
  kwargs.set("config", vexo::Map{{"base_url", embed.url()},
                                 {"retry_config", vexo::Map{{"max_attempts", 1}, {"timeout", 0.2}}}});
  embed.fail_next(0, 0);
  embed.stall_next();
  EXPECT_THROW(run(build_em_invoker(kwargs)->invoke_one(std::string("x"))), APITimeoutError);
}

TEST(EMInvoker, BaseUrlAndKeyComeFromTheSettings) {
  FakeEmbedServer embed;
  vexo::testing::ScopedEnv env({{"TWELVELABS_BASE_URL", embed.url().c_str()},
                                {"TWELVELABS_API_KEY", "env-key"}});
  const EMInvokerPtr em = build_em_invoker({{"model_id", "twelvelabs/marengo3.0"}});
  run(em->invoke_one(std::string("x")));
  ASSERT_EQ(embed.requests().size(), 1u);
  EXPECT_EQ(embed.requests()[0].api_key, "env-key");
}

TEST(EMInvoker, BuildRefusals) {
  vexo::testing::ScopedEnv env({{"TWELVELABS_BASE_URL", nullptr},
                                {"TWELVELABS_API_KEY", nullptr},
                                {"OPENAI_BASE_URL", nullptr},
                                {"OPENAI_API_KEY", nullptr}});
  struct Case {
    vexo::Kwargs kwargs;
    bool type_error;
    std::string fragment;
  };
  const std::vector<Case> cases = {
      {{{"model_id", "google/gemini-embedding"}}, false, "Unsupported embedding model provider 'google'"},
      {{{"model_id", "openai-chat-completions/x"}}, false, "Unsupported embedding model provider"},
      {{{"model_id", "twelvelabs/marengo3.0"}}, false, "TWELVELABS_API_KEY"},
      {{{"model_id", "openai/text-embedding-3-small"}}, false, "OPENAI_API_KEY"},
      {{{"model_id", "twelvelabs"}}, false, "Invalid model id"},
      {{}, true, "missing required argument: 'model_id'"},
      {{{"model_id", "twelvelabs/m"}, {"batch_size", 3}}, true, "unexpected keyword argument"},
      {{{"model_id", "twelvelabs/m"}, {"config", vexo::Map{{"timeout", 3}}}}, true,
       "unexpected config entry 'timeout'"},
      {{{"model_id", "twelvelabs/m"},
        {"credentials", "k"},
        {"config", vexo::Map{{"retry_config", vexo::Map{{"max_attempts", 0}}}}}},
       false, "max_attempts"},
  };
  for (const Case& c : cases) {
    try {
      build_em_invoker(c.kwargs);
      ADD_FAILURE() << "no error for " << vexo::repr(c.kwargs);
    } catch (const vexo_core::TypeError& e) {
      EXPECT_TRUE(c.type_error) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.fragment), std::string::npos) << e.what();
    } catch (const vexo_core::ValueError& e) {
      EXPECT_FALSE(c.type_error) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.fragment), std::string::npos) << e.what();
    }
  }
  // An empty retry mapping means the defaults; a key-less local endpoint is fine.
  const EMInvokerPtr local = build_em_invoker(
      {{"model_id", "openai-compatible/http://127.0.0.1:9/v1:m"},
       {"config", vexo::Map{{"retry_config", vexo::Map{}}}}});
  EXPECT_EQ(local->retry_config(), vexo_core::RetryConfig{});
}

}  // namespace
}  // namespace vexo_inference
