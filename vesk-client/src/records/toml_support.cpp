#include "toml_support.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include <fmt/format.h>

namespace vesk_client::records::toml_support {

namespace {

using vesk_core::error::CoreError;
using vesk_core::fail;

std::string at(const toml::source_region& where) {
  if (where.begin.line == 0) return {};
  return fmt::format(" at line {} column {}", where.begin.line, where.begin.column);
}

std::string quoted_text(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::string found_text(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::boolean: return fmt::format("boolean `{}`", node.as_boolean()->get());
    case toml::node_type::integer: return fmt::format("integer `{}`", node.as_integer()->get());
    case toml::node_type::floating_point: return fmt::format("floating point `{}`", node.as_floating_point()->get());
    case toml::node_type::string: return fmt::format("string {}", quoted_text(node.as_string()->get()));
    case toml::node_type::table: return "map";
    case toml::node_type::array: return "sequence";
    case toml::node_type::date:
    case toml::node_type::time:
    case toml::node_type::date_time: return "datetime";
    case toml::node_type::none: break;
  }
  return "unknown value";
}

}  // namespace

vesk_core::CoreResult<toml::table> parse_document(std::string_view text) {
  vesk_authz::toml_guard::take_assert_fired();
  toml::parse_result parsed = toml::parse(text);
  if (vesk_authz::toml_guard::take_assert_fired()) {
    return fail(CoreError::serialization("malformed TOML document"));
  }
  if (!parsed) {
    const toml::parse_error& error = parsed.error();
    return fail(CoreError::serialization(fmt::format("{}{}", error.description(), at(error.source()))));
  }
  return std::move(parsed).table();
}

CoreError invalid_type(const toml::node& found, std::string_view expected) {
  return CoreError::serialization(
      fmt::format("invalid type: {}, expected {}{}", found_text(found), expected, at(found.source())));
}

CoreError missing_field(std::string_view name, const toml::node* where) {
  return CoreError::serialization(fmt::format("missing field `{}`{}", name, where ? at(where->source()) : ""));
}

std::vector<std::pair<std::string_view, const toml::node*>> in_document_order(const toml::table& table) {
  std::vector<std::pair<std::string_view, const toml::node*>> entries;
  entries.reserve(table.size());
  for (auto&& [key, value] : table) entries.emplace_back(key.str(), &value);
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    const auto& pa = a.second->source().begin;
    const auto& pb = b.second->source().begin;
    return pa.line != pb.line ? pa.line < pb.line : pa.column < pb.column;
  });
  return entries;
}

vesk_core::CoreResult<bool> read_bool(const toml::node& node) {
  if (const auto* b = node.as_boolean()) return b->get();
  return fail(invalid_type(node, "a boolean"));
}

vesk_core::CoreResult<std::uint32_t> read_u32(const toml::node& node) {
  const auto* i = node.as_integer();
  if (i == nullptr) return fail(invalid_type(node, "u32"));
  const std::int64_t v = i->get();
  if (v < 0 || v > std::int64_t{std::numeric_limits<std::uint32_t>::max()}) {
    return fail(CoreError::serialization(
        fmt::format("invalid value: integer `{}`, expected u32{}", v, at(node.source()))));
  }
  return static_cast<std::uint32_t>(v);
}

vesk_core::CoreResult<std::string> read_string(const toml::node& node) {
  if (const auto* s = node.as_string()) return s->get();
  return fail(invalid_type(node, "a string"));
}

vesk_core::CoreResult<std::vector<std::string>> read_string_list(const toml::node& node) {
  const auto* array = node.as_array();
  if (array == nullptr) return fail(invalid_type(node, "a sequence"));
  std::vector<std::string> out;
  out.reserve(array->size());
  for (const toml::node& element : *array) out.push_back(VESK_TRY(read_string(element)));
  return out;
}

}  // namespace vesk_client::records::toml_support
