// The HTTP transport on libcurl: one multi handle driven by one I/O thread;
// each client's connection pool lives in a share handle of its own.

#include <algorithm>
#include <climits>
#include <cstdint>
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <curl/curl.h>

#include "base/large_buffers.h"
#include "platform/curl_proxy.h"
#include "platform/http_transport.h"

namespace korvel::platform {
namespace {

// What a response whose header line outgrows libcurl's buffer fails with.
constexpr std::string_view kHeaderLineTooLong = "Too large response headers: a header line is longer than 102400 bytes";
constexpr long kNoConnectLimitMs = std::numeric_limits<std::int32_t>::max();  // about 24.8 days

constexpr long kIdleConnectionSeconds = 90;
constexpr long kCachedConnections = 256;
constexpr std::size_t kIdleHandles = 64;
constexpr curl_off_t kLargestReservation = curl_off_t{1} << 30;

void initialiseCurl() {
  static const CURLcode status = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)status;  // a failed initialisation shows as a failed easy handle
}

// A limit in whole milliseconds, rounded up: a limit of zero still limits.
long milliseconds(std::chrono::nanoseconds d) {
  const auto ns = std::max<std::int64_t>(d.count(), 0);
  const std::int64_t ms = ns / 1'000'000 + (ns % 1'000'000 != 0 ? 1 : 0);
  return static_cast<long>(std::clamp<std::int64_t>(ms, 1, LONG_MAX));
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

class Core;
class CurlClient;

// One request on its way: the easy handle and everything it points into.
struct Transfer {
  std::shared_ptr<CurlClient> client;  // keeps the connection pool alive
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  HttpRequest request;
  HttpResponse response;
  HttpCompletion done;
  ProxyPlan proxy;  // the way out the system's settings gave for the request's URL
  bool sized = false;  // the body buffer was sized from Content-Length
  bool headersEnded = false;  // the last response's header block is complete
  char error[CURL_ERROR_SIZE] = {};

  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
  }

  static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* self) {
    auto& t = *static_cast<Transfer*>(self);
    const std::size_t n = size * count;
    std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {  // a new response: an interim one or a redirect came before
      t.response.headers.clear();
      t.response.body.clear();
      t.sized = false;
      t.headersEnded = false;
      return n;
    }
    if (line == "\r\n" || line == "\n") {
      t.headersEnded = true;
      return n;
    }
    if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {  // an obsolete folded line
      if (!t.response.headers.empty()) t.response.headers.back().second.append(" ").append(trimmed(line));
      return n;
    }
    line = trimmed(line);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return n;
    t.response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trimmed(line.substr(colon + 1))));
    return n;
  }

  static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* self) {
    auto& t = *static_cast<Transfer*>(self);
    const std::size_t n = size * count;
    if (!t.sized) {
      t.sized = true;
      curl_off_t length = -1;
      if (curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0)
        t.response.body =
            base::LargeBuffers::shared().string(static_cast<std::size_t>(std::min(length, kLargestReservation)));
    }
    t.response.body.append(data, n);
    return n;
  }
};

base::Error transferError(const Transfer& t, CURLcode code) {
  char* effective = nullptr;
  curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &effective);
  const std::string url = effective ? effective : t.request.url;
  if (code == CURLE_TOO_MANY_REDIRECTS)
    return base::Error("error following redirect for url (" + url + ")", base::Error("too many redirects"));
  std::string cause;
  if (code == CURLE_OPERATION_TIMEDOUT) {
    cause = "operation timed out";
  } else if (code == CURLE_OUT_OF_MEMORY && !t.headersEnded) {
    // libcurl refuses a header line longer than it buffers with this code.
    cause = std::string(kHeaderLineTooLong);
  } else {
    cause = t.error[0] ? std::string(t.error) : std::string(curl_easy_strerror(code));
  }
  // A transfer that ended well failed only by its proxy's answer: no library text to add.
  if (auto blamed = proxyFailure(t.easy, t.proxy, code, code == CURLE_OK ? std::string() : cause))
    return base::Error("error sending request for url (" + url + ")", std::move(*blamed));
  return base::Error("error sending request for url (" + url + ")", base::Error(std::move(cause)));
}

