/*
 * Checks the per-call base record. It keeps no fields and drops unknown keys. A derived record
 * that forbids extras refuses undeclared names. Validated records refuse assignment, and a derived
 * record's handle casts up to the base but not the other way.
 */
#include "vexo_multimodal/media_toolkit/processor/backends/process_config.h"

#include <gtest/gtest.h>

#include "support/records/validation_error.h"
#include "vexo_multimodal/media_toolkit/processor/process_config.h"

namespace vexo_multimodal::media_toolkit {
namespace {

// A per-call record of a processor that refuses undeclared names.
struct StrictConfig : vexo::records::Record<StrictConfig, ProcessorProcessConfig> {
  std::int64_t fps = 1;
  static const vexo::records::Schema<StrictConfig>& schema() {
    static const auto s = vexo::records::Schema<StrictConfig>("StrictConfig")
                              .inherit(ProcessorProcessConfig::schema())
                              .field("fps", &StrictConfig::fps)
                              .extra(vexo::records::Extra::kForbid);
    return s;
  }
};

TEST(ProcessorProcessConfigTest, FrozenWithoutFieldsDroppingUnknownNames) {
  const auto base = ProcessorProcessConfig::model_validate({{"anything", 1}});
  EXPECT_TRUE(base.model_dump().empty());

  auto strict = StrictConfig::model_validate({{"fps", 5}});
  // set throws because the record is frozen after validation, and the failed assignment leaves fps
  // at the validated 5.
  EXPECT_THROW(strict.set("fps", 2), vexo::records::ValidationError);
  EXPECT_EQ(strict.fps, 5);
  EXPECT_THROW(StrictConfig::model_validate({{"fps", 5}, {"other", 1}}),
               vexo::records::ValidationError);

  // Type tests go through the handle; one processor's record is not another's.
  const vexo::Value handle = vexo::records::to_value(strict);
  EXPECT_NE(vexo::records::record_cast<ProcessorProcessConfig>(handle), nullptr);
  // A handle to the bare base record does not cast down to StrictConfig, so record_cast yields
  // nullptr.
  EXPECT_EQ(vexo::records::record_cast<StrictConfig>(vexo::records::to_value(base)), nullptr);
}

}  // namespace
}  // namespace vexo_multimodal::media_toolkit
