/*
 * Runs an update request with libcurl on a thread of its own and lets a coroutine read the answer
 * piece by piece. UpdateHttpClient::get starts the thread and waits for the head; next_chunk then
 * takes body events from a bounded queue, which holds the thread back when the reader is slow.
 * Redirects are followed by hand so that each target is checked before it is requested. One
 * deadline covers the whole chain. Destroying the response aborts the transfer and joins its
 * thread.
 */
#include "vesk-client/updater/http.hpp"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <curl/curl.h>
#include <fmt/format.h>

#include "oslayer/text.hpp"

namespace vesk_client::updater {

namespace url = vesk_core::url;
using vesk_core::error::CoreError;
using vesk_core::CoreResult;

bool is_update_loopback_host(const url::Url& u) {
  return u.host && (*u.host == "localhost" || *u.host == "127.0.0.1" || *u.host == "[::1]");
}

// Accepts https for any host and http for the local machine alone. Other http addresses give
// access_denied, while other schemes and unreadable text give invalid_argument. Surrounding space
// is trimmed before parsing.
CoreResult<url::Url> require_https_update_url(std::string_view text) {
  auto parsed = url::parse(oslayer::text::trim_unicode_space(text));
  if (!parsed) {
    return vesk_core::fail(CoreError::invalid_argument(
        fmt::format("Invalid update URL '{}': {}", text, url::describe(parsed.error()))));
  }
  if (parsed->scheme == "https") return std::move(*parsed);
  if (parsed->scheme == "http") {
    if (is_update_loopback_host(*parsed)) return std::move(*parsed);
    return vesk_core::fail(CoreError::access_denied(fmt::format("Refusing insecure non-HTTPS update URL: {}", text)));
  }
  return vesk_core::fail(CoreError::invalid_argument(fmt::format("Unsupported update URL scheme '{}'", parsed->scheme)));
}

// Returns nothing when the redirect may be followed, otherwise the text of the refusal.
// `requested` counts the requests already sent, the first one included, so a limit of N allows N
// requests in all. The count is checked first, so a chain that is too long is refused even if its
// target is https.
std::optional<std::string_view> decide_update_redirect(const url::Url& target, std::size_t requested) {
  if (requested >= kRedirectLimit) return kTooManyRedirects;
  if (target.scheme == "https") return std::nullopt;
  if (target.scheme == "http" && is_update_loopback_host(target)) return std::nullopt;
  return kBlockedRedirect;
}

namespace {

std::mutex g_trust_mutex;
std::filesystem::path g_trust_roots;

constexpr std::size_t kChunkBytes = 64 * 1024;
// Bounds the memory a slow reader can cause to pile up: eight pieces of 64 KiB come to 512 KiB.
constexpr std::size_t kQueuedChunks = 8;

// What the transfer's thread hands to the reader. A transfer that is not aborted sends one Head,
// then Data pieces, then End; an Error can take the place of whatever would come next.
struct Event {
  enum class Kind : std::uint8_t { Head, Data, End, Error };
  Kind kind = Kind::End;
  int status = 0;
  std::optional<std::uint64_t> length;
  std::string text;  // the body bytes, the answering address or the error
};

bool is_redirect_status(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Digits only: an empty text, a sign or a space gives nothing. The test before the multiplication
// stops overflow: 18446744073709551615 is accepted, while the same number ending in 6 gives
// nothing.
std::optional<std::uint64_t> parse_u64(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// `location` resolved against `base` with libcurl's URL API.
std::optional<std::string> resolve_location(const std::string& base, const std::string& location) {
  // Setting a relative URL on a handle that already holds one resolves it, so a base path of /a/b
  // with the location c gives /a/c. Schemes libcurl does not support are let through here, so that
  // decide_update_redirect is the one to refuse them.
  CURLU* u = curl_url();
  if (u == nullptr) return std::nullopt;
  std::optional<std::string> out;
  if (curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
      curl_url_set(u, CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* text = nullptr;
    if (curl_url_get(u, CURLUPART_URL, &text, 0) == CURLUE_OK && text != nullptr) out = std::string(text);
    curl_free(text);
  }
  curl_url_cleanup(u);
  return out;
}

CoreResult<void> global_init() {
  // A static local runs the init once, even when threads race, and keeps its result: after a
  // failure, later calls report the same error without trying again.
  static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (rc != CURLE_OK) {
    return vesk_core::fail(CoreError::network(fmt::format("HTTP client init failed: {}", curl_easy_strerror(rc))));
  }
  return {};
}

}  // namespace

void set_update_trust_roots_file(std::filesystem::path path) {
  std::lock_guard lock(g_trust_mutex);
  g_trust_roots = std::move(path);
}

// Returns a copy made under the lock. get() stores it in the transfer, so a later change affects
// new requests only.
std::filesystem::path update_trust_roots_file() {
  std::lock_guard lock(g_trust_mutex);
  return g_trust_roots;
}

// The state shared by the transfer's thread (the producer) and the task that
// reads the response (the consumer).
struct UpdateHttpResponse::Transfer {
  runtime::Executor executor;
  std::chrono::steady_clock::time_point deadline;
  std::filesystem::path trust_roots;

  // Guards queue and wake, and is held while aborted is set. The per-response fields below need no
  // lock, as they belong to the transfer's thread once it runs.
  std::mutex mutex;
  std::condition_variable room;
  std::deque<Event> queue;
  std::atomic<bool> aborted{false};
  // Holds one waiter, so only one task may read a response at a time.
  std::function<void()> wake;  // the consumer's wait, when it waits
  std::thread thread;

  int status = 0;
  std::optional<std::uint64_t> length;
  std::string url;
  // Owns the bytes behind the span that next_chunk returned; the next Data event overwrites them.
  std::string chunk;  // the piece last handed out

  // Per response of the chain.
  int hop_status = 0;
  std::optional<std::string> location;
  std::optional<std::uint64_t> hop_length;
  bool redirecting = false;
  bool head_sent = false;
  std::string current;

  ~Transfer() { stop(); }

  // May be called more than once, since a thread already joined is skipped. It must not run on the
  // transfer's own thread, which cannot join itself.
  void stop() {
    {
      // The flag is set under the mutex so that push cannot test it, miss the change and then
      // sleep through the notify.
      std::lock_guard lock(mutex);
      aborted = true;
    }
    room.notify_all();
    if (thread.joinable()) thread.join();
  }

  // Blocks the transfer's thread while the queue is full.
  bool push(Event e) {
    std::unique_lock lock(mutex);
    // An abort ends the wait too; otherwise stop() would join a thread that is blocked on a full
    // queue with nobody reading.
    room.wait(lock, [&] { return aborted.load() || queue.size() < kQueuedChunks; });
    if (aborted) return false;
    queue.push_back(std::move(e));
    if (wake) {
      // Cleared before the call because a waiter may be resumed just once. Calling it with the
      // mutex held works because it only posts the handler and does not run it here.
      auto w = std::move(wake);
      wake = nullptr;
      w();
    }
    return true;
  }

  // libcurl calls this once per header line, with the blank line that ends the head included.
  // Returning anything but the full length makes libcurl fail the transfer, which is how an abort
  // gets out of here.
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      // A new response (an interim 1xx one comes before the final).
      t->hop_status = 0;
      t->location.reset();
      t->hop_length.reset();
      const std::size_t sp = line.find(' ');
      if (sp != std::string_view::npos) {
        // Takes the three characters after the first space: "HTTP/1.1 302 Found" gives 302. If
        // they are not all digits the status stays 0.
        if (auto v = parse_u64(line.substr(sp + 1, 3))) t->hop_status = static_cast<int>(*v);
      }
      return n;
    }
    if (line.empty()) {
      if (t->hop_status >= 100 && t->hop_status < 200) return n;
      // A redirect status without a Location header cannot be followed, so it is handed to the
      // reader as the final answer.
      t->redirecting = is_redirect_status(t->hop_status) && t->location.has_value();
      if (!t->redirecting) {
        t->head_sent = true;
        Event head{Event::Kind::Head, t->hop_status, t->hop_length, t->current};
        if (!t->push(std::move(head))) return 0;
      }
      return n;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = oslayer::text::trim_unicode_space(line.substr(colon + 1));
    if (oslayer::text::eq_ignore_ascii_case(name, "location")) {
      t->location = std::string(value);
    } else if (oslayer::text::eq_ignore_ascii_case(name, "content-length")) {
      // A length that is not a plain number counts as not given.
      t->hop_length = parse_u64(value);
    }
    return n;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    // Reports the bytes as taken so that libcurl finishes this response normally and run() can go
    // on to the next address.
    if (t->redirecting) return n;  // a redirect's body is not wanted
    if (n == 0) return 0;
    if (!t->push(Event{Event::Kind::Data, 0, std::nullopt, std::string(data, n)})) return 0;
    return n;
  }

  // A nonzero result makes libcurl stop. This is what ends a transfer that receives nothing, where
  // neither of the other callbacks would run.
  static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(user)->aborted.load() ? 1 : 0;
  }

  void fail(std::string text) { push(Event{Event::Kind::Error, 0, std::nullopt, std::move(text)}); }

  // The body of the transfer's thread. Each turn of the loop sends one request and ends in a
  // failure, an End event or a new address in `current`. After an abort it pushes nothing, as
  // nobody reads the queue any more.
  void run() {
    CURL* easy = curl_easy_init();
    if (easy == nullptr) {
      fail("HTTP client init failed: curl_easy_init");
      return;
    }
    std::size_t requested = 0;
    char errors[CURL_ERROR_SIZE];
    for (;;) {
      ++requested;
      hop_status = 0;
      location.reset();
      hop_length.reset();
      redirecting = false;
      head_sent = false;
      errors[0] = '\0';

      // The time left shrinks with each redirect. Zero must not reach libcurl, which reads a
      // timeout of 0 as no limit.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        fail("Operation timed out before the request could be sent");
        break;
      }
      // Clears the options of the previous turn, so all of them are set again below. Open
      // connections are kept and can be reused.
      curl_easy_reset(easy);
      curl_easy_setopt(easy, CURLOPT_URL, current.c_str());
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
      curl_easy_setopt(easy, CURLOPT_USERAGENT, std::string(kUserAgent).c_str());
      curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
      curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
      // libcurl must not follow redirects by itself, or their targets would skip
      // decide_update_redirect.
      curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
      curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
      // The local machine is never reached through a proxy.
      curl_easy_setopt(easy, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
      curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
      curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, static_cast<long>(kChunkBytes));
      curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errors);
      curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
      curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
      curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
      curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
      // The progress callback is called only when progress is switched on, so an abort depends on
      // this option.
      curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
      curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
      curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
      if (!trust_roots.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, trust_roots.c_str());

      const CURLcode rc = curl_easy_perform(easy);
      if (aborted) break;
      if (rc != CURLE_OK) {
        // The error buffer holds more detail than the general text for the code, but libcurl may
        // leave it empty.
        fail(errors[0] != '\0' ? std::string(errors) : std::string(curl_easy_strerror(rc)));
        break;
      }
      if (!redirecting) {
        if (!head_sent) {
          // A response that ended inside its head.
          fail("The server's response ended before its headers did");
          break;
        }
        push(Event{Event::Kind::End, 0, std::nullopt, {}});
        break;
      }
      const auto next = resolve_location(current, *location);
      if (!next) {
        fail(fmt::format("Invalid redirect location '{}'", *location));
        break;
      }
      const auto target = url::parse(*next);
      if (!target) {
        fail(fmt::format("Invalid redirect location '{}': {}", *next, url::describe(target.error())));
        break;
      }
      if (auto stop_text = decide_update_redirect(*target, requested)) {
        fail(std::string(*stop_text));
        break;
      }
      // The parsed form is what was checked, so that form is also what gets requested.
      current = target->href();
    }
    curl_easy_cleanup(easy);
  }

