// The pipeline component: an object a pipeline runs with named inputs. `run`
// sends a start event, awaits `_run` with the inputs and sends a finish event;
// the event texts come from `_format_input_event` and `_format_output_event`,
// and go to the component's event sink (by default a debug line on the
// logger "vexo_core.component").
//
//   class Echo : public vexo_core::Component {
//    protected:
//     asio::awaitable<vexo::Value> _run(vexo::Kwargs inputs) override {
//       co_return inputs.get("text", {});
//     }
//   };
//   vexo::Value out = co_await echo.run({{"text", "hi"}});
//
// Errors of `_run` pass through unchanged, with no finish event.
#pragma once

#include <asio/awaitable.hpp>
#include <functional>
#include <string>
#include <string_view>

#include "support/value/value.h"

namespace vexo_core {

class Component {
 public:
  using EventSink = std::function<void(std::string_view event)>;

  virtual ~Component() = default;

  // Awaits `_run(inputs)`; the start event is sent before, the finish event
  // after a successful run.
  asio::awaitable<vexo::Value> run(vexo::Kwargs inputs);

  // Replaces where events go (null: the default debug line).
  void set_event_sink(EventSink sink) { sink_ = std::move(sink); }

 protected:
  Component() = default;
  Component(const Component&) = default;
  Component& operator=(const Component&) = default;

  virtual asio::awaitable<vexo::Value> _run(vexo::Kwargs inputs) = 0;
  // "[Start] inputs: {...}" unless a component words its own.
  virtual std::string _format_input_event(const vexo::Kwargs& input_dict) const;
  // "[Finished] output: ..." unless a component words its own.
  virtual std::string _format_output_event(const vexo::Value& output) const;

 private:
  void emit(std::string_view event) const;
  EventSink sink_;
};

}  // namespace vexo_core
