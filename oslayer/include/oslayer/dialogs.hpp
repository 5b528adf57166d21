#pragma once
// The platform's file-open and folder-picker dialogs. Here they are the
// desktop's own file chooser, a program found on PATH: zenity, or kdialog
// (first on a KDE desktop). Without either a dialog answers nothing, as when
// the user cancels, and the client asks for a typed path itself. Tests
// script the answers instead: once script_answers was called, every dialog
// takes the next scripted answer and no program is started.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "oslayer/io_error.hpp"

namespace oslayer::dialogs {

struct FileFilter {
  std::string name;                     // "Images"
  std::vector<std::string> extensions;  // "png", "tga" (leading dots allowed)
};

// One question for the chooser.
struct Request {
  bool folder = false;
  bool multiple = false;
  std::string title;
  std::optional<std::filesystem::path> initial_dir;
  std::vector<FileFilter> filters;  // files only
};

// The chosen files (one at most unless `multiple`); empty when cancelled.
// Block the calling thread while the chooser runs.
std::vector<std::filesystem::path> pick_files(std::string_view title,
                                              const std::optional<std::filesystem::path>& initial_dir,
                                              const std::vector<FileFilter>& filters, bool multiple);
std::optional<std::filesystem::path> pick_folder(std::string_view title,
                                                 const std::optional<std::filesystem::path>& initial_dir);

// ---- the desktop's chooser ----

struct Chooser {
  enum class Kind { Zenity, Kdialog };
  Kind kind = Kind::Zenity;
  std::filesystem::path program;
};

// The chooser a dialog runs now: none while answers are scripted or when
// PATH has neither program.
[[nodiscard]] std::optional<Chooser> find_chooser();
// The chooser's command line for the request.
[[nodiscard]] std::vector<std::string> chooser_arguments(Chooser::Kind kind, const Request& request);
// Runs the chooser and waits for the user: the chosen paths (one unless the
// request allows several), empty when the user cancelled; the error when
// the program could not be started.
IoResult<std::vector<std::filesystem::path>> run_chooser(const Chooser& chooser, const Request& request);

// ---- scripted answers (tests) ----

// The answers the next dialogs give, oldest first (an empty list answers
// one dialog with a cancel); from now on dialogs answer from the script,
// and once it is used up every one cancels.
void script_answers(std::vector<std::vector<std::filesystem::path>> answers);
// Back to the desktop's chooser, the script dropped.
void end_script();
// Whether dialogs answer from a script.
[[nodiscard]] bool scripted();
// The next scripted answer, counted as a dialog shown; empty is a cancel.
// The window layer's file dialog answers from here too.
std::vector<std::filesystem::path> take_next_answer();
// How many dialogs were shown since the last call.
std::size_t take_shown_count();

}  // namespace oslayer::dialogs
