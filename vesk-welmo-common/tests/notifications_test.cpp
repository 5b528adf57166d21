// The kit's notification push rules and the notice card.
#include "vesk-welmo-common/widgets/notifications.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/kit_nodes.hpp"
#include "vesk-welmo-common/widgets/server_error.hpp"
#include "vesk-welmo-common/widgets/text.hpp"
#include "welmo-testkit/widget_harness.hpp"

namespace notifications_test {

using namespace vesk_welmo_common::widgets;
using welmo_core::context::Context;
using welmo_core::context::WidgetKind;
using welmo_testkit::WidgetHarness;
using welmo_widgets::toasts::ToastQueue;

// A value outside the enumeration, here 9, gets the Neutral look. The seconds matter beyond this
// table: push uses them as the time a toast remains.
TEST(Notifications, SeverityTable) {
  const struct {
    Severity severity;
    std::string_view english, portuguese;
    welmo_widgets::basic::Tone tone;
    float seconds;
  } cases[] = {
      {Severity::Neutral, "NOTE", "NOTA", welmo_widgets::basic::Tone::Neutral, 4.0f},
      {Severity::Success, "OK", "OK", welmo_widgets::basic::Tone::Success, 3.5f},
      {Severity::Warning, "NOTICE", "AVISO", welmo_widgets::basic::Tone::Warning, 5.0f},
      {Severity::Error, "ALERT", "ALERTA", welmo_widgets::basic::Tone::Error, 6.5f},
      {Severity::Info, "INFO", "INFO", welmo_widgets::basic::Tone::Info, 4.0f},
      {static_cast<Severity>(9), "NOTE", "NOTA", welmo_widgets::basic::Tone::Neutral, 4.0f},
  };
  for (const auto& c : cases) {
    const SeverityLook& l = severity_look(c.severity);
    EXPECT_EQ(l.english, c.english);
    EXPECT_EQ(l.portuguese, c.portuguese);
    EXPECT_EQ(l.tone, c.tone);
    EXPECT_EQ(l.seconds, c.seconds);
  }
}

// A repeat is a queued toast with the same joined text and the same severity. The fourth push
// matches the first toast although the Warning lies between them, so the queue stays at two.
TEST(Notifications, PushJoinsTitleAndBodyAndDropsExactRepeats) {
  ToastQueue q;
  notifications::push(q, "Saved", "r12", Severity::Success);
  notifications::push(q, "Saved", "r12", Severity::Success);
  ASSERT_EQ(q.items.size(), 1u);
  EXPECT_EQ(q.items[0].text, "Saved \u2014 r12");
  EXPECT_EQ(q.items[0].remaining, 3.5f);
  EXPECT_EQ(q.repeat_count(q.ids[0]), 1u) << "dropped, not counted as a repeat";

  notifications::push(q, "Saved", "r12", Severity::Warning);
  ASSERT_EQ(q.items.size(), 2u) << "another severity is another notification";
  EXPECT_EQ(q.items[1].remaining, 5.0f);

  // Any queued toast counts, not only the newest.
  notifications::push(q, "Saved", "r12", Severity::Success);
  EXPECT_EQ(q.items.size(), 2u);

  // A title made up of white space alone, the ideographic space included, counts as missing, and
  // the body then stands without the dash.
  notifications::push(q, " \t\u3000", "body only", Severity::Info);
  EXPECT_EQ(q.items.back().text, "body only");
  // Two empty strings still queue a toast, with empty text.
  notifications::push(q, "", "", Severity::Info);
  EXPECT_EQ(q.items.back().text, "");
  // White space around a title that has other characters is not trimmed, so the text has two
  // spaces on either side of the dash.
  notifications::push(q, " padded ", " as given ", Severity::Info);
  EXPECT_EQ(q.items.back().text, " padded  \u2014  as given ");
}

TEST(Notifications, PushErrorDescribesTheError) {
  // 19 + 200 = 219 characters. The cut at 140 keeps the 19 of the prefix and 121 of the x,
  // followed by the ellipsis.
  const std::string long_detail = "Revision conflict: " + std::string(200, 'x');
  // The usual form is title, dash, advice, then the trimmed error in parentheses. For an error
  // without its own entry, and for a hook's rejection, the error text takes the place of the
  // advice and is not repeated. Language 0 is English and 1 is Portuguese. Credentials are masked
  // before the text is queued.
  const struct {
    const char* what;
    std::string error;
    std::uint8_t language;
    std::string text;
  } cases[] = {
      {"no details, no parentheses", "", 0, "Operation failed \u2014 Expand Technical Details below to inspect the exact message and try again."},
      {"details in parentheses", "  database is locked\n", 0,
       "File is locked by a teammate \u2014 Wait for them to unlock it, watch the lock for notification, or ask an "
       "admin to break it. (database is locked)"},
      {"details cut at 140 characters", long_detail, 0,
       "Workspace is behind the server \u2014 Sync/Update your workspace first to pull the latest server changes "
       "before committing. (" + ellipsize(long_detail, 140) + ")"},
      {"Portuguese", "connection refused", 1,
       "N\u00e3o foi poss\u00edvel conectar ao Vesk Server \u2014 Verifique se o Vesk Server est\u00e1 rodando neste "
       "endere\u00e7o/porta, liberado na LAN (0.0.0.0) se estiver em outro PC, e permitido no firewall. (connection "
       "refused)"},
      {"the catch-all gives the reason, not the card's advice", "Invalid argument: Branch or tag name cannot be empty",
       0, "Operation failed \u2014 Invalid argument: Branch or tag name cannot be empty"},
      {"so does a hook's rejection", "pre-commit hook rejected: no tabs", 1,
       "Commit recusado por hook do servidor \u2014 pre-commit hook rejected: no tabs"},
      {"secrets masked", "Unauthenticated: Bearer abc", 0,
       "Authentication required \u2014 Your session expired or credentials were rejected. Sign in again to reconnect. "
       "(Unauthenticated: Bearer [REDACTED])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ToastQueue q;
    notifications::push_error(q, c.error, c.language);
    ASSERT_EQ(q.items.size(), 1u);
    EXPECT_EQ(q.items[0].text, c.text);
    EXPECT_EQ(q.items[0].severity, Severity::Error);
    EXPECT_EQ(q.items[0].remaining, 6.5f);
    // The same error gives the same finished text, so push drops it like any other repeat.
    notifications::push_error(q, c.error, c.language);
    EXPECT_EQ(q.items.size(), 1u);
  }
  // The kept characters are ASCII, one byte each, and the ellipsis takes three bytes in UTF-8,
  // which makes 143 bytes.
  EXPECT_EQ(ellipsize(long_detail, 140).size(), 140u + 3u);
}

// Body and action are read through this when the frame runs, so a test can change them between
// frames with the same callable; the severity is copied when the callable is made. The struct must
// outlive the callable and stay in place.
struct NoticeFrame {
  WidgetHarness h;
  // Overwritten by each frame, so it tells about the latest one alone.
  bool clicked = false;
  std::string body = "Lock held by ana";
  // A view that owns nothing: the text given must last as long as frames are run. Left empty, the
  // card has no button.
  std::optional<std::string_view> action;
  WidgetHarness::Body frame_body(Severity s) {
    return [this, s](Context& c) {
      clicked = notice_card(c, h.theme(), "ws_notice", s, "Workspace", body, action, h.engine());
    };
  }
};

TEST(NoticeCard, EnglishBadgeMaskedBodyAndAction) {
  NoticeFrame f;
  f.body = "push failed: token=abc, retry";
  f.action = "Retry";
  const auto body = f.frame_body(Severity::Warning);
  // The frames run before the pointer is used, because the button's centre comes from solved
  // layout.
  f.h.frame(body);
  f.h.frame(body);
  EXPECT_EQ(kit_nodes::texts(f.h, WidgetKind::Badge), std::vector<std::string>{"NOTICE"});
  const auto labels = kit_nodes::texts(f.h, WidgetKind::Label);
  // Masking replaces the whole word "token=abc,", comma included.
  EXPECT_EQ(labels, (std::vector<std::string>{"Workspace", "push failed: [REDACTED] retry"}));
  // The card node carries the key passed to notice_card as its text, which is how it is found.
  const auto* card = kit_nodes::with_text(f.h, "ws_notice", WidgetKind::Card);
  ASSERT_NE(card, nullptr);
  EXPECT_FALSE(f.clicked);

  const auto at = f.h.centre(kit_nodes::with_text(f.h, "Retry", WidgetKind::Button)->id);
  ASSERT_TRUE(at.has_value());
  // A press alone is not a click. It is reported by the frame that follows the release over the
  // same button, so a frame has to run between the two.
  f.h.press((*at)[0], (*at)[1]);
  f.h.frame(body);
  EXPECT_FALSE(f.clicked);
  f.h.release((*at)[0], (*at)[1]);
  f.h.frame(body);
  EXPECT_TRUE(f.clicked);
  f.h.frame(body);
  EXPECT_FALSE(f.clicked) << "only in the frame of the click";
}

// An empty body adds no label at all, leaving just the title.
TEST(NoticeCard, NoBodyNoActionAndALineBreakKept) {
  NoticeFrame f;
  f.body.clear();
  f.h.frame(f.frame_body(Severity::Error));
  EXPECT_EQ(kit_nodes::texts(f.h, WidgetKind::Badge), std::vector<std::string>{"ALERT"});
  EXPECT_EQ(kit_nodes::texts(f.h, WidgetKind::Label), std::vector<std::string>{"Workspace"});
  EXPECT_EQ(kit_nodes::count_kind(f.h, WidgetKind::Button), 0u);

  // Has no credentials, so it is shown as given: one label with the line break inside, not two
  // labels.
  f.body = "first\nsecond";
  f.h.frame(f.frame_body(Severity::Info));
  EXPECT_EQ(kit_nodes::texts(f.h, WidgetKind::Label), (std::vector<std::string>{"Workspace", "first\nsecond"}));
}

}  // namespace notifications_test
