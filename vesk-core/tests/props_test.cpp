/*
 * Pins down how versioned properties select files: which names are reserved, how a glob is
 * matched, and how the line-based ignore and auto-props values are read. The table tests put a
 * value into a property map as raw bytes, ask about one file by name and path, and compare the
 * answer. Glob matching is tested on its own first, since the other two tables rely on the same
 * patterns. Case names are printed on failure, so a failing row can be found by its label.
 */
#include "vesk-core/props.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace props_test {

using vesk_core::props::apply_auto_props;
using vesk_core::props::AutoProps;
using vesk_core::props::is_ignored_by_property;
using vesk_core::props::is_reserved_property;
using vesk_core::props::matches_property_glob;
using vesk_core::props::PropertyMap;

// Copies the text byte for byte, so ill-formed UTF-8 in a case reaches the parser unchanged.
std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(ReservedProperty, ExactNamesOnly) {
  for (const char* name : {"vesk:ignore", "vesk:retention", "vesk:externals", "vesk:auto-props",
                           "vesk:lock-policy", "vesk:vfs-hydration"}) {
    EXPECT_TRUE(is_reserved_property(name)) << name;
  }
  // Near misses: other letter case, an unknown name under the prefix, the bare prefix, a trailing
  // space and the empty name. Each must be refused, so the comparison neither folds case nor
  // trims.
  for (const char* name : {"vesk:Ignore", "VESK:IGNORE", "vesk:other", "vesk:", "vesk:ignore ", "mime", ""}) {
    EXPECT_FALSE(is_reserved_property(name)) << name;
  }
}

TEST(PropertyGlobMatch, FileNameFirstThenPathWithoutLeadingSlashes) {
  struct Case {
    const char* pattern;
    const char* name;
    const char* path;
    bool matches;
  };
  const Case cases[] = {
      {"*.psd", "hero.psd", "/art/deep/hero.psd", true},
      {"Textures/**/*.tga", "a.tga", "/Textures/x/a.tga", true},
      {"Textures/**/*.tga", "a.tga", "/Other/Textures/a.tga", false},
      {"build/**", "x.obj", "//build/x.obj", true},
      {"build/**", "x.obj", "/src/x.obj", false},
      {"hero.psd", "hero.psd", "/x", true},
      {"*", "", "/", true},
      {"[", "[", "/[", false},  // invalid: matches nothing
  };
  for (const Case& c : cases) {
    EXPECT_EQ(matches_property_glob(c.pattern, c.name, c.path), c.matches) << c.pattern << " / " << c.path;
  }
}

TEST(IgnoreProperty, Table) {
  struct Case {
    const char* name;
    std::string value;
    const char* file_name;
    const char* path;
    bool ignored;
  };
  // The carriage returns must be dropped: a pattern read as "*.tmp" plus a return would not match
  // "a.tmp".
  const std::string crlf = "# comment\r\n\r\n*.tmp\r\n";
  // Bad input costs as little as possible: an invalid pattern drops its own line only, and a stray
  // lead byte does not swallow the newline after it. A cut-off sequence of two bytes becomes one
  // U+FFFD, which then matches as an ordinary character.
  const Case cases[] = {
      {"CommentsBlankLinesAndCrLf", crlf, "a.tmp", "/a.tmp", true},
      {"CommentsBlankLinesAndCrLfNested", crlf, "b.tmp", "/dir/b.tmp", true},
      {"CommentsBlankLinesAndCrLfOther", crlf, "a.txt", "/a.txt", false},
      {"CommentLineIsNotAPattern", "#*.txt\n", "#a.txt", "/#a.txt", false},
      {"IndentedLinesAreTrimmed", "  \t*.log \u00a0\n", "x.log", "/x.log", true},
      {"RootedFolderPattern", "build/**", "x.obj", "/build/x.obj", true},
      {"RootedFolderPatternElsewhere", "build/**", "x.obj", "/src/x.obj", false},
      {"InvalidLineSkipped", "[\n*.bak", "a.bak", "/a.bak", true},
      {"InvalidLineAlone", "[", "[", "/[", false},
      {"CaseSensitive", "*.TMP", "a.tmp", "/a.tmp", false},
      {"NoTrailingNewline", "a\nb", "b", "/b", true},
      {"EmptyValue", "", "a", "/a", false},
      {"InvalidUtf8ReadWithReplacement", "x\xff.tmp\n", "x\uFFFD.tmp", "/x\uFFFD.tmp", true},
      {"InvalidUtf8OtherLinesStillApply", "\xc3\n*.o", "a.o", "/a.o", true},
      {"TruncatedSequenceAtEnd", "*.o\n\xe2\x82", "\uFFFD", "/\uFFFD", true},
  };
  for (const Case& c : cases) {
    // The second property would match every file if it were read, so the rows expecting false also
    // show that only the ignore property counts.
    const PropertyMap props = {{"vesk:ignore", bytes(c.value)}, {"other", bytes("*")}};
    EXPECT_EQ(is_ignored_by_property(props, c.file_name, c.path), c.ignored) << c.name;
  }
  EXPECT_FALSE(is_ignored_by_property({}, "a", "/a"));
  // Only the reserved name counts.
  EXPECT_FALSE(is_ignored_by_property({{"vesk:Ignore", bytes("*")}}, "a", "/a"));
}