  // The consumer's side: the next event, suspending while none is queued.
  runtime::Task<Event> next() {
    for (;;) {
      {
        std::lock_guard lock(mutex);
        if (!queue.empty()) {
          Event e = std::move(queue.front());
          queue.pop_front();
          // Taking an event makes room, so a thread waiting in push can go on.
          room.notify_all();
          co_return e;
        }
      }
      co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
          [this](auto handler) {
            auto ex = asio::get_associated_executor(handler, executor);
            // std::function needs something that can be copied and the handler can only be moved,
            // so it is shared through a pointer.
            auto h = std::make_shared<decltype(handler)>(std::move(handler));
            auto fire = [h, ex]() { asio::post(ex, [h]() { std::move (*h)(); }); };
            std::lock_guard lock(mutex);
            // An event may have arrived since the first look. Testing again under the lock that
            // push takes means it is either seen here or finds `wake` set, so no wake-up is lost.
            if (!queue.empty()) {
              fire();
            } else {
              wake = std::move(fire);
            }
          },
          asio::use_awaitable);
    }
  }
};

UpdateHttpResponse::UpdateHttpResponse(std::shared_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
UpdateHttpResponse::~UpdateHttpResponse() {
  if (transfer_) transfer_->stop();
}
UpdateHttpResponse::UpdateHttpResponse(UpdateHttpResponse&&) noexcept = default;
// The old transfer is stopped before the new one is taken over, so its thread does not outlive the
// assignment.
UpdateHttpResponse& UpdateHttpResponse::operator=(UpdateHttpResponse&& other) noexcept {
  if (this != &other) {
    if (transfer_) transfer_->stop();
    transfer_ = std::move(other.transfer_);
  }
  return *this;
}

// This and the two accessors below read the transfer directly, so they must not be called on a
// response that was moved from.
int UpdateHttpResponse::status() const { return transfer_->status; }
std::optional<std::uint64_t> UpdateHttpResponse::content_length() const { return transfer_->length; }
const std::string& UpdateHttpResponse::url() const { return transfer_->url; }

// An empty optional marks the end of the body. Stop calling after that or after an error: the
// thread has pushed its last event, and another call would wait for one that does not come. The
// returned span is valid until the next piece is read or the response is destroyed.
runtime::Task<std::expected<std::optional<std::span<const std::uint8_t>>, std::string>> UpdateHttpResponse::next_chunk() {
  Event e = co_await transfer_->next();
  switch (e.kind) {
    case Event::Kind::Data:
      transfer_->chunk = std::move(e.text);
      co_return std::optional<std::span<const std::uint8_t>>(std::span<const std::uint8_t>(
          reinterpret_cast<const std::uint8_t*>(transfer_->chunk.data()), transfer_->chunk.size()));
    case Event::Kind::Error:
      co_return std::unexpected(std::move(e.text));
    case Event::Kind::End:
    case Event::Kind::Head:
      break;
  }
  co_return std::optional<std::span<const std::uint8_t>>();
}

runtime::Task<std::expected<UpdateHttpResponse, std::string>> UpdateHttpClient::get(const url::Url& address) const {
  auto transfer = std::make_shared<UpdateHttpResponse::Transfer>();
  transfer->executor = co_await asio::this_coro::executor;
  transfer->deadline = std::chrono::steady_clock::now() + timeout_;
  transfer->trust_roots = update_trust_roots_file();
  transfer->current = address.href();
  // All fields the thread reads are set before this line. The raw pointer holds because the
  // Transfer's destructor joins the thread before the fields go away.
  transfer->thread = std::thread([t = transfer.get()] { t->run(); });
  // Built before the first wait, so that a return with an error also stops the thread.
  UpdateHttpResponse response(transfer);

  Event first = co_await transfer->next();
  if (first.kind == Event::Kind::Error) co_return std::unexpected(std::move(first.text));
  if (first.kind != Event::Kind::Head) co_return std::unexpected(std::string("The response had no head"));
  transfer->status = first.status;
  transfer->length = first.length;
  transfer->url = std::move(first.text);
  co_return std::move(response);
}

CoreResult<UpdateHttpClient> update_http_client(std::chrono::seconds timeout) {
  VESK_TRY(global_init());
  // Tries out a handle so that a broken libcurl shows up here as an error, before a request is
  // made.
  CURL* probe = curl_easy_init();
  if (probe == nullptr) return vesk_core::fail(CoreError::network("HTTP client init failed: curl_easy_init failed"));
  curl_easy_cleanup(probe);
  return UpdateHttpClient(timeout);
}

}  // namespace vesk_client::updater
