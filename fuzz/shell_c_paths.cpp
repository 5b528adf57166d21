// The file-manager boundary's string handling on arbitrary host input: the
// path array is copied whole and in order or refused at its first bad
// element, and a message copied into a buffer of any size is always NUL-
// terminated valid UTF-8 within the buffer, holding no NUL of its own and
// never cut inside a character.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "oslayer/utf8.hpp"
#include "vesk-shell-ext/c_strings.hpp"
#include "vesk-shell-ext/file_manager.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace cs = vesk_shell_ext::c_strings;
  namespace fm = vesk_shell_ext::file_manager;
  if (size < 1) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

  // Elements split at '\n'; an element "\x01" stands for a NULL pointer.
  std::vector<std::string> texts;
  std::size_t start = 0;
  while (start <= input.size()) {
    const std::size_t end = std::min(input.find('\n', start), input.size());
    texts.emplace_back(input.substr(start, end - start));
    start = end + 1;
  }
  std::vector<const char*> array;
  for (const auto& t : texts) array.push_back(t == "\x01" ? nullptr : t.c_str());
  const auto paths = fm::paths_from_c_array(array.data(), array.size());
  std::size_t first_bad = array.size();
  for (std::size_t i = 0; i < array.size() && first_bad == array.size(); ++i)
    if (!cs::c_str_arg(array[i])) first_bad = i;
  if (first_bad == array.size()) {
    if (!paths || paths->size() != array.size()) std::abort();
    for (std::size_t i = 0; i < array.size(); ++i)
      if ((*paths)[i] != std::string_view(array[i])) std::abort();
  } else if (paths) {
    std::abort();
  }

  // The message: the whole input, NULs included, into a buffer of the size
  // the first byte gives.
  const std::size_t buf_size = data[0];
  std::vector<char> buf(buf_size + 1, '\x7f');
  cs::copy_to_c_buffer(buf_size == 0 ? nullptr : buf.data(), buf_size, input);
  if (buf[buf_size] != '\x7f') std::abort();  // wrote past the buffer
  if (buf_size == 0) return 0;
  const std::string_view out(buf.data());
  if (out.size() >= buf_size || !oslayer::utf8::is_valid(out)) std::abort();
  if (oslayer::utf8::is_valid(input)) {
    std::string stripped;
    for (char c : input)
      if (c != '\0') stripped += c;
    if (stripped.compare(0, out.size(), out) != 0) std::abort();
    // Cut only where the next character would not have fitted.
    if (out.size() < stripped.size()) {
      const auto* p = reinterpret_cast<const unsigned char*>(stripped.data()) + out.size();
      const auto* end = reinterpret_cast<const unsigned char*>(stripped.data()) + stripped.size();
      if (out.size() + oslayer::utf8::sequence_length(p, end) <= buf_size - 1) std::abort();
    }
  }
  return 0;
}
