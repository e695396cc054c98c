/*
 * Implements Cloud Storage media upload and object delete as single authorised HTTP calls. Each
 * call makes its own cookie-less HTTP client on the calling coroutine's executor, builds the URL
 * from the endpoint with bucket and object percent-encoded, and hands the request and the raw
 * credentials pointer to detail::authorised_call, which raises the typed errors.
 */
#include "support/google/storage.h"

#include <asio/this_coro.hpp>

#include "support/google/api_call.h"

namespace vexo::google {

StorageClient::StorageClient(std::shared_ptr<ServiceAccountCredentials> credentials, StorageOptions options)
    : credentials_(std::move(credentials)), options_(std::move(options)) {}

asio::awaitable<void> StorageClient::upload(std::string_view bucket, std::string_view object, std::string data) {
  auto executor = co_await asio::this_coro::executor;
  // A fresh client per call means no connection or state is shared between calls.
  http::ClientOptions client_options{.cookies = false};
  http::Client client(executor, client_options);
  detail::ApiCall call{.method = "POST",
                       .url = detail::trim_base(options_.endpoint) + "/upload/storage/v1/b/" +
                              http::url_encode(bucket) + "/o?uploadType=media&name=" + http::url_encode(object),
                       .body = std::move(data),
                       .content_type = "application/octet-stream",
                       .timeout = options_.request_timeout};
  // `credentials_` may be null; the tests expect DefaultCredentialsError from this call then.
  co_await detail::authorised_call(client, credentials_.get(), std::move(call));
}

asio::awaitable<void> StorageClient::remove(std::string_view bucket, std::string_view object) {
  auto executor = co_await asio::this_coro::executor;
  http::ClientOptions client_options{.cookies = false};
  http::Client client(executor, client_options);
  detail::ApiCall call{.method = "DELETE",
                       .url = detail::trim_base(options_.endpoint) + "/storage/v1/b/" + http::url_encode(bucket) +
                              "/o/" + http::url_encode(object),
                       .timeout = options_.request_timeout};
  co_await detail::authorised_call(client, credentials_.get(), std::move(call));
}

}  // namespace vexo::google
