#include "vesk-core/case_fold.hpp"

#include <gtest/gtest.h>

namespace vesk_core::case_fold {
namespace case_fold_test {

TEST(CaseFold, FullFoldingOfTheUnicodeStandard) {
  struct Case {
    const char* text;
    const char* folded;
  };
  const Case cases[] = {
      {"", ""},
      {"ABC.xyz", "abc.xyz"},
      {".ve\u017Fk", ".vesk"},        // LATIN SMALL LETTER LONG S
      {".ves\u212A", ".vesk"},        // KELVIN SIGN
      {"Ma\u00DFe", "masse"},         // a full folding: one to two
      {"\u1E9E", "ss"},               // LATIN CAPITAL LETTER SHARP S
      {"\u0130", "i\u0307"},          // not the Turkic dotless form
      {"\u03A3\u0391\u03A3", "\u03C3\u03B1\u03C3"},
      {"\uFB03", "ffi"},              // LATIN SMALL LIGATURE FFI
      {"\u00E9\u4E2D", "\u00E9\u4E2D"},
      {"\U00010400", "\U00010428"},   // DESERET, beyond the BMP
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(fold(c.text), std::optional<std::string>(c.folded));
  }
  for (const char* bad : {"\xFF", "a\xC3", "\xED\xA0\x80"}) EXPECT_EQ(fold(bad), std::nullopt) << bad;
}

}  // namespace case_fold_test
}  // namespace vesk_core::case_fold
