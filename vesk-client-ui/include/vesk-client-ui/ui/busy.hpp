#pragma once
// The busy bookkeeping of the UI thread: one label per busy operation, oldest
// first, and how many are running. Labels are not matched to operations:
// whichever operation ends removes the oldest label. ClientApp's
// begin_busy, begin_busy_owned and end_busy forward here.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vesk_client_ui::ui {

inline constexpr std::string_view kBusyDefaultEnglish = "Working...";
inline constexpr std::string_view kBusyDefaultPortuguese = "Processando...";

struct BusyState {
  std::vector<std::string> labels;
  std::uint64_t count = 0;  // saturates instead of wrapping
  bool busy = false;        // count != 0

  // A label blank after trimming becomes "Working..." ("Processando..." in
  // Portuguese); any other label is kept as given, blanks included.
  void begin(const std::string& label, bool portuguese);
  void begin_owned(std::string label, bool portuguese);
  // Removes the oldest label and lowers the count (never below 0); at 0 every
  // label left goes.
  void end();
};

}  // namespace vesk_client_ui::ui
