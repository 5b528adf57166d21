#pragma once
// The kit's push button, its two square icon buttons, the hover text they
// all show and the kit's switch.
//
// action_button draws an ActionButton record built each frame with chained
// setters. Its id derives from the label in the current id scope, so two
// buttons with one label need an id scope each. With an application icon
// (or a theme icon that maps to one) and the icon atlas built, the kit
// draws the button itself: a row of the icon (or a spinner while loading)
// and the label, sized by the size row and coloured by action_button_colors,
// with a press and hover scale spring. Without an icon, or before the atlas
// exists, the Welmo push button draws it. A button with a disabled reason is
// disabled and shows the reason as its hover text, otherwise its tooltip.

#include <cstdint>
#include <optional>
#include <source_location>
#include <string_view>

#include "vesk-welmo-common/icons/atlas.hpp"
#include "welmo-core/context.hpp"
#include "welmo-layout/style.hpp"
#include "welmo-layout/text_sizer.hpp"
#include "welmo-theme/icons.hpp"
#include "welmo-theme/tokens.hpp"
#include "welmo-widgets/basic/checkbox.hpp"

namespace vesk_welmo_common::widgets {

// A size outside the four draws as Compact.
enum class ButtonSize : std::uint8_t { Compact = 0, Regular = 1, Large = 2, XLarge = 3 };
// A variant outside the five draws as Glass.
enum class ButtonVariant : std::uint8_t { Glass = 0, Pearl = 1, Accent = 2, Quiet = 3, Danger = 4 };

// Packed RGBA colours, red in the low byte.
struct ButtonColors {
  std::uint32_t fill = 0;
  std::uint32_t label = 0;  // also the icon's
  std::uint32_t border = 0;
  friend bool operator==(const ButtonColors&, const ButtonColors&) = default;
};

// Refers to its texts; they must outlive the frame's call.
class ActionButton {
 public:
  // Regular Glass, enabled, no icon, fitted to its content.
  [[nodiscard]] static ActionButton make(std::string_view label) noexcept {
    ActionButton b;
    b.label_ = label;
    return b;
  }

  // An empty reason still disables the button (and shows no hover text).
  [[nodiscard]] ActionButton disabled_reason(std::string_view text) const noexcept {
    return with(&ActionButton::disabled_reason_, std::optional<std::string_view>(text));
  }
  [[nodiscard]] ActionButton tooltip(std::string_view text) const noexcept {
    return with(&ActionButton::tooltip_, std::optional<std::string_view>(text));
  }
  // A spinner in place of the icon; the button takes no input meanwhile.
  [[nodiscard]] ActionButton loading(bool on) const noexcept { return with(&ActionButton::loading_, on); }
  [[nodiscard]] ActionButton size(ButtonSize s) const noexcept { return with(&ActionButton::size_, s); }
  [[nodiscard]] ActionButton variant(ButtonVariant v) const noexcept { return with(&ActionButton::variant_, v); }
  [[nodiscard]] ActionButton icon(icons::AppIcon i) const noexcept { return with(&ActionButton::icon_, i); }
  // Used when no application icon is set.
  [[nodiscard]] ActionButton theme_icon(std::uint8_t i) const noexcept { return with(&ActionButton::theme_icon_, i); }
  // The screens stretch a button over its row with the fill kind, factor 1.
  [[nodiscard]] ActionButton width(welmo_layout::style::SizeKind kind, float value) const noexcept {
    return with(&ActionButton::width_, std::optional(welmo_layout::style::SizeSpec{kind, value}));
  }

  [[nodiscard]] std::optional<welmo_layout::style::SizeSpec> width() const noexcept { return width_; }
  [[nodiscard]] std::string_view label() const noexcept { return label_; }
  [[nodiscard]] std::optional<std::string_view> disabled_reason() const noexcept { return disabled_reason_; }
  [[nodiscard]] std::optional<std::string_view> tooltip() const noexcept { return tooltip_; }
  [[nodiscard]] bool loading() const noexcept { return loading_; }
  [[nodiscard]] ButtonSize size() const noexcept { return size_; }
  [[nodiscard]] ButtonVariant variant() const noexcept { return variant_; }
  [[nodiscard]] icons::AppIcon icon() const noexcept { return icon_; }
  [[nodiscard]] std::uint8_t theme_icon() const noexcept { return theme_icon_; }

 private:
  template <class T>
  [[nodiscard]] ActionButton with(T ActionButton::*field, T value) const noexcept {
    ActionButton b = *this;
    b.*field = value;
    return b;
  }

