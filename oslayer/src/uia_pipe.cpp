// The pipe reader of real runs and its client.
#include "oslayer/uia_pipe.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <thread>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <fmt/format.h>

#include "oslayer/pipe.hpp"
#include "oslayer/thread.hpp"
#include "oslayer/utf16.hpp"
#include "oslayer/win32/window.hpp"

namespace oslayer::uia_pipe {

namespace {

constexpr std::string_view kElementTag = "element";
constexpr std::string_view kEndTag = "end";
constexpr std::string_view kErrorTag = "error";

void escape_into(std::string& out, std::string_view field) {
  for (const char c : field) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
}

// The fields of an escaped line; none when an escape is unknown or cut off.
std::optional<std::vector<std::string>> split_fields(std::string_view text) {
  std::vector<std::string> fields(1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\t') {
      fields.emplace_back();
    } else if (c != '\\') {
      fields.back() += c;
    } else {
      if (++i == text.size()) return std::nullopt;
      switch (text[i]) {
        case '\\': fields.back() += '\\'; break;
        case 't': fields.back() += '\t'; break;
        case 'r': fields.back() += '\r'; break;
        case 'n': fields.back() += '\n'; break;
        default: return std::nullopt;
      }
    }
  }
  return fields;
}

template <class N>
bool number_of(const std::string& text, N& out) {
  const char* end = text.data() + text.size();
  const auto [p, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc() && p == end && !text.empty();
}

std::string error_line(std::string_view text) {
  std::string out(kErrorTag);
  out += '\t';
  escape_into(out, text);
  out += '\n';
  return out;
}

}  // namespace

std::string pipe_name(std::int64_t pid) { return fmt::format("vesk-uia-{}", pid); }

std::string format_line(const TreeLine& line) {
  std::string out = fmt::format("{}\t{}\t", line.depth, line.control_type);
  escape_into(out, line.automation_id);
  out += '\t';
  escape_into(out, line.name);
  out += '\t';
  escape_into(out, line.value);
  if (line.bounds) {
    const auto& b = *line.bounds;
    out += fmt::format("\t{},{},{},{}", b[0], b[1], b[2], b[3]);
  }
  return out;
}

std::optional<TreeLine> parse_line(std::string_view text) {
  auto fields = split_fields(text);
  if (!fields || (fields->size() != 5 && fields->size() != 6)) return std::nullopt;
  TreeLine line;
  if (!number_of((*fields)[0], line.depth) || !number_of((*fields)[1], line.control_type)) return std::nullopt;
  line.automation_id = std::move((*fields)[2]);
  line.name = std::move((*fields)[3]);
  line.value = std::move((*fields)[4]);
  if (fields->size() == 6) {
    std::array<std::int64_t, 4> b{};
    std::string_view rest = (*fields)[5];
    for (std::size_t i = 0; i < 4; ++i) {
      const std::size_t comma = i < 3 ? rest.find(',') : rest.size();
      if (comma == std::string_view::npos || !number_of(std::string(rest.substr(0, comma)), b[i])) return std::nullopt;
      rest = i < 3 ? rest.substr(comma + 1) : std::string_view{};
    }
    line.bounds = b;
  }
  return line;
}

struct Reader::Impl {
  std::string name;
  asio::io_context io;
  std::optional<pipe::Listener> listener;
  uia_core::RootHandoff roots;
  std::thread thread;

  // The answer to one request text.
  std::string answer(std::string_view title) {
    const std::u16string units = utf16::to_units(title);
    const win32::HWND hwnd = win32::FindWindowW(nullptr, units.c_str());
    if (hwnd == nullptr) return error_line(fmt::format("no window titled \"{}\"", title));
    auto root = uia_core::root_of(hwnd, roots, kRootLimit);
    if (!root) return error_line("the window gave no automation root");
    std::string out;
    for (const uia_core::Element& e : uia_core::walk(root.get())) {
      out += kElementTag;
      out += '\t';
      TreeLine line{e.depth, e.control_type, e.automation_id, e.name, e.value, std::nullopt};
      if (e.bounds) {
        const auto whole = [](double v) {
          return std::isfinite(v) ? static_cast<std::int64_t>(std::llround(std::clamp(v, -1.0e15, 1.0e15))) : 0;
        };
        line.bounds = std::array<std::int64_t, 4>{whole((*e.bounds)[0]), whole((*e.bounds)[1]),
                                                  whole((*e.bounds)[2]), whole((*e.bounds)[3])};
      }
      out += format_line(line);
      out += '\n';
    }
    out += kEndTag;
    out += '\n';
    return out;
  }

