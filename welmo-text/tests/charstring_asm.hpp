/*
 * Translates the text token by token into one flat byte vector: assemble() tries the hex prefix,
 * then the operator table, and hands what is left to number(), which picks an encoding by value.
 * Operand counts and operator order are not checked, so malformed programs assemble too, and the
 * mask bytes after hintmask or cntrmask have to be written as a hex token.
 */
#pragma once
// A small assembler for Type 2 charstrings in tests: numbers, operator names
// and raw bytes as "x:hex" tokens, separated by spaces.
//   charstring_asm::assemble("100 100 rmoveto 500 hlineto endchar")

#include <cmath>
#include <cstdint>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace charstring_asm {

inline std::vector<std::uint8_t> number(double v) {
  // Fractions become 16.16 fixed point after the prefix 255: 0.5 is 32768, stored as 255, 0, 128,
  // 0.
  if (v != std::floor(v)) {
    const auto fixed = static_cast<std::int32_t>(std::lround(v * 65536));
    const auto u = static_cast<std::uint32_t>(fixed);
    return {255, static_cast<std::uint8_t>(u >> 24), static_cast<std::uint8_t>(u >> 16),
            static_cast<std::uint8_t>(u >> 8), static_cast<std::uint8_t>(u)};
  }
  const auto i = static_cast<std::int32_t>(v);
  if (i >= -107 && i <= 107) return {static_cast<std::uint8_t>(i + 139)};
  // 500 leaves 392 after subtracting 108, giving 248 and 136; the cast keeps the low byte. The
  // negative form below gives 252 and 136 for -500.
  if (i >= 108 && i <= 1131) return {static_cast<std::uint8_t>(((i - 108) >> 8) + 247), static_cast<std::uint8_t>(i - 108)};
  if (i <= -108 && i >= -1131)
    return {static_cast<std::uint8_t>(((-i - 108) >> 8) + 251), static_cast<std::uint8_t>(-i - 108)};
  // Whole numbers beyond 1131 either way take three bytes, and must fit in 16 signed bits to keep
  // their value.
  const auto u = static_cast<std::uint16_t>(static_cast<std::int16_t>(i));
  return {28, static_cast<std::uint8_t>(u >> 8), static_cast<std::uint8_t>(u)};
}

inline std::vector<std::uint8_t> assemble(const std::string& text) {
  // Operators of two bytes start with the escape byte 12.
  static const std::map<std::string, std::vector<std::uint8_t>> ops = {
      {"hstem", {1}},       {"vstem", {3}},        {"vmoveto", {4}},      {"rlineto", {5}},
      {"hlineto", {6}},     {"vlineto", {7}},      {"rrcurveto", {8}},    {"callsubr", {10}},
      {"return", {11}},     {"endchar", {14}},     {"hstemhm", {18}},     {"hintmask", {19}},
      {"cntrmask", {20}},   {"rmoveto", {21}},     {"hmoveto", {22}},     {"vstemhm", {23}},
      {"rcurveline", {24}}, {"rlinecurve", {25}},  {"vvcurveto", {26}},   {"hhcurveto", {27}},
      {"callgsubr", {29}},  {"vhcurveto", {30}},   {"hvcurveto", {31}},   {"dotsection", {12, 0}},
      {"and", {12, 3}},     {"or", {12, 4}},       {"not", {12, 5}},      {"abs", {12, 9}},
      {"add", {12, 10}},    {"sub", {12, 11}},     {"div", {12, 12}},     {"neg", {12, 14}},
      {"eq", {12, 15}},     {"drop", {12, 18}},    {"put", {12, 20}},     {"get", {12, 21}},
      {"ifelse", {12, 22}}, {"random", {12, 23}},  {"mul", {12, 24}},     {"sqrt", {12, 26}},
      {"dup", {12, 27}},    {"exch", {12, 28}},    {"index", {12, 29}},   {"roll", {12, 30}},
      {"hflex", {12, 34}},  {"flex", {12, 35}},    {"hflex1", {12, 36}},  {"flex1", {12, 37}},
  };
  std::vector<std::uint8_t> out;
  std::istringstream in(text);
  std::string token;
  while (in >> token) {
    std::vector<std::uint8_t> bytes;
    if (token.rfind("x:", 0) == 0) {
      // Reads whole pairs of digits only.
      for (std::size_t i = 2; i + 1 < token.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(token.substr(i, 2), nullptr, 16)));
    } else if (const auto op = ops.find(token); op != ops.end()) {
      bytes = op->second;
    } else {
      // A misspelt operator ends up here, and std::stod throws if the token does not start with a
      // number.
      bytes = number(std::stod(token));
    }
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return out;
}

}  // namespace charstring_asm
