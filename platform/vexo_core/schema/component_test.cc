/*
 * Tests that running a component sends a start event with its inputs, awaits the `_run` hook, then
 * sends the formatted output event, and that a throwing hook leaves only the start event.
 */
#include "platform/vexo_core/schema/component.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <stdexcept>
#include <vector>

namespace vexo_core {
namespace {

// A minimal component that doubles input "x", so the test can check the value and both events.
class Doubler : public Component {
 protected:
  asio::awaitable<vexo::Value> _run(vexo::Kwargs inputs) override {
    // Throwing here lets the test check that the output event is skipped when the hook fails.
    if (!inputs.contains("x")) throw std::invalid_argument("x missing");
    co_return inputs.at("x").as_int() * 2;
  }
  std::string _format_output_event(const vexo::Value& output) const override {
    return "doubled to " + vexo::repr(output);
  }
};

template <class T>
T await(asio::awaitable<T> a) {
  // Each call uses its own io_context, and `run()` returns once the spawned coroutine has
  // finished.
  asio::io_context ctx;
  auto f = asio::co_spawn(ctx, std::move(a), asio::use_future);
  ctx.run();
  // `get()` rethrows any exception raised inside the coroutine, which is what makes EXPECT_THROW
  // work.
  return f.get();
}

TEST(ComponentTest, RunAwaitsTheHookBetweenItsTwoEvents) {
  Doubler d;
  std::vector<std::string> events;
  d.set_event_sink([&](std::string_view e) { events.emplace_back(e); });
  EXPECT_EQ(await(d.run({{"x", 21}})), vexo::Value(42));
  EXPECT_EQ(events, (std::vector<std::string>{"[Start] inputs: {'x': 21}", "doubled to 42"}));

  events.clear();
  EXPECT_THROW(await(d.run({})), std::invalid_argument);
  // The start event still appears for a failing run, but no output event follows it.
  EXPECT_EQ(events, (std::vector<std::string>{"[Start] inputs: {}"}));
}

}  // namespace
}  // namespace vexo_core
