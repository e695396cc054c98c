// Chat messages sent to language models: a role and an ordered list of
// content items, each a text or an attachment.
//
//   vexo_inference::Message m{vexo_inference::MessageRole::USER,
//                             {std::string("Describe the image."), image}};
//   m.role == vexo_inference::MessageRole::USER;  // also == "user"
#pragma once

#include <array>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "platform/vexo_inference/schema/attachment.h"
#include "support/strenum/strenum.h"

namespace vexo_inference {

class MessageRole final : public vexo::StrEnum<MessageRole> {
 public:
  static const MessageRole SYSTEM, USER, ASSISTANT;
  static std::span<const MessageRole> members();

 private:
  using StrEnum::StrEnum;
  friend StrEnum;
};
inline constexpr MessageRole MessageRole::SYSTEM{"SYSTEM", "system"};
inline constexpr MessageRole MessageRole::USER{"USER", "user"};
inline constexpr MessageRole MessageRole::ASSISTANT{"ASSISTANT", "assistant"};
inline std::span<const MessageRole> MessageRole::members() {
  static constexpr std::array all{SYSTEM, USER, ASSISTANT};
  return all;
}

// One content item: an attachment (never null) or text.
using ContentItem = std::variant<AttachmentPtr, std::string>;

struct Message {
  MessageRole role = MessageRole::USER;
  std::vector<ContentItem> contents{};

  // The text items joined by "\n", attachments left out.
  std::string text() const {
    std::string out;
    bool first = true;
    for (const auto& item : contents) {
      if (const auto* s = std::get_if<std::string>(&item)) {
        if (!first) out += '\n';
        out += *s;
        first = false;
      }
    }
    return out;
  }
};

}  // namespace vexo_inference