  asio::awaitable<void> serve(pipe::Stream stream) {
    const auto deadline = pipe::Clock::now() + kRequestLimit;
    // The request is read whoever asks: closing on unread bytes would reset
    // the connection before the refusal arrives.
    std::string request;
    std::uint8_t buf[512];
    bool complete = false;
    while (!complete && request.size() <= kMaxRequest) {
      auto n = co_await stream.read_some(buf, deadline);
      if (!n || *n == 0) co_return;  // gone, or too slow: nobody to answer
      request.append(reinterpret_cast<const char*>(buf), *n);
      complete = request.find('\n') != std::string::npos;
    }
    std::string reply;
    const auto peer = stream.peer_identity();
    if (!peer || !pipe::is_current_user_or_local_system(*peer)) {
      reply = error_line("access denied");
    } else if (!complete) {
      reply = error_line("request too long");
    } else {
      request.resize(request.find('\n'));
      if (!request.empty() && request.back() == '\r') request.pop_back();
      reply = answer(request);
    }
    const file::Bytes part(reinterpret_cast<const std::uint8_t*>(reply.data()), reply.size());
    (void)co_await stream.write_all(std::span(&part, 1), pipe::Clock::now() + kRequestLimit);
    stream.close();
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto stream = co_await listener->accept();
      if (!stream) co_return;  // closed
      // Each client on its own: a slow one holds up nobody else.
      asio::co_spawn(io, serve(std::move(*stream)), asio::detached);
    }
  }
};

std::unique_ptr<Reader> Reader::start() {
  auto impl = std::make_unique<Impl>();
  impl->name = pipe_name(::getpid());
  auto listener = pipe::Listener::create(impl->io.get_executor(), impl->name);
  if (!listener) return nullptr;
  impl->listener.emplace(std::move(*listener));
  std::unique_ptr<Reader> reader(new Reader(std::move(impl)));
  if (!uia_core::install(*reader)) return nullptr;
  Impl& i = *reader->impl_;
  asio::co_spawn(i.io, i.accept_loop(), asio::detached);
  i.thread = std::thread([&i] { i.io.run(); });
  thread::set_name(i.thread, "vesk-uia-reader");
  return reader;
}

Reader::Reader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Reader::~Reader() {
  uia_core::uninstall(*this);
  impl_->io.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
  impl_->listener.reset();
}

const std::string& Reader::name() const { return impl_->name; }

LRESULT Reader::return_raw_element_provider(HWND, uia::IRawElementProviderSimple* p) {
  return impl_->roots.hand_over(p);
}

std::expected<std::vector<TreeLine>, std::string> read_tree(std::int64_t pid, std::string_view title,
                                                            std::chrono::milliseconds limit) {
  const auto deadline = pipe::Clock::now() + limit;
  auto stream = pipe::connect_sync(pipe_name(pid));
  if (!stream) {
    if (stream.error().os_code == win_error::kFileNotFound) return std::unexpected(fmt::format("no reader in process {}", pid));
    return std::unexpected(fmt::format("cannot reach the reader of process {}: {}", pid, stream.error().text));
  }
  std::string request(title);
  request += '\n';
  for (std::size_t sent = 0; sent < request.size();) {
    const auto t = stream->write_some(
        file::Bytes(reinterpret_cast<const std::uint8_t*>(request.data()) + sent, request.size() - sent), deadline);
    if (t.timed_out) return std::unexpected("the reader did not take the request in time");
    if (t.win_error != 0) return std::unexpected(fmt::format("the request failed (error {})", t.win_error));
    sent += t.bytes;
  }
  std::string answer;
  std::uint8_t buf[4096];
  for (;;) {
    const auto t = stream->read_some(buf, deadline);
    if (t.timed_out) return std::unexpected("the reader did not answer in time");
    if (t.win_error != 0) return std::unexpected(fmt::format("reading the answer failed (error {})", t.win_error));
    if (t.bytes == 0) break;
    answer.append(reinterpret_cast<const char*>(buf), t.bytes);
  }
  std::vector<TreeLine> lines;
  std::size_t at = 0;
  while (at < answer.size()) {
    const std::size_t end = answer.find('\n', at);
    if (end == std::string::npos) break;
    const std::string_view line(answer.data() + at, end - at);
    at = end + 1;
    const std::size_t tab = line.find('\t');
    const std::string_view tag = line.substr(0, tab);
    const std::string_view rest = tab == std::string_view::npos ? std::string_view() : line.substr(tab + 1);
    if (tag == kEndTag) return lines;
    if (tag == kErrorTag) {
      auto fields = split_fields(rest);
      return std::unexpected(fields && !fields->empty() ? (*fields)[0] : std::string(rest));
    }
    auto parsed = tag == kElementTag ? parse_line(rest) : std::nullopt;
    if (!parsed) return std::unexpected("the reader's answer is malformed");
    lines.push_back(std::move(*parsed));
  }
  return std::unexpected("the reader's answer ended early");
}

}  // namespace oslayer::uia_pipe
