// The router interface: a router looks at one attachment and names the route
// it belongs to, one of a fixed set of route names.
//
//   std::shared_ptr<vexo_pipeline::BaseRouter> router = build_router(config);
//   router->valid_routes();   // {"chart", "diagram", ...}
//   router->default_route();  // "general_image"
//   std::string route = co_await router->route(attachment);
//
// Routers are held by std::shared_ptr: builders return them that way and the
// transformers share one router between calls. route() runs on the caller's
// executor; one router is not meant to serve concurrent calls unless its
// class says so. Failures of route() are the errors of whatever the router
// asks (an invoker, a data store) and pass to the caller unchanged.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <utility>

// After a standard header: asio's allocator choice depends on the
// standard library's configuration macros being defined already.
#include <asio/awaitable.hpp>

#include "platform/vexo_inference/schema/attachment.h"
#include "support/value/value.h"

namespace vexo_pipeline {

class BaseRouter {
 public:
  virtual ~BaseRouter() = default;
  BaseRouter(const BaseRouter&) = delete;
  BaseRouter& operator=(const BaseRouter&) = delete;

  // Every route name route() may return.
  const std::set<std::string>& valid_routes() const { return valid_routes_; }
  // The route taken when routing is skipped or nothing matches. It need not
  // be one of valid_routes().
  const std::string& default_route() const { return default_route_; }

  // The route of `attachment`.
  virtual asio::awaitable<std::string> route(vexo_inference::AttachmentPtr attachment) = 0;

  // An object handle named "BaseRouter", and back (nullptr for any other value).
  static vexo::Value to_value(std::shared_ptr<BaseRouter> router) {
    return vexo::Value::object(std::move(router), "BaseRouter");
  }
  static std::shared_ptr<BaseRouter> from_value(const vexo::Value& value) {
    return value.object_as<BaseRouter>();
  }

 protected:
  BaseRouter(std::set<std::string> valid_routes, std::string default_route)
      : valid_routes_(std::move(valid_routes)), default_route_(std::move(default_route)) {}

 private:
  std::set<std::string> valid_routes_;
  std::string default_route_;
};

using RouterPtr = std::shared_ptr<BaseRouter>;

}  // namespace vexo_pipeline