class Core {
 public:
  Core() : multi_(curl_multi_init()) {
    // Idle connections are kept for reuse until they age out, however few
    // requests happen to be running at the moment one finishes.
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, kCachedConnections);
    thread_ = std::thread([this] { loop(); });
    ioThread_ = thread_.get_id();
  }
  ~Core() {
    stop();
    curl_multi_cleanup(multi_);
  }
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // Runs `job` on the I/O thread; false once the thread has stopped.
  bool post(base::Task job) {
    std::unique_lock lock(mutex_);
    if (stopped_) return false;
    push(lock, std::move(job));
    return true;
  }

  // Adds a prepared transfer to the multi handle (on the I/O thread).
  void start(std::unique_ptr<Transfer> transfer, CURLSH* share);

  bool onIoThread() const { return std::this_thread::get_id() == ioThread_; }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      if (stopped_) return;
      stopped_ = true;
    }
    curl_multi_wakeup(multi_);
    if (onIoThread()) {
      thread_.detach();
    } else if (thread_.joinable()) {
      thread_.join();
    }
  }

 private:
  // Queues `job` and releases the lock. The I/O thread is woken only for the
  // first job of a batch: while the queue is not empty, a wake-up is pending.
  void push(std::unique_lock<std::mutex>& lock, base::Task job) {
    const bool wake = queue_.empty();
    queue_.push_back(std::move(job));
    lock.unlock();
    if (wake) curl_multi_wakeup(multi_);
  }

  // Easy handles are reused: a fresh one costs allocations a reset one keeps.
  CURL* takeHandle() {
    if (idle_.empty()) return curl_easy_init();
    CURL* e = idle_.back();
    idle_.pop_back();
    return e;
  }
  void giveBackHandle(CURL* e) {
    curl_easy_setopt(e, CURLOPT_SHARE, nullptr);  // the pool may be dropped while the handle waits
    curl_easy_reset(e);
    if (idle_.size() < kIdleHandles) return idle_.push_back(e);
    curl_easy_cleanup(e);
  }

  void loop() {
    for (;;) {
      std::vector<base::Task> jobs;
      bool stopping = false;
      {
        std::lock_guard lock(mutex_);
        jobs.swap(queue_);
        stopping = stopped_;
      }
      for (auto& job : jobs) job();
      if (stopping) break;
      int running = 0;
      curl_multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* m = curl_multi_info_read(multi_, &left))
        if (m->msg == CURLMSG_DONE) finish(m->easy_handle, m->data.result);
      // Sleep until a socket, libcurl's next timer or a queued job (which
      // wakes the poll) needs the thread: an idle transport never wakes up.
      long next = -1;
      curl_multi_timeout(multi_, &next);
      int wait = next < 0 || next > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                                                     : static_cast<int>(next);
      curl_multi_poll(multi_, nullptr, 0, wait, nullptr);
    }
    // Shutting down: what is still in flight fails.
    while (!active_.empty()) finish(active_.begin()->first, CURLE_ABORTED_BY_CALLBACK);
    for (CURL* e : idle_) curl_easy_cleanup(e);
    idle_.clear();
  }

  void finish(CURL* easy, CURLcode code) {
    auto node = active_.extract(easy);
    if (node.empty()) return;
    std::unique_ptr<Transfer> t = std::move(node.mapped());
    curl_multi_remove_handle(multi_, easy);
    if (code != CURLE_OK && code != CURLE_ABORTED_BY_CALLBACK && nextProxyHop(easy, t->proxy, code)) {
      // Its proxy is down: the next way out the plan lists, from the start, as browsers go on.
      t->response = HttpResponse{};
      t->sized = t->headersEnded = false;
      t->error[0] = '\0';
      if (curl_multi_add_handle(multi_, easy) == CURLM_OK) {
        active_.emplace(easy, std::move(t));
        return;
      }
    }
    base::Result<HttpResponse> result = std::unexpected(base::Error("the HTTP transport has shut down"));
    if (code == CURLE_OK && proxyFailure(easy, t->proxy, code, {})) {
      result = std::unexpected(transferError(*t, code));  // the proxy's refusal, not the site's answer
    } else if (code == CURLE_OK) {
      long status = 0;
      char* effective = nullptr;
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
      curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
      t->response.status = static_cast<int>(status);
      t->response.url = effective ? effective : t->request.url;
      result = std::move(t->response);
    } else if (code != CURLE_ABORTED_BY_CALLBACK) {
      result = std::unexpected(transferError(*t, code));
    }
    HttpCompletion done = std::move(t->done);
    giveBackHandle(std::exchange(t->easy, nullptr));
    t.reset();  // frees the connection pool once its last request is done
    done(std::move(result));
  }

  CURLM* multi_;
  std::mutex mutex_;  // guards queue_ and stopped_
  std::vector<base::Task> queue_;
  bool stopped_ = false;
  std::unordered_map<CURL*, std::unique_ptr<Transfer>> active_;  // I/O thread only
  std::vector<CURL*> idle_;                                       // I/O thread only
  std::thread thread_;
  std::thread::id ioThread_;  // set before any transfer exists
};