TEST(AutoProps, Table) {
  struct Case {
    const char* name;
    std::string value;
    const char* file_name;
    const char* path;
    AutoProps expected;
  };
  // The first equals sign ends the pattern, semicolons separate the assignments, and the first
  // equals sign in each of those ends the key. So "*.png = x; ;url=a=b;" skips the piece without a
  // sign and the blank ones, and yields url with the value "a=b". When a key repeats, the later
  // value wins, within a line and across lines.
  const Case cases[] = {
      {"AssignmentsOfMatchingLine", "*.png = mime=image/png; lock=1", "a.png", "/a.png",
       {{"mime", "image/png"}, {"lock", "1"}}},
      {"NonMatchingFileGetsNone", "*.png = mime=image/png; lock=1", "a.jpg", "/a.jpg", {}},
      {"LaterLineWins", "*.png = a=1\n*.png = a=2", "x.png", "/d/x.png", {{"a", "2"}}},
      {"LaterAssignmentInLineWins", "* = a=1; a=3", "x", "/x", {{"a", "3"}}},
      {"LinesAndPiecesWithoutEqualsSkipped", "*.png\n*.png = x; ;url=a=b;", "p.png", "/p.png", {{"url", "a=b"}}},
      {"PatternAndPartsTrimmed", "  Tex/**/*.tga  =  kind = texture ;\tmode= 2 \r\n", "a.tga", "/Tex/x/a.tga",
       {{"kind", "texture"}, {"mode", "2"}}},
      {"CommentAndBlankLinesSkipped", "# *.png = a=1\n\n*.png = b=2", "a.png", "/a.png", {{"b", "2"}}},
      {"InvalidPatternSkipped", "[ = a=1\n* = b=2", "[", "/[", {{"b", "2"}}},
      {"EmptyValueKept", "* = note=", "a", "/a", {{"note", ""}}},
      {"MatchesByPath", "art/** = owner=art", "x.psd", "/art/x.psd", {{"owner", "art"}}},
      {"InvalidUtf8InValueReplaced", "* = tag=\xff\xfe", "a", "/a", {{"tag", "\uFFFD\uFFFD"}}},
  };
  for (const Case& c : cases) {
    const PropertyMap props = {{"vesk:auto-props", bytes(c.value)}};
    EXPECT_EQ(apply_auto_props(props, c.file_name, c.path), c.expected) << c.name;
  }
  // The text is a valid rule, but under the ignore property it must assign nothing.
  EXPECT_TRUE(apply_auto_props({{"vesk:ignore", bytes("* = a=1")}}, "a", "/a").empty());
}

}  // namespace props_test
