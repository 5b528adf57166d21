#include "oslayer/dialogs.hpp"

#include <deque>
#include <mutex>
#include <utility>

namespace oslayer::dialogs {

namespace {

std::mutex g_mutex;
std::deque<std::vector<std::filesystem::path>> g_answers;
std::size_t g_shown = 0;

}  // namespace

std::vector<std::filesystem::path> take_next_answer() {
  std::lock_guard lock(g_mutex);
  ++g_shown;
  if (g_answers.empty()) return {};
  auto answer = std::move(g_answers.front());
  g_answers.pop_front();
  return answer;
}

std::vector<std::filesystem::path> pick_files(std::string_view, const std::optional<std::filesystem::path>&,
                                              const std::vector<FileFilter>&, bool multiple) {
  auto answer = take_next_answer();
  if (!multiple && answer.size() > 1) answer.resize(1);
  return answer;
}

std::optional<std::filesystem::path> pick_folder(std::string_view, const std::optional<std::filesystem::path>&) {
  auto answer = take_next_answer();
  if (answer.empty()) return std::nullopt;
  return answer.front();
}

void script_answers(std::vector<std::vector<std::filesystem::path>> answers) {
  std::lock_guard lock(g_mutex);
  g_answers.assign(std::make_move_iterator(answers.begin()), std::make_move_iterator(answers.end()));
}

std::size_t take_shown_count() {
  std::lock_guard lock(g_mutex);
  return std::exchange(g_shown, 0);
}

}  // namespace oslayer::dialogs