class CurlClient final : public HttpClient, public std::enable_shared_from_this<CurlClient> {
 public:
  CurlClient(std::shared_ptr<Core> core, CURLSH* share, HttpClientSettings settings,
             std::shared_ptr<ProxyResolver> proxies)
      : core_(std::move(core)), share_(share), settings_(settings), proxies_(std::move(proxies)) {}
  ~CurlClient() override {
    // The pool may be touched only on the I/O thread, or once that thread is gone.
    CURLSH* share = share_;
    if (core_->onIoThread() || !core_->post([share] { curl_share_cleanup(share); })) curl_share_cleanup(share);
  }

  void send(HttpRequest request, HttpCompletion done) override {
    auto t = std::make_unique<Transfer>();
    t->request = std::move(request);
    t->done = std::move(done);
    t->client = shared_from_this();
    // Here, on the caller's worker thread: finding the proxy may fetch and run a script.
    t->proxy = proxies_->planFor(t->request.url);
    core_->start(std::move(t), share_);
  }

  // Sets up the transfer's handle for its request (on the I/O thread).
  base::Result<void> prepare(Transfer& t) const {
    const HttpRequest& r = t.request;
    CURL* e = t.easy;
    CURLcode c = CURLE_OK;
    auto set = [&](CURLoption option, auto value) {
      if (c == CURLE_OK) c = curl_easy_setopt(e, option, value);
    };
    set(CURLOPT_URL, r.url.c_str());
    set(CURLOPT_PRIVATE, &t);
    set(CURLOPT_ERRORBUFFER, t.error);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(CURLOPT_PATH_AS_IS, 1L);  // the URL was normalised before it was checked; send that text
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_MAXAGE_CONN, kIdleConnectionSeconds);
    set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
    set(CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    set(CURLOPT_HEADERDATA, &t);
    set(CURLOPT_WRITEFUNCTION, &Transfer::onBody);
    set(CURLOPT_WRITEDATA, &t);
    if (settings_.maxRedirections > 0) {
      set(CURLOPT_FOLLOWLOCATION, 1L);
      set(CURLOPT_MAXREDIRS, static_cast<long>(settings_.maxRedirections));
    }
    // Without a connect limit a connection may take as long as it takes; libcurl's
    // own default would end it after 300 s, and it knows no "never", so the
    // longest limit it takes stands for none.
    set(CURLOPT_CONNECTTIMEOUT_MS,
        settings_.connectTimeout ? milliseconds(*settings_.connectTimeout) : kNoConnectLimitMs);
    if (r.timeout) set(CURLOPT_TIMEOUT_MS, milliseconds(*r.timeout));

    if (r.body) {
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body->size()));
      set(CURLOPT_POSTFIELDS, r.body->data());
      if (r.method != "POST") set(CURLOPT_CUSTOMREQUEST, r.method.c_str());
    } else if (r.method == "HEAD") {
      set(CURLOPT_NOBODY, 1L);
    } else if (r.method == "POST") {
      set(CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
      set(CURLOPT_POSTFIELDS, "");
    } else if (r.method != "GET") {
      set(CURLOPT_CUSTOMREQUEST, r.method.c_str());
    }

    // Only the given headers: no form content type and no "Expect" of the library's own.
    bool hasContentType = false;
    auto add = [&](const std::string& line) {
      if (curl_slist* l = curl_slist_append(t.headers, line.c_str())) {
        t.headers = l;
      } else if (c == CURLE_OK) {
        c = CURLE_OUT_OF_MEMORY;
      }
    };
    for (const auto& [name, value] : r.headers) {
      if (curl_strequal(name.c_str(), "content-type")) hasContentType = true;
      add(value.empty() ? name + ";" : name + ": " + value);
    }
    if (!hasContentType && r.body) add("Content-Type:");
    add("Expect:");
    set(CURLOPT_HTTPHEADER, t.headers);
    if (c == CURLE_OK) c = applyCurlOptions(e, requestNetworkOptions(t.proxy));
    if (c != CURLE_OK) return base::fail(std::string("error building the request: ") + curl_easy_strerror(c));
    return {};
  }

 private:
  std::shared_ptr<Core> core_;
  CURLSH* share_;  // this client's connection pool; used on the I/O thread only
  HttpClientSettings settings_;
  std::shared_ptr<ProxyResolver> proxies_;
};

