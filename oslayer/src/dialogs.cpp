/*
 * Asks the user for files or a folder by running zenity or kdialog as a child process and reading
 * the chosen paths from its output. Both public pickers fill a Request and hand it to ask, which
 * takes a queued answer while a script is active and otherwise finds a chooser, builds its command
 * line and runs it. A cancelled dialog, a missing chooser and a failed run all reach the caller as
 * an empty result. The answer queue, the script flag and the shown counter are shared by the whole
 * process under one mutex.
 */
#include "oslayer/dialogs.hpp"

#include <deque>
#include <mutex>
#include <utility>

#include "oslayer/env.hpp"
#include "oslayer/process.hpp"

namespace oslayer::dialogs {

namespace {

std::mutex g_mutex;
std::deque<std::vector<std::filesystem::path>> g_answers;
std::size_t g_shown = 0;
bool g_scripted = false;

std::string extension_of(const std::string& extension) {
  // For an empty text or one made of dots only the search gives npos; the min turns that into the
  // length, so substr yields "" instead of throwing. ".tar.gz" becomes "tar.gz".
  return extension.substr(std::min(extension.find_first_not_of('.'), extension.size()));
}

// "*.png *.jpg" of a filter.
std::string patterns(const FileFilter& filter) {
  std::string out;
  for (const std::string& extension : filter.extensions) {
    if (!out.empty()) out += ' ';
    out += "*.";
    out += extension_of(extension);
  }
  return out;
}

bool on_kde() {
  const auto desktop = env::variable("XDG_CURRENT_DESKTOP");
  // The variable may list several desktop names separated by colons, so KDE is looked for anywhere
  // in it.
  return desktop && desktop->find("KDE") != std::string::npos;
}

std::vector<std::filesystem::path> answer_of(const std::string& text, bool multiple) {
  std::vector<std::filesystem::path> out;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // Blank lines and a trailing carriage return are dropped: "/a\r\n\n/b\n" gives /a and /b.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) out.emplace_back(std::string(line));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  if (!multiple && out.size() > 1) out.resize(1);
  return out;
}

std::vector<std::filesystem::path> ask(const Request& request) {
  if (scripted()) {
    auto answer = take_next_answer();
    if (!request.multiple && answer.size() > 1) answer.resize(1);
    return answer;
  }
  {
    // The lock must end before find_chooser, which takes the same non-recursive mutex through
    // scripted, and before the chooser runs, which lasts until the user answers. The scripted
    // branch does not count here because take_next_answer does.
    std::lock_guard lock(g_mutex);
    ++g_shown;
  }
  const auto chooser = find_chooser();
  if (!chooser) return {};
  auto chosen = run_chooser(*chooser, request);
  return chosen ? std::move(*chosen) : std::vector<std::filesystem::path>{};
}

}  // namespace

std::vector<std::filesystem::path> pick_files(std::string_view title, const std::optional<std::filesystem::path>& initial_dir,
                                              const std::vector<FileFilter>& filters, bool multiple) {
  return ask(Request{false, multiple, std::string(title), initial_dir, filters});
}

std::optional<std::filesystem::path> pick_folder(std::string_view title,
                                                 const std::optional<std::filesystem::path>& initial_dir) {
  auto answer = ask(Request{true, false, std::string(title), initial_dir, {}});
  if (answer.empty()) return std::nullopt;
  return answer.front();
}

std::optional<Chooser> find_chooser() {
  if (scripted()) return std::nullopt;
  const auto zenity = process::find_program("zenity");
  const auto kdialog = process::find_program("kdialog");
  // With both programs installed the desktop decides; with one, that one is used on any desktop.
  if (kdialog && (on_kde() || !zenity)) return Chooser{Chooser::Kind::Kdialog, *kdialog};
  if (zenity) return Chooser{Chooser::Kind::Zenity, *zenity};
  return std::nullopt;
}

std::vector<std::string> chooser_arguments(Chooser::Kind kind, const Request& request) {
  std::vector<std::string> args;
  // A folder to start in ends with "/": the chooser opens it rather than
  // proposing its name.
  std::optional<std::string> start;
  if (request.initial_dir && !request.initial_dir->empty()) {
    start = request.initial_dir->string();
    if (!start->ends_with('/')) *start += '/';
  }
  if (kind == Chooser::Kind::Zenity) {
    args.push_back("--file-selection");
    if (request.folder) args.push_back("--directory");
    if (request.multiple && !request.folder) {
      args.push_back("--multiple");
      // One path per line is the form answer_of splits; --separate-output does the same for
      // kdialog below.
      args.push_back("--separator=\n");
    }
    if (!request.title.empty()) args.push_back("--title=" + request.title);
    if (start) args.push_back("--filename=" + *start);
    if (!request.folder)
      for (const FileFilter& filter : request.filters)
        if (!filter.extensions.empty()) args.push_back("--file-filter=" + filter.name + " | " + patterns(filter));
    return args;
  }
  if (!request.title.empty()) {
    args.push_back("--title");
    args.push_back(request.title);
  }
  if (request.folder) {
    args.push_back("--getexistingdirectory");
    args.push_back(start.value_or("."));
    return args;
  }
  if (request.multiple) {
    args.push_back("--multiple");
    args.push_back("--separate-output");
  }
  args.push_back("--getopenfilename");
  // kdialog takes the start folder and the filter by position, so "." fills the first place when
  // no folder was given and the filter still lands in the second.
  args.push_back(start.value_or("."));
  std::string filter_text;
  for (const FileFilter& filter : request.filters) {
    if (filter.extensions.empty()) continue;
    // Filters are joined by newlines, as in "*.png *.jpg|Images\n*.txt|Text".
    if (!filter_text.empty()) filter_text += '\n';
    filter_text += patterns(filter) + "|" + filter.name;
  }
  if (!filter_text.empty()) args.push_back(filter_text);
  return args;
}

IoResult<std::vector<std::filesystem::path>> run_chooser(const Chooser& chooser, const Request& request) {
  const std::vector<std::string> args = chooser_arguments(chooser.kind, request);
  auto ran = process::run_for_output(chooser.program, args);
  if (!ran) return std::unexpected(ran.error());
  // Both programs exit with 1 when the user cancels.
  if (ran->exit_code != 0) return std::vector<std::filesystem::path>{};
  return answer_of(ran->text, request.multiple);
}

std::vector<std::filesystem::path> take_next_answer() {
  std::lock_guard lock(g_mutex);
  // Counted even when the queue has run dry; the empty answer then looks like a cancelled dialog.
  ++g_shown;
  if (g_answers.empty()) return {};
  auto answer = std::move(g_answers.front());
  g_answers.pop_front();
  return answer;
}

void script_answers(std::vector<std::vector<std::filesystem::path>> answers) {
  std::lock_guard lock(g_mutex);
  g_scripted = true;
  // Answers left from an earlier script are replaced, not added to. The shown counter is left as
  // it is, here and in end_script.
  g_answers.assign(std::make_move_iterator(answers.begin()), std::make_move_iterator(answers.end()));
}

void end_script() {
  std::lock_guard lock(g_mutex);
  g_scripted = false;
  g_answers.clear();
}

bool scripted() {
  std::lock_guard lock(g_mutex);
  return g_scripted;
}

std::size_t take_shown_count() {
  std::lock_guard lock(g_mutex);
  return std::exchange(g_shown, 0);
}

}  // namespace oslayer::dialogs
