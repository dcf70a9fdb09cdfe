/*
 * Table-driven checks of nearestScreenIndex, utf16ToUtf8, darkFrameFor and chooseSceneGraph, which
 * take plain values and return plain values, so the tests create no window and no application
 * object. Apart from the theme test, each test walks an array of named rows and adds the row's
 * name to the failure message. The checks are EXPECTs, so a failing row does not hide the rows
 * after it. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "host/scene_graph_choice.h"
#include "host/screen_placement.h"
#include "host/windows/system_theme.h"
#include "host/windows/utf16.h"

namespace host {
namespace {

// The expected value is an index into screens in list order; an empty optional means that no
// screen can be chosen, which is different from index 0.
struct NearestCase {
  const char* name;
  QList<QRect> screens;
  QPoint point;
  std::optional<qsizetype> expected;
};

TEST(NearestScreen, PicksTheScreenWhoseAreaIsClosest) {
  const QRect left(0, 0, 1920, 1080);
  // QRect's last column is x + width - 1, so left ends at 1919 and right starts at 1920 without a
  // gap. The rows for 1919 and 1920 pin that border.
  const QRect right(1920, 0, 2560, 1440);
  const QRect aboveLeft(-1280, -1024, 1280, 1024);
  // Distance is to the screen's area, not its centre: (1900, 1300) lies 221 rows below left but
  // only 20 columns beside right, so index 1 wins. In the gap, x 180 is 81 from column 99 and 120
  // from column 300, which gives index 0.
  const NearestCase cases[] = {
      {"no screens", {}, {10, 10}, std::nullopt},
      {"inside the only screen", {left}, {10, 10}, 0},
      {"inside the second screen", {left, right}, {2000, 10}, 1},
      {"on the first screen's last column", {left, right}, {1919, 500}, 0},
      {"on the second screen's first column", {left, right}, {1920, 500}, 1},
      {"below the shorter screen, nearer the taller one", {left, right}, {1900, 1300}, 1},
      {"beside every screen", {left, right}, {9000, 100}, 1},
      {"negative coordinates", {left, aboveLeft}, {-5, -5}, 1},
      {"in the gap between two screens",
       {QRect(0, 0, 100, 100), QRect(300, 0, 100, 100)},
       {180, 50},
       0},
      {"equally near: the first", {QRect(0, 0, 100, 100), QRect(300, 0, 100, 100)}, {199, 50}, 0},
      {"an empty area is no screen", {QRect(0, 0, 0, 0), right}, {10, 10}, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nearestScreenIndex(c.screens, c.point), c.expected) << c.name;
  }
}

// A broken surrogate makes the whole text fail: the "ab" before a lone high surrogate is not kept,
// and no replacement character appears. A valid pair becomes one four-byte sequence, as D83D DE81
// (U+1F681) gives F0 9F 9A 81.
TEST(Utf16ToUtf8, ConvertsValidTextAndRefusesBrokenSurrogates) {
  struct Case {
    const char* name;
    std::u16string text;
    std::string expected;
  };
  // The broken rows are built from char16_t values because a universal character name in a literal
  // may not name a surrogate.
  const Case cases[] = {
      {"empty", u"", ""},
      {"ASCII", u"--log a.txt", "--log a.txt"},
      {"two-byte", u"\u00e9\u00df", "\xC3\xA9\xC3\x9F"},
      {"three-byte", u"\u0639\u20ac", "\xD8\xB9\xE2\x82\xAC"},
      {"surrogate pair", u"\U0001F681", "\xF0\x9F\x9A\x81"},
      {"last code point", u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
      {"lone high surrogate at the end", std::u16string(u"ab") + char16_t{0xD83D}, ""},
      {"lone high surrogate before text", std::u16string{0xD83D, u'a'}, ""},
      {"lone low surrogate", std::u16string{u'a', 0xDE81}, ""},
      {"reversed pair", std::u16string{0xDE81, 0xD83D}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf16ToUtf8(c.text), c.expected) << c.name;
  }
}

TEST(SystemTheme, DarkFrameOnlyWhenAppsUseTheDarkTheme) {
  EXPECT_EQ(darkFrameFor(0u), true);
  EXPECT_EQ(darkFrameFor(1u), false);
  // A second non-zero value shows that the light answer is not tied to 1.
  EXPECT_EQ(darkFrameFor(0xFFFFFFFFu), false);
  // A missing setting stays unanswered instead of turning into a light frame.
  EXPECT_EQ(darkFrameFor(std::nullopt), std::nullopt);
}

TEST(SceneGraphChoice, SoftwareOnlyWhereOpenGlRunsOnTheCpuOrIsMissing) {
  struct Case {
    const char* name;
    bool explicitBackend;
    std::optional<std::string_view> renderer;
    SceneGraph expected;
  };
  // The match has to be narrower than "LLVM": real GPUs carry that word in their names too, as the
  // AMD and SVGA3D rows show. An explicit backend outranks both a CPU renderer and missing OpenGL.
  const Case cases[] = {
      {"llvmpipe", false, "llvmpipe (LLVM 15.0.6, 256 bits)", SceneGraph::software},
      {"softpipe", false, "softpipe", SceneGraph::software},
      {"Mesa's classic rasteriser", false, "Software Rasterizer", SceneGraph::software},
      {"Windows' fallback", false, "GDI Generic", SceneGraph::software},
      {"no OpenGL at all", false, std::nullopt, SceneGraph::software},
      {"an Intel GPU", false, "Mesa Intel(R) UHD Graphics 620 (KBL GT2)",
       SceneGraph::platformDefault},
      {"an AMD GPU through LLVM", false, "AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49)",
       SceneGraph::platformDefault},
      {"an NVIDIA GPU", false, "NVIDIA GeForce GTX 1660/PCIe/SSE2", SceneGraph::platformDefault},
      {"a virtual machine's GPU", false, "SVGA3D; build: RELEASE;  LLVM;",
       SceneGraph::platformDefault},
      {"an empty name", false, "", SceneGraph::platformDefault},
      {"the environment names a backend over llvmpipe", true, "llvmpipe (LLVM 15.0.6)",
       SceneGraph::platformDefault},
      {"the environment names a backend without OpenGL", true, std::nullopt,
       SceneGraph::platformDefault},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chooseSceneGraph(c.explicitBackend, c.renderer), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace host