void Core::start(std::unique_ptr<Transfer> transfer, CURLSH* share) {
  std::unique_lock lock(mutex_);
  if (stopped_) {
    lock.unlock();
    auto done = std::move(transfer->done);
    transfer.reset();
    return done(std::unexpected(base::Error("the HTTP transport has shut down")));
  }
  push(lock, [this, share, t = std::move(transfer)]() mutable {
    t->easy = takeHandle();
    auto ready = t->easy ? t->client->prepare(*t)
                         : base::fail("error building the request: the HTTP library could not start a transfer");
    if (!ready) {
      auto done = std::move(t->done);
      t.reset();
      return done(std::unexpected(std::move(ready.error())));
    }
    curl_easy_setopt(t->easy, CURLOPT_SHARE, share);
    if (CURLMcode m = curl_multi_add_handle(multi_, t->easy); m != CURLM_OK) {
      auto done = std::move(t->done);
      base::Error e(std::string("error sending request for url (") + t->request.url + ")",
                    base::Error(curl_multi_strerror(m)));
      t.reset();
      return done(std::unexpected(std::move(e)));
    }
    CURL* easy = t->easy;
    active_.emplace(easy, std::move(t));
  });
}

// The HTTP library and the transfers' thread start with the first client,
// not with the program: most runs send no request for a while, or never.
class CurlTransport final : public HttpTransport {
 public:
  explicit CurlTransport(std::shared_ptr<ProxyResolver> proxies) : proxies_(std::move(proxies)) {}
  ~CurlTransport() override {
    if (core_) core_->stop();
  }
  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;

  base::Result<std::shared_ptr<HttpClient>> createClient(const HttpClientSettings& settings) override {
    std::call_once(started_, [this] {
      initialiseCurl();
      core_ = std::make_shared<Core>();
    });
    CURLSH* share = curl_share_init();
    if (!share) return base::fail("error building the client: the HTTP library could not make a connection pool");
    if (CURLSHcode c = curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT); c != CURLSHE_OK) {
      curl_share_cleanup(share);
      return base::fail(std::string("error building the client: ") + curl_share_strerror(c));
    }
    return std::make_shared<CurlClient>(core_, share, settings, proxies_);
  }

 private:
  std::once_flag started_;
  std::shared_ptr<Core> core_;  // set once, by the first client
  std::shared_ptr<ProxyResolver> proxies_;
};

}  // namespace

std::shared_ptr<HttpTransport> createCurlTransport() { return createCurlTransportThrough(createSystemProxyResolver()); }

std::shared_ptr<HttpTransport> createCurlTransportThrough(std::shared_ptr<ProxyResolver> proxies) {
  return std::make_shared<CurlTransport>(std::move(proxies));
}

}  // namespace korvel::platform
