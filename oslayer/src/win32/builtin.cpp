#include "builtin.hpp"

#include "oslayer/registry.hpp"
#include "oslayer/win32/ole.hpp"
#include "oslayer/win32/pointer.hpp"
#include "oslayer/win32/system.hpp"
#include "oslayer/win32/window.hpp"
#include "oslayer/win32/xinput.hpp"

namespace oslayer::win32 {

std::vector<modules::detail::BuiltinProvider> builtin_modules() {
  using modules::entry;
  std::vector<modules::detail::BuiltinProvider> out;
  // The entry points callers look up at run time because older systems
  // lack them; tests hide them to reach the fallbacks.
  out.push_back({"user32.dll",
                 {{"GetDpiForWindow", entry(&GetDpiForWindow)},
                  {"GetSystemMetricsForDpi", entry(&GetSystemMetricsForDpi)},
                  {"AdjustWindowRectExForDpi", entry(&AdjustWindowRectExForDpi)},
                  {"EnumDisplaySettingsW", entry(&EnumDisplaySettingsW)},
                  {"RegisterRawInputDevices", entry(&RegisterRawInputDevices)},
                  {"GetRawInputData", entry(&GetRawInputData)},
                  {"RegisterPowerSettingNotification", entry(&RegisterPowerSettingNotification)},
                  {"UnregisterPowerSettingNotification", entry(&UnregisterPowerSettingNotification)},
                  {"SystemParametersInfoW", entry(&SystemParametersInfoW)},
                  {"GetPointerPenInfo", entry(&GetPointerPenInfo)},
                  {"GetDesktopWindow", entry(&GetDesktopWindow)}},
                 false, true});
  out.push_back({"kernel32.dll",
                 {{"CreateWaitableTimerExW", entry(&kernel::CreateWaitableTimerExW)},
                  {"SetWaitableTimer", entry(&kernel::SetWaitableTimer)},
                  {"GetUserDefaultLocaleName", entry(&kernel::GetUserDefaultLocaleName)},
                  {"CreateMemoryResourceNotification", entry(&CreateMemoryResourceNotification)},
                  {"QueryMemoryResourceNotification", entry(&QueryMemoryResourceNotification)}},
                 false, true});
  // The registry's typed read, under its Windows name (registry::get_value's
  // signature).
  out.push_back({"advapi32.dll", {{"RegGetValueW", entry(&registry::get_value)}}, false, true});
  out.push_back({"ole32.dll",
                 {{"RegisterDragDrop", entry(&RegisterDragDrop)},
                  {"RevokeDragDrop", entry(&RevokeDragDrop)},
                  {"ReleaseStgMedium", entry(&ReleaseStgMedium)},
                  {"CoCreateInstance", entry(&CoCreateInstance)}},
                 false, true});
  out.push_back({"shell32.dll", {{"SHCreateItemFromParsingName", entry(&SHCreateItemFromParsingName)}}, false, true});
  // Not linked: loaded by name around each use.
  out.push_back({"combase.dll",
                 {{"RoGetActivationFactory", entry(&RoGetActivationFactory)},
                  {"WindowsCreateStringReference", entry(&WindowsCreateStringReference)}},
                 false, false});
  out.push_back({"shcore.dll", {{"GetDpiForMonitor", entry(&GetDpiForMonitor)}}, false, false});
  const modules::EntryPoints xinput{{"XInputGetState", entry(&XInputGetState)},
                                    {"XInputSetState", entry(&XInputSetState)}};
  out.push_back({"xinput1_4.dll", xinput, false, false});
  out.push_back({"xinput9_1_0.dll", xinput, false, false});
  return out;
}

}  // namespace oslayer::win32