  std::optional<welmo_layout::style::SizeSpec> width_;
  std::string_view label_;
  std::optional<std::string_view> disabled_reason_;
  std::optional<std::string_view> tooltip_;
  bool loading_ = false;
  ButtonSize size_ = ButtonSize::Regular;
  ButtonVariant variant_ = ButtonVariant::Glass;
  icons::AppIcon icon_ = icons::AppIcon::None;
  std::uint8_t theme_icon_ = welmo_theme::icons::kNoIcon;
};

// Spring channel of the press and hover scale of the kit's own buttons.
inline constexpr std::uint32_t kPressScaleChannel = 0x92E50001u;

welmo_core::context::Response action_button(welmo_core::context::Context& ctx,
                                            const welmo_theme::tokens::ThemeTokens& theme, const ActionButton& button,
                                            welmo_layout::text_sizer::TextSizer& measurer,
                                            std::source_location loc = std::source_location::current());

// Fill, label and border of a variant in a state. Pearl and Accent take the
// dark label or white, whichever contrasts more with the accent (the dark
// one on a tie).
[[nodiscard]] ButtonColors action_button_colors(const welmo_theme::tokens::ThemeTokens& theme, ButtonVariant variant,
                                                bool hovered, bool pressed, bool disabled) noexcept;

// The label of a Pearl or Accent fill whose accent has this relative
// luminance: white when white contrasts strictly more than the dark label
// (RGB 6, 16, 26), else the dark label.
[[nodiscard]] std::uint32_t accent_label_colour(float luminance) noexcept;

// A square button holding one application icon; `selected` draws it in the
// Accent colours. The atlas-less look paints the theme's Info icon.
welmo_core::context::Response icon_button(welmo_core::context::Context& ctx,
                                          const welmo_theme::tokens::ThemeTokens& theme, std::string_view id,
                                          icons::AppIcon icon, ButtonVariant variant, ButtonSize size, bool selected,
                                          std::optional<std::string_view> disabled_reason,
                                          std::optional<std::string_view> tooltip,
                                          welmo_layout::text_sizer::TextSizer& measurer,
                                          std::source_location loc = std::source_location::current());

// A square button for a Welmo theme icon: the application icon it maps to
// when the atlas has it, else the theme icon drawn as vector shapes.
welmo_core::context::Response theme_icon_button(welmo_core::context::Context& ctx,
                                                const welmo_theme::tokens::ThemeTokens& theme, std::string_view id,
                                                std::uint8_t theme_icon, ButtonVariant variant, ButtonSize size,
                                                std::optional<std::string_view> disabled_reason,
                                                std::optional<std::string_view> tooltip,
                                                welmo_layout::text_sizer::TextSizer& measurer,
                                                std::source_location loc = std::source_location::current());

// The atlas-less look: the Welmo push button's icon-only form in the id's
// scope, disabled when asked or when the enclosing scope is.
welmo_core::context::Response vector_icon_button(welmo_core::context::Context& ctx,
                                                 const welmo_theme::tokens::ThemeTokens& theme, std::string_view id,
                                                 std::uint8_t theme_icon, ButtonVariant variant, ButtonSize size,
                                                 bool disabled, welmo_layout::text_sizer::TextSizer& measurer,
                                                 std::source_location loc = std::source_location::current());

// Shows `text` below the widget after 0.18 s of hover (at once under
// keyboard focus). A widget that reports no hover, as a disabled one does,
// counts as hovered while the pointer lies in its last rectangle. Empty or
// blank text shows nothing.
void hover_text(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                const welmo_core::context::Response& response, std::string_view text,
                welmo_layout::text_sizer::TextSizer& measurer,
                std::source_location loc = std::source_location::current());

// hover_text for a node drawn this frame, as a response of its id and last
// frame's rectangle; nothing for an empty text or a node the frame lacks.
void hover_text_for_node(welmo_core::context::Context& ctx, const welmo_theme::tokens::ThemeTokens& theme,
                         std::uint32_t node, std::string_view text, welmo_layout::text_sizer::TextSizer& measurer,
                         std::source_location loc = std::source_location::current());

// The switch's options word: bit 0 disabled, bit 8 track on the trailing
// side, bits 24..31 the size 0..3.
[[nodiscard]] welmo_widgets::basic::SwitchOptions switch_options(std::uint32_t options) noexcept;

// The Welmo toggle switch bound to `value`, with the options word above.
welmo_core::context::Response switch_control(welmo_core::context::Context& ctx,
                                             const welmo_theme::tokens::ThemeTokens& theme, std::string_view label,
                                             bool& value, std::uint32_t options,
                                             welmo_layout::text_sizer::TextSizer& measurer,
                                             std::source_location loc = std::source_location::current());

}  // namespace vesk_welmo_common::widgets
