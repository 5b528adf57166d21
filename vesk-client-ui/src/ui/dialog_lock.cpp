// The lock page: the header, the notice of the steal flag, the comment
// presets and field, the steal option and Acquire, Unlock and Watch.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client-ui/ui/context_dialog/page_parts.hpp"
#include "vesk-client-ui/ui/context_dialog/page_rules.hpp"
#include "vesk-client-ui/ui/context_dialog/pages.hpp"
#include "vesk-client-ui/ui/lock_tasks.hpp"
#include "vesk-welmo-common/icons/icon.hpp"
#include "vesk-welmo-common/widgets/buttons.hpp"
#include "vesk-welmo-common/widgets/notifications.hpp"
#include "welmo-widgets/basic/button.hpp"
#include "welmo-widgets/basic/checkbox.hpp"
#include "welmo-widgets/basic/label.hpp"
#include "welmo-widgets/basic/scope.hpp"
#include "welmo-widgets/text_field.hpp"

namespace vesk_client_ui::ui::context_dialog {

namespace dialog_lock_detail {

using welmo_core::context::WidgetKind;
using welmo_layout::style::LayoutStyle;
namespace basic = welmo_widgets::basic;
namespace kit = vesk_welmo_common::widgets;
using vesk_welmo_common::icons::AppIcon;

// The text field takes its width kind as a plain number, so the enum value is converted once here.
constexpr std::uint32_t kFillWidth = static_cast<std::uint32_t>(welmo_layout::style::SizeKind::Fill);


// Puts one path on each line for the submitted parameters: "a.png" and "b.png" become
// "a.png\nb.png", and an empty list gives an empty string. The task itself receives the vector.
std::string joined(const std::vector<std::string>& paths) {
  return fmt::format("{}", fmt::join(paths, "\n"));
}

}  // namespace dialog_lock_detail

// Draws the page from top to bottom, collects the button clicks and starts the tasks at the end.
// The comment and the steal flag live in app, so they persist between passes, and the handlers
// read them after the field and the checkbox have been drawn.
void lock_dialog(app::ClientApp& app, Context& ctx, const ThemeTokens& theme, TextSizer& measurer,
                 std::string_view target) {
  namespace d = dialog_lock_detail;
  {
    // The container closes when this block ends, which is why each row on the page sits in its own
    // braces.
    const d::basic::Container header(ctx, "lock_dialog_header", d::WidgetKind::Row, page_row(8.0f));
    (void)vesk_welmo_common::icons::icon(ctx, "dlg_lock_ic", static_cast<d::AppIcon>(7), theme.amber.dot, 16.0f);
    (void)d::basic::label_styled(ctx, theme, app.localized("Exclusive Asset Lock", "Trava Exclusiva de Asset"), 0,
                                 d::basic::font_size_from(13.0f, theme.text_scale), -0.005f, theme.ink_primary, false,
                                 0.0f, 0.0f, measurer);
  }
  // This reads the flag before the checkbox further down can change it, so a toggle shows up in
  // the notice on the next pass. The two cards have different ids.
  if (app.lock_steal_force) {
    (void)d::kit::notice_card(
        ctx, theme, "dlg_lock_steal_warn", static_cast<d::kit::Severity>(2),
        app.localized("Force / Steal Mode Active", "Modo Forçar / Quebrar Trava Ativo"),
        app.localized("This will take ownership even if a teammate currently holds the lock.",
                      "Isso assumirá a trava mesmo se outro colega estiver editando o arquivo."),
        std::nullopt, measurer);
  } else {
    (void)d::kit::notice_card(
        ctx, theme, "dlg_lock_safe_info", static_cast<d::kit::Severity>(1),
        app.localized("Safe Exclusive Lock", "Trava Exclusiva Segura"),
        app.localized("Prevents conflicting edits on binary assets while you work.",
                      "Impede edições conflitantes em assets binários enquanto você trabalha."),
        std::nullopt, measurer);
  }
  {
    // The chips are drawn before the text field, so a clicked preset is already in the field when
    // it is drawn in this pass.
    const d::basic::Container presets(ctx, "dlg_lock_presets", d::WidgetKind::Row, page_row(6.0f));
    const d::basic::ButtonOptions ghost = ghost_chip();
    for (std::string_view preset : kLockPresets) {
      // The preset text scopes the ids inside the loop, which keeps the chips apart; presets must
      // therefore differ from one another.
      const d::basic::IdScope scope(ctx, preset);
      welmo_core::context::Response r;
      // The plus sign belongs to the caption only: a preset "Editing" is shown as "+ Editing" but
      // puts "Editing" into the field.
      if (d::basic::button(r, ctx, theme, fmt::format("+ {}", preset), ghost, measurer).clicked)
        app.lock_reason_input.set_text(preset);
    }
  }
  (void)welmo_widgets::text_field::text_field(app.lock_reason_input, ctx, theme, "dlg_lock_msg", d::kFillWidth, 1.0f,
                                              measurer);
  {
    welmo_core::context::Response r;
    (void)d::basic::checkbox(r, ctx, theme,
                             app.localized("Steal / Force Break existing lock", "Forçar / Quebrar trava existente"),
                             app.lock_steal_force, d::basic::CheckboxOptions::defaults(), measurer);
  }

  // One reason serves all three buttons. When it is set, each of them is built disabled and shows
  // the same text; when it is empty, they are all enabled.
  const std::optional<std::string_view> reason =
      workspace_busy_reason(app.workspace_root.has_value(), app.busy, app.portuguese);
  // Clicks are only recorded while the row is drawn and acted on after its container has closed,
  // so starting a task does not interrupt the drawing of the remaining buttons.
  bool lock = false;
  bool unlock = false;
  bool watch = false;
  {
    const d::basic::Container buttons(ctx, "dlg_lock_buttons", d::WidgetKind::Row, page_row(8.0f));
    // Captures by reference and is used only inside this block, where reason is still alive. It
    // keeps the size and the disabled state the same for the three buttons.
    const auto make = [&](std::string_view label, d::kit::ButtonVariant variant, int icon) {
      d::kit::ActionButton b = d::kit::ActionButton::make(label)
                                   .variant(variant)
                                   .size(d::kit::ButtonSize::Large)
                                   .icon(static_cast<d::AppIcon>(icon));
      return reason ? b.disabled_reason(*reason) : b;
    };
    lock = d::kit::action_button(ctx, theme, make(app.localized("Acquire Lock", "Travar"), d::kit::ButtonVariant::Pearl, 7),
                                 measurer)
               .clicked;
    unlock = d::kit::action_button(ctx, theme, make(app.localized("Unlock", "Destravar"), d::kit::ButtonVariant::Glass, 8),
                                   measurer)
                 .clicked;
    watch = d::kit::action_button(
                ctx, theme, make(app.localized("Watch Lock", "Vigiar Trava"), d::kit::ButtonVariant::Quiet, 44), measurer)
                .clicked;
  }
  // Makes the dereference below valid by itself, without relying on the disabled buttons to hold
  // back a click.
  if (!app.workspace_root) return;
  const std::string root = *app.workspace_root;
  // Read after the checkbox, so a change made in this pass already counts. Lock passes it on as
  // steal and unlock as force.
  const bool steal = app.lock_steal_force;
  if (lock) {
    // The paths are worked out from the launch targets together with the page's target, so one
    // click can cover a list of paths.
    std::vector<std::string> paths = lock_paths(app.launch.targets, target);
    std::string comment = app.lock_reason_input.buffer.text();
    app.begin_busy_task();
    // The joined paths and the comment go into the parameters before the lambda moves both into
    // the task. root is const and also passed to the task by name, so it is not moved. The lambda
    // refers to these locals and must run before the block ends.
    app.submit({"task_dialog_lock",
                {{"root", root}, {"paths", d::joined(paths)}, {"comment", comment}, {"steal", steal ? "true" : "false"}},
                app::TaskCount::None},
               [&] { app.bridge.spawn(ui::task_dialog_lock(root, std::move(paths), std::move(comment), steal)); });
  }
  if (unlock) {
    // Uses the same path rule as the lock above, so both buttons act on the same set. The comment
    // field plays no part here.
    std::vector<std::string> paths = lock_paths(app.launch.targets, target);
    app.begin_busy_task();
    app.submit({"task_dialog_unlock",
                {{"root", root}, {"paths", d::joined(paths)}, {"force", steal ? "true" : "false"}},
                app::TaskCount::None},
               [&] { app.bridge.spawn(ui::task_dialog_unlock(root, std::move(paths), steal)); });
  }
  // Watching takes just the page's target, not the list of launch targets, and ignores the steal
  // flag.
  if (watch) {
    std::string path(target);
    app.begin_busy_task();
    app.submit({"task_dialog_watch_lock", {{"root", root}, {"path", path}}, app::TaskCount::None},
               [&] { app.bridge.spawn(ui::task_dialog_watch_lock(root, std::move(path))); });
  }
}

}  // namespace vesk_client_ui::ui::context_dialog
