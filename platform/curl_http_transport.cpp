// The HTTP transport on libcurl: one multi handle driven by one I/O thread,
// whose connection cache all clients share. Redirects are followed here, not
// by libcurl, so that each target is checked before anything is sent to it,
// and each target goes the way the system's proxy settings give for it.

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <system_error>
#include <climits>
#include <cstdint>
#include <limits>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#include <curl/curl.h>

#include "base/large_buffers.h"
#include "base/url.h"
#include "platform/curl_proxy.h"
#include "platform/http_transport.h"
#include "platform/task_runner.h"

namespace korvel::platform {
namespace {

// What a response whose header line outgrows libcurl's buffer fails with.
constexpr std::string_view kHeaderLineTooLong = "Too large response headers: a header line is longer than 102400 bytes";
constexpr long kNoConnectLimitMs = std::numeric_limits<std::int32_t>::max();  // about 24.8 days

constexpr long kIdleConnectionSeconds = 90;
constexpr std::size_t kIdleHandles = 64;
// What an announced Content-Length may reserve at once; a longer body grows as
// it arrives, so a length that is announced and never sent costs nothing.
constexpr curl_off_t kLargestReservation = curl_off_t{1} << 20;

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

// Why a transfer was ended by one of our callbacks.
enum class Stop { None, BodyTooLong, OutOfMemory };

// Header names that describe a request body; a redirect that turns the request
// into a GET drops them with the body.
constexpr std::array<std::string_view, 5> kBodyHeaders = {"content-type", "content-encoding", "content-language",
                                                          "content-location", "content-length"};
// Header names that carry credentials for one origin; a redirect to another
// origin drops them.
constexpr std::array<std::string_view, 2> kOriginCredentials = {"authorization", "cookie"};

bool sameOrigin(std::string_view a, std::string_view b) {
  auto x = base::parseUrl(a);
  auto y = base::parseUrl(b);
  return x && y && x->scheme == y->scheme && x->host == y->host && x->portOrDefault() == y->portOrDefault();
}

class Core;
class CurlClient;
struct Transfer;

// Answers a transfer that cannot go on for want of memory.
void answerOutOfMemory(std::unique_ptr<Transfer> t);

// One request on its way: the easy handle and everything it points into.
struct Transfer {
  std::shared_ptr<CurlClient> client;  // keeps the client's settings alive
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  HttpRequest request;
  HttpResponse response;
  HttpCompletion done;
  ProxyPlan proxy;  // the way out the system's settings gave for the request's URL (this hop's)
  bool sized = false;  // the body buffer was sized from Content-Length
  bool headersEnded = false;  // the last response's header block is complete
  Stop stop = Stop::None;
  std::uint32_t hops = 0;  // redirects followed so far
  std::optional<std::chrono::steady_clock::time_point> deadline;  // of the whole request, over every hop
  char error[CURL_ERROR_SIZE] = {};

  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
  }

