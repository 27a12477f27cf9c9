/*
 * Sends a blocking HTTP POST through a libcurl found at run time and gives a 2xx body back as
 * text. load resolves the function table, make_http_client runs it once and keeps the outcome, and
 * http_post combines that table with a new easy handle per call. During the transfer libcurl calls
 * on_data, which fills the Sink on http_post's stack and may end the transfer early; http_post
 * then weighs status, sink and return code to choose the error.
 */
#include "curl_client.hpp"

#include <curl/curl.h>
#include <dlfcn.h>

#include <mutex>

#include "http_common.hpp"
#include "velk/text/utf8.hpp"

namespace velk::rpc::detail {

// The few entry points we use, resolved from the loaded library.
struct HttpClient {
  CURLcode (*global_init)(long);
  CURL* (*easy_init)();
  // Variadic as in libcurl, so nothing converts the argument: each option needs exactly the type
  // it expects, hence 1L and the curl_off_t cast in http_post.
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_perform)(CURL*);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  void (*easy_cleanup)(CURL*);
  const char* (*easy_strerror)(CURLcode);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
};

namespace {

constexpr const char* kLibrary = "libcurl.so.4";

RpcResult<std::shared_ptr<const HttpClient>> load() {
  const auto fail = [](std::string why) {
    return std::unexpected(
        OpenRpcError::transport(std::string("Failed to load ") + kLibrary + ": " + why));
  };
  // Never closed: the library stays for the life of the process, as a linked one would.
  void* lib = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) return fail(dlerror());
  auto client = std::make_shared<HttpClient>();
  bool missing = false;
  // Takes the function type from the field itself. A failed lookup only sets the flag, so one
  // check after the last lookup covers them all.
  const auto sym = [&]<class F>(F& fn, const char* name) {
    fn = reinterpret_cast<F>(dlsym(lib, name));
    missing = missing || fn == nullptr;
  };
  sym(client->global_init, "curl_global_init");
  sym(client->easy_init, "curl_easy_init");
  sym(client->easy_setopt, "curl_easy_setopt");
  sym(client->easy_perform, "curl_easy_perform");
  sym(client->easy_getinfo, "curl_easy_getinfo");
  sym(client->easy_cleanup, "curl_easy_cleanup");
  sym(client->easy_strerror, "curl_easy_strerror");
  sym(client->slist_append, "curl_slist_append");
  sym(client->slist_free_all, "curl_slist_free_all");
  if (missing) return fail("a curl_* function is missing");
  // Comes after the symbol check because the failure path already calls easy_strerror.
  if (const CURLcode rc = client->global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
    return fail(client->easy_strerror(rc));
  }
  return client;
}

struct Sink {
  const HttpClient* client;
  CURL* easy;
  std::string body;
  bool too_big = false;
};

constexpr std::size_t kBodyLimit = HttpLimits{}.body;

// Returning fewer bytes than were offered makes libcurl stop with CURLE_WRITE_ERROR. A 404 with a
// body therefore ends as a write error, and http_post reports the status instead.
std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto& sink = *static_cast<Sink*>(user);
  const std::size_t n = size * count;
  long status = 0;
  sink.client->easy_getinfo(sink.easy, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) return 0;  // the body of a failure is not read
  // Checked before appending, so the body never outgrows the limit; one of exactly kBodyLimit
  // bytes still passes.
  if (sink.body.size() + n > kBodyLimit) {
    sink.too_big = true;
    return 0;
  }
  sink.body.append(data, n);
  return n;
}

OpenRpcError classify(CURLcode rc, std::string text) {
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
      return OpenRpcError::timeout(std::move(text));
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return OpenRpcError::connection(std::move(text));
    default:
      return OpenRpcError::transport(std::move(text));
  }
}

}  // namespace

RpcResult<std::shared_ptr<const HttpClient>> make_http_client() {
  // Concurrent first callers wait for the one load. A failed load is kept too, so later calls get
  // the same error without another try.
  static std::once_flag once;
  static RpcResult<std::shared_ptr<const HttpClient>> loaded;
  std::call_once(once, [] { loaded = load(); });
  return loaded;
}

RpcResult<std::string> http_post(const HttpClient& c, const std::string& url,
                                 const std::string& body) {
  std::unique_ptr<CURL, void (*)(CURL*)> easy(c.easy_init(), c.easy_cleanup);
  if (!easy) return std::unexpected(OpenRpcError::transport("HTTP client not initialized"));
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(
      c.slist_append(nullptr, "content-type: application/json"), c.slist_free_all);
  CURL* h = easy.get();
  Sink sink{&c, h, {}, false};
  char error[CURL_ERROR_SIZE] = {};
  c.easy_setopt(h, CURLOPT_URL, url.c_str());
  c.easy_setopt(h, CURLOPT_POST, 1L);
  c.easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  // libcurl keeps this pointer without copying, so the body must live until easy_perform returns.
  // The explicit size lets it hold NUL bytes.
  c.easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
  c.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  c.easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_data);
  c.easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  c.easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  // Name resolution must not use signals: the runtime has other threads.
  c.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);

  const CURLcode rc = c.easy_perform(h);
  long status = 0;
  c.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // A write error is let in here because on_data causes it for failure statuses.
  if (rc == CURLE_OK || rc == CURLE_WRITE_ERROR) {
    if (status < 200 || status > 299) {
      return std::unexpected(
          OpenRpcError::transport("HTTP error: " + status_text(static_cast<unsigned>(status))));
    }
  }
  // Must precede the rc test, which would report only a generic write error.
  if (sink.too_big) {
    return std::unexpected(OpenRpcError::transport("response body larger than " +
                                                   std::to_string(kBodyLimit) + " bytes"));
  }
  if (rc != CURLE_OK)
    return std::unexpected(classify(rc, error[0] != '\0' ? error : c.easy_strerror(rc)));
  // Done on the whole body, since a UTF-8 sequence may be split between two on_data calls.
  return text::to_text_lossy(sink.body);
}

}  // namespace velk::rpc::detail
