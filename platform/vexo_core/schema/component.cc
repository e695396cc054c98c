/*
 * Implements the component's run wrapper and event delivery. run emits a start event, awaits _run,
 * and emits the finish event only after _run returns, so a throwing _run leaves only the start
 * event.
 */
#include "platform/vexo_core/schema/component.h"

#include "platform/vexo_core/utils/logger_manager.h"

namespace vexo_core {

asio::awaitable<vexo::Value> Component::run(vexo::Kwargs inputs) {
  emit(_format_input_event(inputs));
  vexo::Value output = co_await _run(std::move(inputs));
  emit(_format_output_event(output));
  co_return output;
}

std::string Component::_format_input_event(const vexo::Kwargs& input_dict) const {
  return "[Start] inputs: " + vexo::repr(vexo::Value(input_dict));
}

std::string Component::_format_output_event(const vexo::Value& output) const {
  return "[Finished] output: " + vexo::repr(output);
}

void Component::emit(std::string_view event) const {
  if (sink_) {
    sink_(event);
    return;
  }
  // Built once on first use, then shared by every component that has no sink.
  static const auto logger = LoggerManager().get_logger("vexo_core.component");
  logger->debug(vexo::Value(std::string(event)));
}

}  // namespace vexo_core