  // A callback that throws would end the program inside libcurl: a failed
  // allocation ends the transfer instead (any value but `n` stops it).
  static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* self) {
    auto& t = *static_cast<Transfer*>(self);
    try {
      return t.header(data, size * count);
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    t.stop = Stop::OutOfMemory;
    return 0;
  }
  static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* self) {
    auto& t = *static_cast<Transfer*>(self);
    try {
      return t.body(data, size * count);
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    t.stop = Stop::OutOfMemory;
    return 0;
  }

  // True when the body announced for the response is longer than the request takes.
  bool announcedTooLong() const {
    curl_off_t length = -1;
    return curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0 &&
           static_cast<std::uint64_t>(length) > request.maxBodyBytes;
  }

  std::size_t header(char* data, std::size_t n) {
    Transfer& t = *this;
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
      // Refused before a byte of it arrives: the body may never come.
      if (t.announcedTooLong()) {
        t.stop = Stop::BodyTooLong;
        return 0;
      }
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

  std::size_t body(char* data, std::size_t n) {
    Transfer& t = *this;
    if (n > t.request.maxBodyBytes || t.response.body.size() > t.request.maxBodyBytes - n) {
      t.stop = Stop::BodyTooLong;
      return 0;
    }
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

void answerOutOfMemory(std::unique_ptr<Transfer> t) {
  auto done = std::move(t->done);
  t.reset();
  done(std::unexpected(base::Error(std::string(kTransferOutOfMemory))));
}

base::Error transferError(const Transfer& t, CURLcode code) {
  char* effective = nullptr;
  curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &effective);
  const std::string url = effective ? effective : t.request.url;
  if (code == CURLE_TOO_MANY_REDIRECTS)
    return base::Error("error following redirect for url (" + url + ")", base::Error("too many redirects"));
  if (t.stop == Stop::BodyTooLong)
    return base::Error("error reading response body for url (" + url + ")",
                       base::Error(bodyTooLong(t.request.maxBodyBytes)));
  std::string cause;
  if (t.stop == Stop::OutOfMemory) {
    cause = std::string(kTransferOutOfMemory);
  } else if (code == CURLE_OPERATION_TIMEDOUT) {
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
  // A Core whose handle or thread could not be made (no descriptor left for
  // the multi handle's wake-up pair, no thread) is not ready(), and is
  // stopped: nothing waits on it.
  Core() : multi_(curl_multi_init()) {
    if (!multi_) {
      stopped_ = true;
      return;
    }
    // One cache for every client: idle connections are kept for reuse until
    // they age out, however few requests happen to be running when one
    // finishes, and no more are opened at once than the bound (a request
    // beyond it waits in libcurl's queue, its time limit running).
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, kCachedConnections);
    curl_multi_setopt(multi_, CURLMOPT_MAX_TOTAL_CONNECTIONS, kOpenConnections);
    // Without its wake-up pair (no descriptor was left for it) the thread
    // would sleep through every queued request: such a handle is not used.
    if (curl_multi_wakeup(multi_) != CURLM_OK) {
      stopped_ = true;
      return;
    }
    try {
      thread_ = std::thread([this] { loop(); });
    } catch (const std::system_error&) {
      stopped_ = true;
      return;
    }
    ioThread_ = thread_.get_id();
  }
  ~Core() {
    stop();
    if (multi_) curl_multi_cleanup(multi_);
  }
  bool ready() const { return thread_.joinable(); }
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // Runs `job` on the I/O thread; false once the thread has stopped.
  bool post(base::Task job) {
    std::unique_lock lock(mutex_);
    if (stopped_) return false;
    push(lock, std::move(job));
    return true;
  }

  // Queues a transfer to be prepared and added to the multi handle on the I/O
  // thread; answers it at once when the transport has stopped or no memory is left.
  void start(std::unique_ptr<Transfer> transfer);

  bool onIoThread() const { return std::this_thread::get_id() == ioThread_; }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      if (stopped_) return;
      stopped_ = true;
    }
    if (multi_) curl_multi_wakeup(multi_);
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

  // The redirect the finished response asks the client to follow, if any.
  static std::optional<std::string> redirectTarget(const Transfer& t);
  // Turns the request into the next one of a redirect, once its target has
  // passed the request's check; an error ends the request.
  static base::Result<void> follow(Transfer& t, std::string_view target);

  // What becomes of a finished transfer: it is answered, or it goes on.
  enum class Next { Answer, Redirect, NextProxy };

  void finish(CURL* easy, CURLcode code) {
    auto found = active_.find(easy);
    if (found == active_.end()) return;
    Transfer& live = *found->second;
    std::optional<base::Error> failure;
    Next next = Next::Answer;
    try {
      if (code == CURLE_OK && proxyFailure(easy, live.proxy, code, {})) {
        failure = transferError(live, code);  // the proxy's refusal, not the site's answer
      } else if (code == CURLE_OK) {
        if (auto target = redirectTarget(live)) {
          auto followed = follow(live, *target);
          if (followed) {
            next = Next::Redirect;
          } else {
            failure = std::move(followed.error());
          }
        }
      } else if (code != CURLE_ABORTED_BY_CALLBACK && nextProxyHop(easy, live.proxy, code)) {
        // Its proxy is down: the next way out the plan lists, as browsers go on.
        next = Next::NextProxy;
      }
    } catch (const std::bad_alloc&) {
      failure = base::Error(std::string(kTransferOutOfMemory));
    } catch (const std::length_error&) {
      failure = base::Error(std::string(kTransferOutOfMemory));
    }
    std::unique_ptr<Transfer> t = std::move(found->second);
    active_.erase(found);
    curl_multi_remove_handle(multi_, easy);
    if (next != Next::Answer) {
      // The transfer starts afresh, on a handle of its own again: a redirect's
      // target is first given its own way out, on a worker (finding it may
      // fetch and run a script); the next proxy of the same plan needs no asking.
      giveBackHandle(std::exchange(t->easy, nullptr));
      curl_slist_free_all(std::exchange(t->headers, nullptr));
      t->response = {};
      t->sized = false;
      t->headersEnded = false;
      t->error[0] = '\0';
      if (next == Next::NextProxy) return start(std::move(t));
      return routeOnWorker(std::move(t));
    }
    base::Result<HttpResponse> result = std::unexpected(base::Error("the HTTP transport has shut down"));
    if (failure) {
      result = std::unexpected(std::move(*failure));
    } else if (code == CURLE_OK) {
      long status = 0;
      char* effective = nullptr;
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
      curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
      t->response.status = static_cast<int>(status);
      t->response.url = effective ? effective : t->request.url;
      result = std::move(t->response);
    } else if (code != CURLE_ABORTED_BY_CALLBACK) {
      try {
        result = std::unexpected(transferError(*t, code));
      } catch (const std::bad_alloc&) {
        result = std::unexpected(base::Error(std::string(kTransferOutOfMemory)));
      }
    }
    HttpCompletion done = std::move(t->done);
    giveBackHandle(std::exchange(t->easy, nullptr));
    t.reset();  // frees the client once its last request is done and the store has let it go
    done(std::move(result));
  }

  // Hands a transfer to its client's worker to find its way out, then back to start().
  void routeOnWorker(std::unique_ptr<Transfer> t);
  // Prepares a transfer and adds it to the multi handle (on the I/O thread).
  void run(std::unique_ptr<Transfer> t);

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
  CurlClient(std::shared_ptr<Core> core, HttpClientSettings settings, std::shared_ptr<ProxyResolver> proxies,
             TaskRunner& worker)
      : core_(std::move(core)), settings_(settings), proxies_(std::move(proxies)), worker_(worker) {}

  void send(HttpRequest request, HttpCompletion done) override {
    auto t = std::make_unique<Transfer>();
    t->request = std::move(request);
    t->done = std::move(done);
    t->client = shared_from_this();
    if (t->request.timeout) {
      const auto now = std::chrono::steady_clock::now();
      const auto room = std::chrono::steady_clock::time_point::max() - now;
      t->deadline = *t->request.timeout >= room ? std::chrono::steady_clock::time_point::max()
                                                 : now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                             *t->request.timeout);
    }
    // Here, on the caller's worker thread.
    route(std::move(t));
  }

  const HttpClientSettings& settings() const { return settings_; }
  TaskRunner& worker() const { return worker_; }

  // Finds the way out for the transfer's URL, then hands the transfer to the
  // I/O thread. Blocks as long as finding it takes (a script may be fetched
  // and run): never called on the I/O thread.
  void route(std::unique_ptr<Transfer> t) const {
    try {
      t->proxy = proxies_->planFor(t->request.url);
    } catch (const std::bad_alloc&) {
      return answerOutOfMemory(std::move(t));
    } catch (const std::length_error&) {
      return answerOutOfMemory(std::move(t));
    }
    core_->start(std::move(t));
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
    // Without a connect limit a connection may take as long as it takes; libcurl's
    // own default would end it after 300 s, and it knows no "never", so the
    // longest limit it takes stands for none.
    set(CURLOPT_CONNECTTIMEOUT_MS,
        settings_.connectTimeout ? milliseconds(*settings_.connectTimeout) : kNoConnectLimitMs);
    if (t.deadline)  // what is left of the request's time after the hops before this one
      set(CURLOPT_TIMEOUT_MS, milliseconds(*t.deadline - std::chrono::steady_clock::now()));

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
  HttpClientSettings settings_;
  std::shared_ptr<ProxyResolver> proxies_;
  TaskRunner& worker_;  // where a redirect's target is given its way out; outlives the transport
};

void Core::start(std::unique_ptr<Transfer> transfer) {
  std::unique_lock lock(mutex_);
  if (stopped_) {
    lock.unlock();
    auto done = std::move(transfer->done);
    transfer.reset();
    return done(std::unexpected(base::Error("the HTTP transport has shut down")));
  }
  // Held where the job and this function both reach it: a job that cannot be
  // made or queued (no memory left) leaves the transfer here, to be answered.
  // Transfers come here from workers and from the I/O thread itself (the next
  // proxy of a plan), where nothing may throw.
  std::shared_ptr<std::unique_ptr<Transfer>> held;
  try {
    held = std::make_shared<std::unique_ptr<Transfer>>(std::move(transfer));
    push(lock, [this, held] { run(std::move(*held)); });
    return;
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  if (lock.owns_lock()) lock.unlock();
  if (std::unique_ptr<Transfer> back = held ? std::move(*held) : std::move(transfer)) answerOutOfMemory(std::move(back));
}

void Core::run(std::unique_ptr<Transfer> t) {
  auto failed = [&t](base::Error e) {
    auto done = std::move(t->done);
    t.reset();
    done(std::unexpected(std::move(e)));
  };
  try {
    t->easy = takeHandle();
    auto ready = t->easy ? t->client->prepare(*t)
                         : base::fail("error building the request: the HTTP library could not start a transfer");
    if (!ready) return failed(std::move(ready.error()));
    CURL* easy = t->easy;
    auto [slot, added] = active_.emplace(easy, nullptr);
    if (CURLMcode m = curl_multi_add_handle(multi_, easy); m != CURLM_OK) {
      active_.erase(slot);
      return failed(base::Error(std::string("error sending request for url (") + t->request.url + ")",
                                base::Error(curl_multi_strerror(m))));
    }
    slot->second = std::move(t);
  } catch (const std::bad_alloc&) {
    if (t) failed(base::Error(std::string(kTransferOutOfMemory)));
  } catch (const std::length_error&) {
    if (t) failed(base::Error(std::string(kTransferOutOfMemory)));
  }
}

std::optional<std::string> Core::redirectTarget(const Transfer& t) {
  if (t.client->settings().maxRedirections == 0) return std::nullopt;
  char* target = nullptr;  // libcurl resolves the Location of a 3xx response even when it does not follow it
  if (curl_easy_getinfo(t.easy, CURLINFO_REDIRECT_URL, &target) != CURLE_OK || !target) return std::nullopt;
  return std::string(target);
}

base::Result<void> Core::follow(Transfer& t, std::string_view target) {
  HttpRequest& r = t.request;
  char* effective = nullptr;
  curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &effective);
  const std::string from = effective ? effective : r.url;
  if (t.hops >= t.client->settings().maxRedirections)
    return std::unexpected(
        base::Error("error following redirect for url (" + from + ")", base::Error("too many redirects")));
  std::string to(target);
  if (r.checkRedirect) {
    auto checked = r.checkRedirect(target);
    if (!checked) return std::unexpected(std::move(checked.error()));
    to = std::move(*checked);
  }

  // As a browser does: 303 asks for a GET (of anything but HEAD), and a POST
  // answered by 301 or 302 becomes a GET; the body and what describes it go.
  long status = 0;
  curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
  const bool toGet = (status == 303 && r.method != "HEAD") || ((status == 301 || status == 302) && r.method == "POST");
  auto drop = [&r](auto names) {
    std::erase_if(r.headers, [&](const auto& h) {
      return std::any_of(names.begin(), names.end(),
                         [&](std::string_view n) { return curl_strequal(h.first.c_str(), std::string(n).c_str()); });
    });
  };
  if (toGet) {
    r.method = "GET";
    r.body.reset();
    drop(kBodyHeaders);
  }
  if (!sameOrigin(from, to)) drop(kOriginCredentials);
  r.url = std::move(to);
  ++t.hops;
  return {};
}

void Core::routeOnWorker(std::unique_ptr<Transfer> t) {
  // The transfer is held where both sides reach it: a task that cannot be
  // made or queued leaves it here, to be answered.
  std::shared_ptr<std::unique_ptr<Transfer>> held;
  try {
    held = std::make_shared<std::unique_ptr<Transfer>>(std::move(t));
    TaskRunner& worker = (*held)->client->worker();
    worker.post([held] {
      std::unique_ptr<Transfer> mine = std::move(*held);
      const std::shared_ptr<CurlClient> client = mine->client;
      client->route(std::move(mine));
    });
    return;
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  if (std::unique_ptr<Transfer> back = held ? std::move(*held) : std::move(t)) answerOutOfMemory(std::move(back));
}

// The HTTP library and the transfers' thread start with the first client,
// not with the program: most runs send no request for a while, or never.
class CurlTransport final : public HttpTransport {
 public:
  CurlTransport(std::shared_ptr<ProxyResolver> proxies, TaskRunner& worker)
      : proxies_(std::move(proxies)), worker_(worker) {}
  ~CurlTransport() override {
    if (core_) core_->stop();
  }
  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;

  base::Result<std::shared_ptr<HttpClient>> createClient(const HttpClientSettings& settings) override {
    std::shared_ptr<Core> core;
    {
      // A start that failed (no descriptor, no thread) is tried again by the next client.
      std::lock_guard lock(mutex_);
      if (!core_ || !core_->ready()) {
        initialiseCurl();
        core_ = std::make_shared<Core>();
      }
      if (!core_->ready())
        return base::fail("error building the client: the HTTP library could not start (no descriptor or thread left)");
      core = core_;
    }
    return std::make_shared<CurlClient>(std::move(core), settings, proxies_, worker_);
  }

 private:
  std::mutex mutex_;  // guards core_
  std::shared_ptr<Core> core_;  // made by the first client
  std::shared_ptr<ProxyResolver> proxies_;
  TaskRunner& worker_;
};

}  // namespace

std::string bodyTooLong(std::uint64_t limit) {
  return "the response body is longer than " + std::to_string(limit) + " bytes, the most this request takes";
}

std::shared_ptr<HttpTransport> createCurlTransport(TaskRunner& worker) {
  return createCurlTransportThrough(createSystemProxyResolver(), worker);
}

std::shared_ptr<HttpTransport> createCurlTransportThrough(std::shared_ptr<ProxyResolver> proxies, TaskRunner& worker) {
  return std::make_shared<CurlTransport>(std::move(proxies), worker);
}

}  // namespace korvel::platform
