/*
 * Tests the source checks of ImageModalityTransformer through both of its entries: `transform`,
 * and the component entry `_run`, which takes one keyword map. HookRecorder overrides the hook,
 * records every argument it receives and answers a fixed result, or throws when `fail` is set.
 * Each test builds a fresh recorder so that `calls` starts empty.
 */
#include "vexo_multimodal/modality_transformer/image_modality_transformer/image_modality_transformer.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/vexo_core/exceptions.h"
#include "testing/run_awaitable.h"

namespace vexo_multimodal::modality_transformer {
namespace {

// Records what reaches the hook and answers a fixed result (or fails).
class HookRecorder : public ImageModalityTransformer {
 public:
  // Copies of the three hook arguments of one call.
  struct Call {
    vexo::Value source;
    vexo::Value query;
    vexo::Kwargs kwargs;
  };
  std::vector<Call> calls;
  // When set, the hook throws after recording the call.
  bool fail = false;

  // Gives the tests access to `_run`, the entry that takes "source" and "query" out of one keyword
  // map.
  asio::awaitable<vexo::Value> run_inputs(vexo::Kwargs inputs) { return _run(std::move(inputs)); }

 protected:
  asio::awaitable<TransformResult> _transform(vexo::Value source, vexo::Value query,
                                              vexo::Kwargs kwargs) override {
    // Recorded before the failure check, so a failing hook still shows that it was reached.
    calls.push_back({source, query, kwargs});
    if (fail) throw std::runtime_error("hook failed");
    // A fixed, valid result, so the tests can check what comes back through `_run`.
    co_return TransformResult::model_validate(
        {{"result", "r"}, {"tag", "captions"}, {"route", ""}, {"captions", "c"}, {"text_repr", "t"}});
  }
};

// A missing "source" is refused before the hook runs. "source" and "query" are taken out of the
// inputs, and the remaining keys arrive as the hook's kwargs.
TEST(ModalityTransformerRunTest, NeedsTheSourceKeyAndPassesEveryInputOn) {
  HookRecorder t;
  try {
    vexo::testing::run(t.run_inputs({{"query", "q"}}));
    FAIL() << "no source";
  } catch (const vexo_core::ValueError& e) {
    EXPECT_STREQ(e.what(), "The input kwargs for modality transformer must include a `source` key.");
  }
  // The refusal happened before the hook was called.
  EXPECT_TRUE(t.calls.empty());

  const vexo::Value out =
      vexo::testing::run(t.run_inputs({{"source", vexo::Bytes("img")}, {"query", "q"}, {"extra", 1}}));
  ASSERT_EQ(t.calls.size(), 1u);
  EXPECT_EQ(t.calls[0].source, vexo::Value(vexo::Bytes("img")));
  EXPECT_EQ(t.calls[0].query, vexo::Value("q"));
  // Only "extra" remains, so "source" and "query" were removed from the kwargs.
  EXPECT_EQ(t.calls[0].kwargs, (vexo::Kwargs{{"extra", 1}}));
  auto result = vexo::records::record_cast<TransformResult>(out);
  ASSERT_TRUE(result) << "the result travels as a record handle";
  EXPECT_EQ(result->tag, "captions");

  // A path that does not exist is still accepted, because the base class never opens the file.
  vexo::testing::run(t.run_inputs({{"source", "/no/such/file.png"}}));
  EXPECT_TRUE(t.calls[1].query.is_null()) << "an absent query reaches the hook as null";
  EXPECT_EQ(t.calls[1].source, vexo::Value("/no/such/file.png"));
}

// Empty bytes and empty text are accepted. Int, null and list sources are refused with the type
// name shown in the message.
TEST(ImageModalityTransformerTest, AcceptsOnlyTextOrBytes) {
  struct Case {
    vexo::Value source;
    const char* refusal;  // null: accepted
  } cases[] = {
      {vexo::Value(vexo::Bytes()), nullptr},
      {vexo::Value(""), nullptr},
      {vexo::Value(7), "Expected str or bytes, but got int"},
      {vexo::Value(), "Expected str or bytes, but got NoneType"},
      {vexo::Value(vexo::List{vexo::Value(1)}), "Expected str or bytes, but got list"},
  };
  for (const Case& c : cases) {
    HookRecorder t;
    if (!c.refusal) {
      // Accepted cases run without a query, so a null query reaches the hook.
      vexo::testing::run(t.transform(c.source));
      EXPECT_EQ(t.calls.size(), 1u) << vexo::repr(c.source);
      continue;
    }
    try {
      // Refused cases pass a query, which shows the query does not affect the type check.
      vexo::testing::run(t.transform(c.source, "q"));
      ADD_FAILURE() << vexo::repr(c.source);
    } catch (const vexo_core::TypeError& e) {
      EXPECT_STREQ(e.what(), c.refusal);
    }
    EXPECT_TRUE(t.calls.empty()) << vexo::repr(c.source);
  }
  // Through the component entry too: a null source passes the key check.
  HookRecorder t;
  // `_run` only checks that the key exists, so the null value reaches `transform`'s type check.
  EXPECT_THROW(vexo::testing::run(t.run_inputs({{"source", nullptr}})), vexo_core::TypeError);
}

// Through either entry, the hook's runtime_error arrives as the same type, without wrapping.
TEST(ImageModalityTransformerTest, HookErrorsPassUnchanged) {
  HookRecorder t;
  t.fail = true;
  EXPECT_THROW(vexo::testing::run(t.transform(vexo::Bytes("x"))), std::runtime_error);
  EXPECT_THROW(vexo::testing::run(t.run_inputs({{"source", "x"}})), std::runtime_error);
}

}  // namespace
}  // namespace vexo_multimodal::modality_transformer
