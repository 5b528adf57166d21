// The Local pages' rules, kept apart from drawing so tables can test them.

#include "vesk-client-ui/ui/engineering/local_logic.hpp"

#include <algorithm>
#include <cmath>

#include "oslayer/text.hpp"
#include "oslayer/utf8.hpp"

namespace vesk_client_ui::ui::engineering {

std::uint32_t donut_percent(float fraction) noexcept {
  // A NaN would pass through the clamp unchanged, and converting it to an integer is undefined, so
  // it is caught first. Other values are limited to 0 to 100: 0.125 becomes 12.5 and rounds to 13,
  // and 1.7 becomes 100.
  if (std::isnan(fraction)) return 0;
  // std::round rounds half away from zero.
  return static_cast<std::uint32_t>(std::round(std::clamp(fraction, 0.0f, 1.0f) * 100.0f));
}

// Strictly above the limit: a cache exactly at it doesn't warn.
bool cache_fraction_warns(float fraction) noexcept { return fraction > kCacheWarnFraction; }

float cache_fraction(std::uint64_t used, std::uint64_t max) noexcept {
  // A limit of zero would divide by zero; it reads as an empty cache instead. Use above the limit
  // is capped, so 150 of 100 gives 1.
  if (max == 0) return 0.0f;
  return std::min(static_cast<float>(used) / static_cast<float>(max), 1.0f);
}

// An unset reason means nothing here blocks the button. A stopped agent outranks the other causes.
AgentButtonReasons agent_button_reasons(bool running, bool has_workspace, bool busy, bool portuguese) noexcept {
  const std::string_view in_progress = portuguese ? "Operação em andamento..." : "Operation in progress...";
  AgentButtonReasons out;
  if (!running) {
    out.prune = portuguese ? "Inicie o Agente VFS primeiro para limpar o cache" : "Start the VFS Agent first to prune cache";
    out.hydrate = portuguese ? "Inicie o Agente VFS primeiro para baixar arquivos offline"
                             : "Start the VFS Agent first to hydrate files";
    return out;
  }
  if (busy) out.prune = in_progress;
  // A missing workspace outranks the busy state for hydrating, while pruning doesn't need a
  // workspace at all.
  if (!has_workspace)
    out.hydrate = portuguese ? "Abra um workspace primeiro para hidratar" : "Open a workspace first to hydrate";
  else if (busy)
    out.hydrate = in_progress;
  return out;
}

// Characters include the line breaks; "a\n\n#b\nc" gives 7 characters, 4 lines and 2 rules.
IgnoreCounters ignore_counters(std::string_view text) {
  IgnoreCounters out;
  for (std::size_t pos = 0; pos < text.size();) {
    oslayer::utf8::next(text, pos);  // an invalid byte counts as one character
    ++out.chars;
  }
  std::size_t start = 0;
  // A final line feed opens no extra line, so "a\n" is one line.
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ++out.lines;
    const std::string_view rule = oslayer::text::trim_unicode_space(line);
    // Tested after trimming, so an indented "#" line is a comment too.
    if (!rule.empty() && rule.front() != '#') {
      ++out.rules;
      // Only the listed rules are capped; the count goes on.
      if (out.first_rules.size() < kListedIgnoreRules) out.first_rules.emplace_back(rule);
    }
    start = next;
  }
  return out;
}

std::optional<std::string_view> sandbox_hint(std::string_view user, std::string_view path, bool portuguese) noexcept {
  // Text made only of spaces counts as missing.
  if (oslayer::text::trim_unicode_space(user).empty() || oslayer::text::trim_unicode_space(path).empty())
    return portuguese ? "Informe um usuário e um caminho para simular" : "Enter both a username and a path to simulate";
  return std::nullopt;
}

}  // namespace vesk_client_ui::ui::engineering
