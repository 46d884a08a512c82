#include "window/text.h"

#include <gtest/gtest.h>

namespace quorvane::window {
namespace {

TEST(WindowText, CutToUTF16Units) {
  struct Case {
    std::string text;
    std::size_t units;
    std::string want;
  } cases[] = {
      {"Quorvane", 127, "Quorvane"},
      {"abcdef", 3, "abc"},
      {"Вышло", 3, "Выш"},  // Cyrillic: one unit per letter, two bytes
      {"ab😀c", 3, "ab"},    // the emoji needs two units: not cut in half
      {"ab😀c", 4, "ab😀"},
      {"a\xff"
       "b",
       2, "a\xff"},           // a stray byte counts one unit
      {"a\xd0", 5, "a\xd0"},  // a sequence cut short by the end
      {"", 5, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(cutUTF16(c.text, c.units), c.want) << c.text << " / " << c.units;
  EXPECT_EQ(cutUTF16(std::string(300, 'x'), kTextUnits).size(), 255u);
}

TEST(WindowText, MarkupLabelsAndMessages) {
  EXPECT_EQ(escapeMarkup("<b>Deadly & Boss</b>"), "&lt;b&gt;Deadly &amp; Boss&lt;/b&gt;");
  EXPECT_EQ(menuLabel("Открыть My_Addons"), "Открыть My__Addons");

  auto m = splitMessage("attention:Вышло обновление: X 1.2");
  EXPECT_EQ(m.kind, "attention");
  EXPECT_EQ(m.rest, "Вышло обновление: X 1.2");
  EXPECT_EQ(splitMessage("ready").kind, "ready");
  EXPECT_EQ(splitMessage("ready").rest, "");
}

TEST(WindowText, OriginOfAddress) {
  struct Case {
    const char* url;
    const char* origin;
  } cases[] = {
      {"http://127.0.0.1:41234/", "http://127.0.0.1:41234"},
      {"http://127.0.0.1:41234/api/state?x=1#mine", "http://127.0.0.1:41234"},
      {"HTTP://127.0.0.1:41234", "http://127.0.0.1:41234"},
      {"https://www.example.com/a", "https://www.example.com"},
      {"http://127.0.0.1:41234@evil.example/", ""},  // user information: never the page's own
      {"file:///etc/passwd", ""},
      {"javascript:alert(1)", ""},
      {"about:blank", ""},
      {"http://", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(originOf(c.url), c.origin) << c.url;
}

}  // namespace
}  // namespace quorvane::window
